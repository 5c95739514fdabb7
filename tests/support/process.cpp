/*
 * Starts programs in forked children and watches them from the test. RunTool puts the child's
 * standard output on the chosen target, and the child changes directory, drops root, extends its
 * environment and runs InChild before execv. The parent then closes its copy of the output, calls
 * WhileRunning, reads the output and reaps the child, killing it once the deadline passes.
 * BackgroundProcess and TerminalSession each keep a child for their lifetime and kill and reap it
 * when destroyed. The WaitUntil helpers poll /proc for the child's state.
 */
#include "process.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "files.h"

namespace {

constexpr const char* Strace = "/usr/bin/strace";

// The pointers point into `program` and `arguments`, so both must outlive the vector. execv needs
// the final nullptr.
std::vector<char*> ArgumentVector(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

int DecodeStatus(int status, int* signal) {
    if (WIFSIGNALED(status)) {
        *signal = WTERMSIG(status);
        return -1;
    }
    return WEXITSTATUS(status);
}

int WaitStatus(pid_t pid, int* signal) {
    int status = 0;
    // Retries when a signal interrupts the wait, so the child's status is not lost.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return DecodeStatus(status, signal);
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, or -1 (wait for ever) without one.
int MillisecondsLeft(std::optional<Clock::time_point> deadline) {
    if (!deadline) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    // Clamped at 0 so that poll past the deadline returns at once instead of waiting for ever on
    // -1.
    return left < 0 ? 0 : static_cast<int>(left);
}

// Exit statuses 120, 121 and 122 mark a failed chdir, a failed drop of privileges and a failed
// execv, all before the program ran.
[[noreturn]] void ExecChild(const RunOptions& o, int outputFd, int readEnd) {
    dup2(outputFd, 1);
    if (outputFd != 1) close(outputFd);
    // The child gives up the test's read end, so the test holds the only reader.
    if (readEnd >= 0) close(readEnd);
    if (chdir(o.Folder.c_str()) != 0) _exit(120);
    if (o.Unprivileged && getuid() == 0) {
        // Groups and the group id go first, since after setuid the process may no longer change
        // them.
        if (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0) _exit(121);
    }
    // An ignored SIGPIPE would survive execv. The default is restored before InChild runs, so
    // InChild can still change it.
    signal(SIGPIPE, SIG_DFL);
    // putenv keeps the pointer itself, which stays valid because `o` lives until execv replaces
    // the process.
    for (const std::string& setting : o.Environment) putenv(const_cast<char*>(setting.c_str()));
    if (o.InChild) o.InChild();
    std::vector<char*> argv = ArgumentVector(o.Program, o.Arguments);
    execv(o.Program.c_str(), argv.data());
    _exit(122);
}

// Writes into the pipe until it takes no more; returns how much went in.
size_t FillPipe(int writeEnd) {
    int flags = fcntl(writeEnd, F_GETFL);
    // Non-blocking, write fails with EAGAIN once the pipe is full instead of hanging. The old
    // flags are restored afterwards.
    fcntl(writeEnd, F_SETFL, flags | O_NONBLOCK);
    char block[4096] = {};
    size_t filled = 0;
    ssize_t n;
    while ((n = write(writeEnd, block, sizeof block)) > 0) filled += static_cast<size_t>(n);
    fcntl(writeEnd, F_SETFL, flags);
    return filled;
}

std::string ReadProcFile(pid_t pid, const char* name) {
    return TextOfFile("/proc/" + std::to_string(pid) + "/" + name);
}

// The state letter from /proc/PID/stat: R running, S sleeping, Z ended...
char ProcessState(pid_t pid) {
    std::string stat = ReadProcFile(pid, "stat");
    // The last ')' ends the command name, which may hold spaces or parentheses. The state is two
    // characters on: in "42 (a b) S 1", ')' is at index 7 and 'S' at index 9.
    size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

// A signal set from /proc/PID/status ("SigPnd", "ShdPnd", "SigCgt", ...).
uint64_t SignalSet(pid_t pid, const std::string& field) {
    std::string status = ReadProcFile(pid, "status");
    size_t at = status.find("\n" + field + ":");
    if (at == std::string::npos) return 0;
    // Skips the newline, the name and the colon. stoull then skips the tab, so
    // "SigPnd:\t0000000000000002" gives 2.
    return std::stoull(status.substr(at + field.size() + 2), nullptr, 16);
}

uint64_t Bit(int signal) { return uint64_t{1} << (signal - 1); }

// Polls until `done` holds, for at most 20 seconds.
bool PollUntil(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        usleep(1000);
    }
    return true;
}

// Reads to the end of the output; false when the deadline came first.
bool ReadAll(int fd, std::string* text, std::optional<Clock::time_point> deadline) {
    char buffer[4096];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        // A poll that times out means the deadline passed. With no deadline, poll waits for data
        // or end of file.
        if (poll(&ready, 1, MillisecondsLeft(deadline)) == 0) return false;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // End of file, or any read error other than EINTR and EAGAIN, ends the output.
        if (n <= 0) return true;
        text->append(buffer, n);
    }
}

// Everything the socket holds now, without waiting for more.
void DrainSocket(int fd, std::string* text) {
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) text->append(buffer, n);
}

// Until the child has started the program it still runs the tests' own
// executable, and may sleep in a wait channel of its own.
bool RunsProgram(pid_t pid) {
    std::error_code ignored;
    // Between fork and execv the child's exe link still names the test's executable. An unreadable
    // link leaves the path empty and counts as not running the program yet.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored);
    return !exe.empty() && exe != self;
}

// The reader of a SlowSocket: drains the socket each time the program waits
// on it, until the program ends.
bool ReadSlowly(pid_t pid, int fd, std::string* text) {
    for (;;) {
        bool ended = false;
        // Each round waits until the program has ended or sleeps in a poll wait channel, then
        // takes what the socket holds so the program can write again. Twenty seconds with neither
        // gives false.
        if (!PollUntil([&] {
                ended = ProcessState(pid) == 'Z';
                return ended || (RunsProgram(pid) && ProcessState(pid) == 'S' &&
                                 ReadProcFile(pid, "wchan").find("poll") != std::string::npos);
            }))
            return false;
        DrainSocket(fd, text);
        // Once the program is a zombie its end of the socket is closed, so reading to end of file
        // finishes.
        if (ended) return ReadAll(fd, text, std::nullopt);
    }
}

}  // namespace

