/*
 * Runs the tools under test as child processes and gathers what they leave. RunTool sends standard
 * output to a temporary file, a pipe, a pipe with no reader, /dev/full or /dev/null, then returns
 * the captured text with the exit status or the killing signal. TerminalSession runs a program on
 * a pseudo-terminal and keeps each read apart, so tests can check when text arrived and not only
 * what it was. TempFolder, GiveToNobody, ParseStop and the file helpers prepare the folders and
 * read the results.
 */
#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>

namespace {

// Serves as both the user and the group id when a root test drops privileges.
constexpr uid_t Nobody = 65534;

// The pointers borrow from program and arguments, which must outlive the execv call.
std::vector<char*> ArgumentVector(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Retries waitpid until it succeeds. A signal death stores the signal and returns -1; a normal
// exit returns the exit code and leaves *signal untouched.
int WaitStatus(pid_t pid, int* signal) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFSIGNALED(status)) {
        *signal = WTERMSIG(status);
        return -1;
    }
    return WEXITSTATUS(status);
}

// Groups and gid are dropped before setuid, because once the uid is nobody they can no longer be
// changed. Exit codes 120, 121 and 122 mark a failed chdir, privilege drop and exec.
[[noreturn]] void ExecChild(const RunOptions& o, int outputFd) {
    dup2(outputFd, 1);
    if (chdir(o.Folder.c_str()) != 0) _exit(120);
    if (o.Unprivileged && getuid() == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0) _exit(121);
    }
    // An ignored SIGPIPE would survive execv, so the default is restored.
    signal(SIGPIPE, SIG_DFL);
    std::vector<char*> argv = ArgumentVector(o.Program, o.Arguments);
    execv(o.Program.c_str(), argv.data());
    _exit(122);
}

// Reads until end of file or an error.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    return text;
}

}  // namespace

// With no reader left on a ClosedPipe, the child's writes fail. Output stays empty for ClosedPipe,
// DevFull and DevNull.
RunResult RunTool(const RunOptions& o) {
    int fds[2] = {-1, -1};
    std::string capture;
    int outputFd = -1;
    switch (o.Output) {
    case OutputTo::File: {
        char name[] = "/tmp/tool-output-XXXXXX";
        outputFd = mkstemp(name);
        capture = name;
        break;
    }
    case OutputTo::Pipe:
    case OutputTo::ClosedPipe:
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        outputFd = fds[1];
        if (o.Output == OutputTo::ClosedPipe) close(fds[0]);
        break;
    case OutputTo::DevFull: outputFd = open("/dev/full", O_WRONLY); break;
    case OutputTo::DevNull: outputFd = open("/dev/null", O_WRONLY); break;
    }
    pid_t pid = fork();
    if (pid == 0) ExecChild(o, outputFd);
    // The parent must drop its write end, or a Pipe read would never see end of file.
    close(outputFd);
    RunResult result;
    // The pipe is drained before waiting, so a child that fills the pipe cannot block forever.
    if (o.Output == OutputTo::Pipe) {
        result.Output = ReadAll(fds[0]);
        close(fds[0]);
    }
    result.Status = WaitStatus(pid, &result.Signal);
    if (o.Output == OutputTo::File) {
        std::vector<uint8_t> bytes = ReadFile(capture);
        result.Output.assign(bytes.begin(), bytes.end());
        unlink(capture.c_str());
    }
    return result;
}

// The child runs the program with no arguments and exits with 122 if exec fails, as RunTool's
// child does.
TerminalSession::TerminalSession(const std::string& program) {
    // Bytes pass as the program writes them (no LF to CR LF), nothing typed is
    // echoed, and Ctrl-C still raises SIGINT.
    termios modes{};
    cfmakeraw(&modes);
    modes.c_lflag |= ISIG;
    modes.c_cc[VINTR] = 0x03;
    pid_ = forkpty(&master_, nullptr, &modes, nullptr);
    if (pid_ == 0) {
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(122);
    }
    if (pid_ < 0) throw std::runtime_error("forkpty");
}

// Kills and reaps a child that Finish never collected.
TerminalSession::~TerminalSession() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int signal = 0;
        WaitStatus(pid_, &signal);
    }
    if (master_ >= 0) close(master_);
}

// Each successful read becomes one entry of reads_. A timeout, a poll error or the terminal's end
// gives false.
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

// The remaining time is recomputed on each pass, so all the reads together stay within limit.
bool TerminalSession::WaitFor(const std::string& text, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (Output().find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
    }
    return true;
}

void TerminalSession::Type(char c) {
    if (write(master_, &c, 1) != 1) throw std::runtime_error("write to terminal");
}

// Drains until thirty seconds pass with nothing, or the terminal closes. Clearing pid_ keeps the
// destructor from killing a reaped process.
int TerminalSession::Finish() {
    while (ReadSome(30000)) {
    }
    int signal = 0;
    int status = WaitStatus(pid_, &signal);
    pid_ = -1;
    return status;
}

// mkdtemp creates the folder as 0700, and 0755 lets an unprivileged child enter it.
TempFolder::TempFolder() {
    char name[] = "/tmp/tool-test-XXXXXX";
    if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = name;
    chmod(path_.c_str(), 0755);
}

// Errors are swallowed so the destructor never throws.
TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Does nothing unless root. lchown changes links themselves, not their targets.
void GiveToNobody(const std::string& folder) {
    if (getuid() != 0) return;
    auto give = [](const std::filesystem::path& path) {
        if (lchown(path.c_str(), Nobody, Nobody) != 0) throw std::runtime_error("chown " + path.string());
    };
    give(folder);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) give(entry.path());
}

std::optional<StopMessage> ParseStop(const std::string& output) {
    // The message must end the output. For "xRuntime error 101 at 0000:1A2B.\r\n" the result is
    // code 101, segment 0, offset 0x1A2B and TextBefore "x".
    static const std::regex message("Runtime error ([0-9]{3}) at ([0-9A-F]{4}):([0-9A-F]{4})\\.\r\n$");
    std::smatch found;
    if (!std::regex_search(output, found, message)) return std::nullopt;
    return StopMessage{std::stoi(found[1]), static_cast<uint16_t>(std::stoul(found[2], nullptr, 16)),
                       static_cast<uint16_t>(std::stoul(found[3], nullptr, 16)), output.substr(0, found.position(0))};
}

// Replaces any existing content; write failures go unreported.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as an empty vector.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
