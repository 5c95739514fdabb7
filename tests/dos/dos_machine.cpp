#include "dos_machine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string DosLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

std::string ScreenText(const std::string& screenBytes) {
    constexpr size_t Columns = 80, Rows = 25;
    std::string text;
    for (size_t row = 0; row < Rows; ++row) {
        std::string line;
        for (size_t column = 0; column < Columns; ++column) {
            size_t at = (row * Columns + column) * 2;
            line += at < screenBytes.size() ? screenBytes[at] : ' ';
        }
        line.erase(line.find_last_not_of(std::string(" \0", 2)) + 1);
        text += line + "\n";
    }
    return text;
}

// ---- both back ends ----

void DosMachine::Install(const std::string& hostPath, const std::string& dosName) {
    fs::copy_file(hostPath, folder_ / dosName, fs::copy_options::overwrite_existing);
}

// The redirection comes first: FreeCOM counts one that follows the command
// against the 126 characters of the command tail.
int DosMachine::Add(const std::string& directory, const std::string& commandLine) {
    int run = NextRun();
    std::string line = InRoot(ResultName('O', run));
    line.insert(0, 1, '>');
    line += ' ';
    line += commandLine;
    AddRunLines(run, directory, line);
    return run;
}

void DosMachine::AddRunLines(int run, const std::string& directory, const std::string& commandLine) {
    AddLine("CD " + InRoot(directory));
    AddLine(commandLine);
    AddLine(StatusCommand(InRoot(ResultName('S', run))));
}

int DosMachine::Status(int run) const {
    std::string text = TextOfFile(folder_ / ResultName('S', run));
    return text.empty() ? -1 : std::stoi(text);
}

std::string DosMachine::InRoot(const std::string& name) {
    std::string path = "\\";
    path += name;
    return path;
}

std::string DosMachine::ResultName(char kind, int run) {
    std::string name(1, kind);
    name += std::to_string(run);
    name += ".TXT";
    return name;
}

// ---- DOSBox ----

namespace {

// Writes the exit status of the command before it to the file named by %1.
// DOSBox's shell has no %ERRORLEVEL%; IF ERRORLEVEL n holds for n and above,
// so a descending chain finds the exact value.
std::string StatusBatch() {
    std::vector<std::string> lines = {"@ECHO OFF"};
    for (int n = 255; n > 0; --n) lines.push_back("IF ERRORLEVEL " + std::to_string(n) + " GOTO L" + std::to_string(n));
    lines.push_back("GOTO L0");
    for (int n = 255; n >= 0; --n) {
        lines.push_back(":L" + std::to_string(n));
        // The space keeps "2>" from reading as a handle redirection in
        // shells that have it.
        lines.push_back("ECHO " + std::to_string(n) + " >%1");
        lines.push_back("GOTO END");
    }
    lines.push_back(":END");
    return DosLines(lines);
}

}  // namespace

std::string DosBoxMachine::StatusCommand(const std::string& file) const { return "CALL \\STATUS.BAT " + file; }

void DosBoxMachine::Run() {
    WriteText(folder_ / "STATUS.BAT", StatusBatch());
    WriteText(folder_ / "RUN.BAT", DosLines(Batch()));
    // The script's own bound (240 s) comes first.
    RunResult run = RunTool({.Program = "/bin/bash",
                             .Arguments = {RUN_DOSBOX_SCRIPT, DOSBOX_PATH, folder_.Path()},
                             .Folder = folder_.Path(),
                             .LimitSeconds = 260});
    ASSERT_EQ(run.Status, 0) << "DOSBox failed:\n" << run.Output;
    log_ = run.Output;
}

// ---- FreeDOS in QEMU ----