namespace {

// The program's output on a socket of the smallest buffer, non-blocking on
// the program's side, filled up; fds[0] is the test's end.
size_t OpenSlowSocket(int fds[2]) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
    int smallest = 1;
    // The kernel raises a 1-byte send buffer to its own minimum, which keeps the filler small.
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest);
    size_t filled = FillPipe(fds[1]);
    // FillPipe restored blocking mode. This sets non-blocking again for good, and the program
    // inherits it.
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    return filled;
}

// Waits for the program's end up to the deadline; past it, kills the
// program's process group and reports the run as timed out.
void Reap(pid_t pid, std::optional<Clock::time_point> deadline, RunResult* result) {
    int status = 0;
    while (deadline) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            result->Status = DecodeStatus(status, &result->Signal);
            return;
        }
        if (Clock::now() > *deadline) {
            result->TimedOut = true;
            // The negative pid names the process group the child made with setpgid, which it does
            // only when there is a deadline.
            kill(-pid, SIGKILL);
            break;
        }
        usleep(1000);
    }
    // After the kill, this wait collects the SIGKILL status, so TimedOut comes with Status -1.
    result->Status = WaitStatus(pid, &result->Signal);
}

}  // namespace

RunResult RunTool(const RunOptions& o) {
    std::optional<Clock::time_point> deadline;
    if (o.LimitSeconds > 0) deadline = Clock::now() + std::chrono::seconds(o.LimitSeconds);
    int fds[2] = {-1, -1};
    std::string capture;
    int outputFd = -1;
    size_t filled = 0;
    switch (o.Output) {
    case OutputTo::File: {
        char name[] = "/tmp/tool-output-XXXXXX";
        outputFd = mkstemp(name);
        capture = name;
        break;
    }
    case OutputTo::Pipe:
    case OutputTo::ClosedPipe:
    case OutputTo::FullPipe:
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        outputFd = fds[1];
        // ClosedPipe closes the read end before fork, so the program's writes meet a pipe with no
        // reader.
        if (o.Output == OutputTo::ClosedPipe) {
            close(fds[0]);
            fds[0] = -1;
        }
        break;
    case OutputTo::SlowSocket:
        filled = OpenSlowSocket(fds);
        outputFd = fds[1];
        break;
    case OutputTo::DevFull: outputFd = open("/dev/full", O_WRONLY); break;
    case OutputTo::DevNull: outputFd = open("/dev/null", O_WRONLY); break;
    }
    // The pipe is filled before fork, so the program starts with no room to write.
    if (o.Output == OutputTo::FullPipe) filled = FillPipe(outputFd);
    pid_t pid = fork();
    if (pid == 0) {
        // Its own process group, so a run that hangs goes with all it started.
        if (deadline) setpgid(0, 0);
        ExecChild(o, outputFd, fds[0]);
    }
    // The parent must drop its copy of the write end, or the reader never sees end of file after
    // the program exits.
    close(outputFd);
    // For FullPipe this runs while the program is blocked on the full pipe, since reading starts
    // only after it returns.
    if (o.WhileRunning) o.WhileRunning(pid);
    RunResult result;
    if (fds[0] >= 0) {
        std::string output;
        bool whole =
            o.Output == OutputTo::SlowSocket ? ReadSlowly(pid, fds[0], &output) : ReadAll(fds[0], &output, deadline);
        if (!whole) {
            result.TimedOut = true;
            kill(-pid, SIGKILL);
            // Both kills are needed: without a deadline the child made no process group, so -pid
            // may name none.
            kill(pid, SIGKILL);
        }
        // The filler bytes come out first and are cut off. With 65536 bytes filled, the result
        // starts at byte 65536 of what was read.
        result.Output = output.size() >= filled ? output.substr(filled) : output;
        close(fds[0]);
    }
    Reap(pid, deadline, &result);
    if (o.Output == OutputTo::File) {
        std::vector<uint8_t> bytes = ReadFile(capture);
        // The file is read only after Reap, when the program can write no more.
        result.Output.assign(bytes.begin(), bytes.end());
        unlink(capture.c_str());
    }
    return result;
}