namespace {

constexpr int FloppyKb = 1440;
// QEMU's isa-debug-exit device ends it with (value << 1) | 1; ENDQEMU.COM
// writes 2Ah.
constexpr int BatchDoneStatus = 85;

void RunOrFail(const std::string& program, const std::vector<std::string>& arguments) {
    RunResult run = RunTool({.Program = program, .Arguments = arguments, .Environment = {"MTOOLS_SKIP_CHECK=1"}});
    if (run.Status != 0) throw std::runtime_error(program + " failed: " + run.Output);
}

// Copies every entry of `folder` to the root of the FAT image, and marks
// the files that the host holds read-only with DOS's read-only attribute.
void CopyOntoImage(const std::string& folder, const std::string& image) {
    std::vector<std::string> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
    if (entries.empty()) return;
    std::vector<std::string> arguments = {"-s", "-o", "-i", image};
    arguments.insert(arguments.end(), entries.begin(), entries.end());
    arguments.push_back("::");
    RunOrFail(MCOPY_PROGRAM, arguments);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        struct stat status {};
        if (!entry.is_regular_file() || stat(entry.path().c_str(), &status) != 0 || (status.st_mode & S_IWUSR))
            continue;
        RunOrFail(MATTRIB_PROGRAM, {"-i", image, "+r", "::/" + fs::relative(entry.path(), folder).string()});
    }
}

// Empties `folder` and fills it with everything on the image.
void CopyFromImage(const std::string& image, const std::string& folder) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    RunOrFail(MCOPY_PROGRAM, {"-s", "-n", "-i", image, "::*", folder});
}

// True once QEMU has ended; leaves its status to be collected.
bool HasEnded(pid_t qemu) {
    siginfo_t info{};
    return waitid(P_PID, qemu, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == qemu;
}

// A connection to QEMU's monitor socket, once QEMU listens on it.
int ConnectToMonitor(const std::string& socketPath, pid_t qemu) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end && !HasEnded(qemu)) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    throw std::runtime_error("cannot reach QEMU's monitor at " + socketPath);
}

// QEMU's machine protocol (QMP) on a Unix socket: one JSON object a line.
class QemuMonitor {
  public:
    QemuMonitor(const std::string& socketPath, pid_t qemu) : fd_(ConnectToMonitor(socketPath, qemu)) {
        ReadLine();  // the greeting
        Execute(R"({"execute":"qmp_capabilities"})");
    }
    ~QemuMonitor() { close(fd_); }
    QemuMonitor(const QemuMonitor&) = delete;
    QemuMonitor& operator=(const QemuMonitor&) = delete;

    // Sends one command and waits for its answer; events in between are
    // passed over.
    void Execute(const std::string& command) {
        std::string line = command + "\n";
        if (write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("QEMU's monitor went away");
        for (;;) {
            std::string answer = ReadLine();
            if (answer.starts_with(R"({"return")")) return;
            if (answer.starts_with(R"({"error")")) throw std::runtime_error(command + ": " + answer);
        }
    }

  private:
    std::string ReadLine() {
        size_t end;
        while ((end = pending_.find('\n')) == std::string::npos) {
            pollfd p{fd_, POLLIN, 0};
            constexpr int AnswerLimitMs = 30000;
            char buffer[4096];
            ssize_t n = poll(&p, 1, AnswerLimitMs) > 0 ? read(fd_, buffer, sizeof buffer) : 0;
            if (n <= 0) throw std::runtime_error("QEMU's monitor did not answer");
            pending_.append(buffer, n);
        }
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
    }

    int fd_;
    std::string pending_;
};

}  // namespace

std::string FreeDosMachine::StatusCommand(const std::string& file) const {
    // The space keeps "0>" from reading as a handle redirection.
    return "ECHO %ERRORLEVEL% >" + file;
}

int FreeDosMachine::AddOnConsole(const std::string& directory, const std::string& commandLine) {
    int run = NextRun();
    AddRunLines(run, directory, commandLine);
    return run;
}

void FreeDosMachine::AddRunLines(int run, const std::string& directory, const std::string& commandLine) {
    AddLine("CLS");
    DosMachine::AddRunLines(run, directory, commandLine);
    AddLine("\\SCREEN.COM >" + InRoot(ResultName('C', run)));
}

void FreeDosMachine::TypeBreakWhen(Look look, std::function<bool(const std::string&)> ready) {
    breaks_.push_back(Break{look, std::move(ready)});
}

std::string FreeDosMachine::Screen(int run) const { return ScreenText(TextOfFile(folder_ / ResultName('C', run))); }