RunResult RunCommand(const std::string& command) {
    RunOptions options;
    options.Program = "/bin/sh";
    // The shell applies the redirect, so error output never reaches the pipe.
    options.Arguments = {"-c", command + " 2>/dev/null"};
    options.Output = OutputTo::Pipe;
    options.LimitSeconds = 120;
    return RunTool(options);
}

BackgroundProcess::BackgroundProcess(const RunOptions& o) {
    pid_ = fork();
    // The parent returns at once. The child never leaves this constructor: it ends in execv, _exit
    // or pause.
    if (pid_ != 0) return;
    setpgid(0, 0);
    int quiet = open("/dev/null", O_RDWR);
    dup2(quiet, 0);
    dup2(quiet, 1);
    dup2(quiet, 2);
    if (chdir(o.Folder.c_str()) != 0) _exit(120);
    if (o.InChild) o.InChild();
    if (o.Program.empty()) {
        for (;;) pause();
    }
    std::vector<char*> argv = ArgumentVector(o.Program, o.Arguments);
    execv(o.Program.c_str(), argv.data());
    _exit(122);
}

BackgroundProcess::~BackgroundProcess() {
    if (pid_ <= 0) return;
    // Kills the group, then the process itself, and reaps it so no zombie is left.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int signal = 0;
    WaitStatus(pid_, &signal);
}

void Limit(int resource, rlim_t value) {
    rlimit limit{value, value};
    setrlimit(resource, &limit);
}

void BlockSignal(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

bool WaitUntilBlockedIn(pid_t pid, const std::string& channel) {
    return PollUntil([&] {
        return RunsProgram(pid) && ProcessState(pid) == 'S' &&
               ReadProcFile(pid, "wchan").find(channel) != std::string::npos;
    });
}

bool WaitUntilSignalTaken(pid_t pid, int signal) {
    // A signal counts as taken only when it is pending neither for the thread (SigPnd) nor for the
    // whole process (ShdPnd).
    return PollUntil([&] { return ((SignalSet(pid, "SigPnd") | SignalSet(pid, "ShdPnd")) & Bit(signal)) == 0; });
}

bool WaitUntilCaught(pid_t pid, int signal) {
    return PollUntil([&] { return (SignalSet(pid, "SigCgt") & Bit(signal)) != 0; });
}

// /proc/locks names the file as MAJOR:MINOR:INODE, in hexadecimal and decimal.
bool WaitUntilLocked(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return false;
    std::string inode = std::to_string(info.st_ino);
    // Looks for ":INODE " in /proc/locks, so inode 1234 becomes ":1234 ". The device numbers are
    // not compared.
    inode.insert(0, 1, ':').push_back(' ');
    return PollUntil([&] { return TextOfFile("/proc/locks").find(inode) != std::string::npos; });
}

bool StopProcess(pid_t pid) {
    kill(pid, SIGSTOP);
    return PollUntil([&] { return ProcessState(pid) == 'T'; });
}

long FilePosition(pid_t pid, int handle) {
    std::string info = ReadProcFile(pid, ("fdinfo/" + std::to_string(handle)).c_str());
    // The first fdinfo line is "pos:\tN", and stol skips the tab. Any other start gives -1.
    if (info.rfind("pos:", 0) != 0) return -1;
    return std::stol(info.substr(4));
}

RunOptions UnderStrace(RunOptions options, const std::vector<std::string>& straceOptions) {
    std::vector<std::string> arguments{"-o", "/dev/null"};
    arguments.insert(arguments.end(), straceOptions.begin(), straceOptions.end());
    arguments.push_back(options.Program);
    arguments.insert(arguments.end(), options.Arguments.begin(), options.Arguments.end());
    options.Program = Strace;
    options.Arguments = arguments;
    return options;
}

RunOptions WithinSeconds(RunOptions options, int seconds) {
    // Builds /usr/bin/timeout SECONDS PROGRAM ARGUMENTS.
    options.Arguments.insert(options.Arguments.begin(), {std::to_string(seconds), options.Program});
    options.Program = "/usr/bin/timeout";
    return options;
}

bool StraceInstalled() { return access(Strace, X_OK) == 0; }

TerminalSession::TerminalSession(const std::string& program, bool outputStopped) {
    // Bytes pass as the program writes them (no LF to CR LF), nothing typed is
    // echoed, and Ctrl-C still raises SIGINT.
    termios modes{};
    cfmakeraw(&modes);
    modes.c_lflag |= ISIG;
    // modes{} starts every control character at 0, and cfmakeraw clears ISIG, so Ctrl-C has to be
    // set back as VINTR.
    modes.c_cc[VINTR] = 0x03;
    modes.c_cc[VMIN] = 1;
    if (outputStopped) {
        // With IXON the terminal itself takes Ctrl-S and Ctrl-Q to stop and restart output, and
        // neither reaches the program.
        modes.c_iflag |= IXON;
        modes.c_cc[VSTOP] = 0x13;
        modes.c_cc[VSTART] = 0x11;
    }
    pid_ = forkpty(&master_, nullptr, &modes, nullptr);
    if (pid_ == 0) {
        // Ctrl-S is typed before the byte that lets the program start, so
        // the output is stopped before the program writes anything.
        char go;
        if (outputStopped && read(0, &go, 1) != 1) _exit(123);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(122);
    }
    if (pid_ < 0) throw std::runtime_error("forkpty");
    if (outputStopped) {
        // The terminal consumes Ctrl-S, and 'x' is the byte the child's read is waiting for.
        Type('\x13');
        Type('x');
    }
}

TerminalSession::~TerminalSession() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int signal = 0;
        WaitStatus(pid_, &signal);
    }
    if (master_ >= 0) close(master_);
}

bool TerminalSession::ReadSome(int timeoutMs) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;  // EIO once the program has gone
    reads_.emplace_back(buffer, n);
    return true;
}

std::string TerminalSession::Output() const {
    std::string text;
    for (const std::string& read : reads_) text += read;
    return text;
}

bool TerminalSession::WaitFor(const std::string& text, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (Output().find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Output() is rebuilt from every read on each check, so text split over two reads is still
        // found.
        if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
    }
    return true;
}

void TerminalSession::Type(char c) {
    if (write(master_, &c, 1) != 1) throw std::runtime_error("write to terminal");
}

int TerminalSession::Finish(std::chrono::milliseconds limit) {
    Clock::time_point deadline = Clock::now() + limit;
    while (ReadSome(MillisecondsLeft(deadline))) {
    }
    RunResult result;
    Reap(pid_, deadline, &result);
    // Reap has already collected the child, so the destructor must not kill it or wait for it
    // again.
    pid_ = -1;
    return result.TimedOut ? TimedOut : result.Status;
}