void FreeDosMachine::PrepareImages(const std::string& bootImage, const std::string& driveBImage) {
    Install(ENDQEMU_COM, "ENDQEMU.COM");
    Install(SCREEN_COM, "SCREEN.COM");
    std::vector<std::string> batch = {"@ECHO OFF"};
    batch.insert(batch.end(), Batch().begin(), Batch().end());
    batch.push_back("\\ENDQEMU.COM");
    WriteText(folder_ / "AUTOEXEC.BAT", DosLines(batch));
    fs::copy_file(FREEDOS_IMAGE, bootImage);
    fs::permissions(bootImage, fs::perms::owner_write, fs::perm_options::add);
    CopyOntoImage(folder_.Path(), bootImage);
    if (options_.DriveB == SecondDrive::WriteProtected) {
        RunOrFail(MKFS_FAT_PROGRAM, {"-C", "-F", "12", driveBImage, std::to_string(FloppyKb)});
        CopyOntoImage(driveB_.Path(), driveBImage);
    }
}

void FreeDosMachine::Run() {
    std::string bootImage = work_ / "A.IMG";
    std::string driveBImage = work_ / "B.IMG";
    std::string monitor = work_ / "qmp.sock";
    PrepareImages(bootImage, driveBImage);
    std::vector<std::string> command = {"-display",
                                        "none",
                                        "-m",
                                        "4",
                                        "-boot",
                                        "a",
                                        "-no-reboot",
                                        "-nic",
                                        "none",
                                        "-drive",
                                        "file=" + bootImage + ",if=floppy,index=0,format=raw",
                                        "-device",
                                        "isa-debug-exit,iobase=0xf4,iosize=0x04",
                                        "-qmp",
                                        "unix:" + monitor + ",server,nowait"};
    if (options_.DriveB == SecondDrive::WriteProtected) {
        command.insert(command.end(), {"-drive", "file=" + driveBImage + ",if=floppy,index=1,format=raw,readonly=on"});
    } else if (options_.DriveB == SecondDrive::Empty) {
        command.insert(command.end(), {"-drive", "if=floppy,index=1"});
    }
    if (!options_.Cpu.empty()) command.insert(command.end(), {"-cpu", options_.Cpu});
    // QEMU's messages, on either output, make the log.
    auto logBothOutputs = [] {
        int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, 0);
        dup2(1, 2);
    };
    auto typeBreaks = [&](pid_t qemu) {
        if (breaks_.empty()) return;
        try {
            TypeBreaks(monitor, qemu);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    };
    RunResult run = RunTool(WithinSeconds(
        {.Program = QEMU_PROGRAM, .Arguments = command, .InChild = logBothOutputs, .WhileRunning = typeBreaks}, 120));
    log_ = run.Output;
    EXPECT_EQ(run.Status, BatchDoneStatus) << "QEMU did not end through ENDQEMU.COM:\n" << log_;
    CopyFromImage(bootImage, folder_.Path());
    if (options_.DriveB == SecondDrive::WriteProtected) CopyFromImage(driveBImage, driveB_.Path());
}

// Polls what the machine shows, for each break in turn, and types Ctrl-C as
// soon as it is ready. The machine runs on while it is looked at: QEMU drops
// keys typed while it is stopped, so the states waited for are ones that
// last (see the tests' conditions).
void FreeDosMachine::TypeBreaks(const std::string& monitorSocket, pid_t qemu) {
    QemuMonitor monitor(monitorSocket, qemu);
    std::string dump = work_ / "look.bin";
    for (const Break& b : breaks_) {
        std::string save = b.What == Look::Screen
                               ? R"({"execute":"pmemsave","arguments":{"val":753664,"size":4000,"filename":")"
                               : R"({"execute":"pmemsave","arguments":{"val":0,"size":655360,"filename":")";
        save += dump + R"("}})";
        auto end = Clock::now() + std::chrono::seconds(60);
        for (;;) {
            monitor.Execute(save);
            std::string seen = TextOfFile(dump);
            if (b.Ready(b.What == Look::Screen ? ScreenText(seen) : seen)) break;
            if (Clock::now() > end) throw std::runtime_error("the machine never showed what a break waits for");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        monitor.Execute(
            R"({"execute":"send-key","arguments":{"keys":[{"type":"qcode","data":"ctrl"},{"type":"qcode","data":"c"}]}})");
    }
}
