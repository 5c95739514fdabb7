#include "sessions.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <regex>

#include "cachebench_texts.h"

namespace fs = std::filesystem;

namespace {

// The command tail as the shared cases define it: the arguments joined by
// one space.
std::string DosTail(const KerfmillCase& c) {
    std::string tail;
    for (const std::string& argument : c.Arguments) {
        tail += ' ';
        tail += InDosNotation(argument);
    }
    return tail;
}

// The name of the folder, CASE01 and on, that holds the case of `index`.
std::string CaseFolderName(size_t index) {
    std::string number = std::to_string(index + 1);
    return "CASE" + std::string(number.size() < 2 ? 1 : 0, '0') + number;
}

KerfmillResult Collect(const std::string& folder, const std::string& output, int status) {
    KerfmillResult result{.Status = status, .Stop = ParseStop(output)};
    result.Text = InDosNotation(result.Stop ? result.Stop->TextBefore : output);
    result.Boot = ReadFile(folder + "/BOOT.IMG");
    result.Target = ReadFile(folder + "/TARGET.IMG");
    return result;
}

}  // namespace

const std::vector<KerfmillResult>& RunKerfmillCasesOnLinux() {
    static const std::vector<KerfmillResult> results = [] {
        const std::vector<KerfmillCase>& cases = KerfmillCases();
        std::vector<KerfmillResult> all;
        TempFolder linux;
        std::string program = linux / "kerfmill";
        fs::copy_file(LINUX_KERFMILL_PATH, program);
        for (size_t i = 0; i < cases.size(); ++i) LayOutCase(linux / CaseFolderName(i), cases[i]);
        GiveToNobody(linux.Path());
        for (size_t i = 0; i < cases.size(); ++i) {
            std::string folder = linux / CaseFolderName(i);
            RunResult run =
                RunTool({.Program = program, .Arguments = cases[i].Arguments, .Folder = folder, .Unprivileged = true});
            all.push_back(Collect(folder, run.Output, run.Status));
        }
        return all;
    }();
    return results;
}

const std::vector<ClosedHandlesCase>& ClosedHandlesCases() {
    // Paths of 53 and 55 characters: the progress text before " write" takes
    // 123 bytes, so the text fills the 128-byte buffer and is written out
    // while the target is open. The command line just fits DOS's tail.
    static const std::string fillsTheBuffer = "LONGDIR1/LONGDIR2/LONGDIR3/LONGDIR4/LONGDIR5/";
    static const std::vector<ClosedHandlesCase> cases = {
        {"standard output", "1", "CLOSED1/", InvalidHandle},
        {"standard output, paths that fill the buffer", "1", fillsTheBuffer, InvalidHandle},
        {"standard input", "0", "CLOSED3/", 0},
        {"all but standard output", "0234", "CLOSED4/", 0},
    };
    return cases;
}

KerfmillCase ImagesOf(const ClosedHandlesCase& c) { return KerfmillCase{.Name = c.Name, .Status = c.Status}; }

const KerfmillSession& RunKerfmillSession(Backend backend) {
    static std::map<Backend, KerfmillSession> sessions;
    auto [found, isNew] = sessions.try_emplace(backend);
    KerfmillSession& session = found->second;
    if (!isNew) return session;
    const std::vector<KerfmillCase>& cases = KerfmillCases();
    session.Machine = MakeMachine(backend, {.DriveB = FreeDosMachine::SecondDrive::Empty});
    DosMachine& dos = *session.Machine;
    dos.Install(KERFMILL_EXE, "KERFMILL.EXE");
    dos.Install(WATCH_COM, "WATCH.COM");
    dos.Install(LAUNCH_COM, "LAUNCH.COM");
    std::vector<int> runs;
    for (size_t i = 0; i < cases.size(); ++i) {
        LayOutCase(dos.Folder() / CaseFolderName(i), cases[i]);
        runs.push_back(dos.Add(CaseFolderName(i), "\\KERFMILL.EXE" + DosTail(cases[i])));
    }
    for (const ClosedHandlesCase& c : ClosedHandlesCases()) {
        std::string images = dos.Folder() / c.Folder;
        std::filesystem::create_directories(images);
        LayOutCase(images, ImagesOf(c));
        std::string path = InDosNotation(c.Folder);
        session.ClosedHandlesRuns.push_back(dos.Add(
            "", std::string("LAUNCH.COM ") + c.Closed + " KERFMILL.EXE " + path + "BOOT.IMG " + path + "TARGET.IMG"));
    }
    if (backend == Backend::FreeDos)
        session.EmptyDrive = dos.Add("", "WATCH.COM KERFMILL.EXE B:\\BOOT.IMG B:\\TARGET.IMG");
    dos.Run();
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string folder = dos.Folder() / CaseFolderName(i);
        session.Results.push_back(Collect(folder, dos.Output(runs[i]), dos.Status(runs[i])));
    }
    return session;
}

namespace {

// cachebench is measuring, with one to eight of its nine dots on the screen;
// its next DOS call, the next dot or the line end, comes after the two probe
// calls of a size, two tick periods (about 110 ms) or more from now.
bool DotsRunningOnScreen(const std::string& screen) {
    static const std::regex dots("(^|\n)Read test\\.{1,8}\n");
    return std::regex_search(screen, dots);
}

// cachebench's 128-byte output buffer, redirected to a file, holds the
// banner, "Read test" and one to eight dots, and nothing has been handed to
// DOS yet: the dots are running. (A report that has gone out, to the
// buffer or to DOS's disk buffers, ends its dots with a line end.)
bool DotsRunningInBuffer(const std::string& memory) {
    static const std::string banner = BannerTitle + "\r\n";
    for (size_t at = memory.find(banner); at != std::string::npos; at = memory.find(banner, at + 1)) {
        size_t read = memory.find("\r\n\r\nRead test", at);
        if (read == std::string::npos || read > at + 128) continue;
        size_t dots = read + std::strlen("\r\n\r\nRead test");
        size_t end = memory.find_first_not_of('.', dots);
        if (end != std::string::npos && end - dots >= 1 && end - dots <= 8 && memory[end] == '\0') return true;
    }
    return false;
}

void AddFreeDosRuns(FreeDosMachine& dos, MachineSession& session) {
    LayOutCase(dos.DriveB().Path(), KerfmillCase{.Name = "write-protected"});
    session.ConsoleBreak = dos.AddOnConsole("", "CACHEBEN.EXE");
    dos.TypeBreakWhen(FreeDosMachine::Look::Screen, DotsRunningOnScreen);
    // With BREAK ON, DOS looks for a break at every call, not only at the
    // console's.
    dos.AddCommand("BREAK ON");
    session.FileBreak = dos.Add("", "CACHEBEN.EXE");
    dos.AddCommand("BREAK OFF");
    dos.TypeBreakWhen(FreeDosMachine::Look::Memory, DotsRunningInBuffer);
    session.WriteProtected = dos.Add("", "WATCH.COM KERFMILL.EXE B:\\BOOT.IMG B:\\TARGET.IMG");
}

}  // namespace

const MachineSession& RunMachineSession(Backend backend) {
    static std::map<Backend, MachineSession> sessions;
    auto [found, isNew] = sessions.try_emplace(backend);
    MachineSession& session = found->second;
    if (!isNew) return session;
    session.Machine = MakeMachine(backend, {.DriveB = FreeDosMachine::SecondDrive::WriteProtected});
    DosMachine& dos = *session.Machine;
    dos.Install(CACHEBEN_EXE, "CACHEBEN.EXE");
    dos.Install(KERFMILL_EXE, "KERFMILL.EXE");
    dos.Install(DIVFAULT_EXE, "DIVFAULT.EXE");
    dos.Install(CTRLBRK_EXE, "CTRLBRK.EXE");
    dos.Install(RATETEST_EXE, "RATETEST.EXE");
    dos.Install(WATCH_COM, "WATCH.COM");
    dos.Install(LAUNCH_COM, "LAUNCH.COM");
    session.Report = dos.Add("", "CACHEBEN.EXE");
    session.WatchedBench = dos.Add("", "WATCH.COM CACHEBEN.EXE");
    session.WatchedKerfmill = dos.Add("", "WATCH.COM KERFMILL.EXE");
    session.WatchedFault = dos.Add("", "WATCH.COM DIVFAULT.EXE");
    session.WatchedBreak = dos.Add("", "WATCH.COM CTRLBRK.EXE");
    session.Rates = dos.Add("", "RATETEST.EXE");
    session.ClosedOutputBench = dos.Add("", "LAUNCH.COM 1 CACHEBEN.EXE");
    dos.Install(HIGHESP_COM, "HIGHESP.COM");
    session.HighEspBench = dos.Add("", "HIGHESP.COM CACHEBEN.EXE");
    session.HighEspKerfmill = dos.Add("", "HIGHESP.COM KERFMILL.EXE");
    dos.Install(CRITERR_COM, "CRITERR.COM");
    session.CriticalOpen = dos.Add("", "CRITERR.COM KERFMILL.EXE A.IMG B.IMG");
    dos.Install(DEVTEST_EXE, "DEVTEST.EXE");
    session.Devices = dos.Add("", "DEVTEST.EXE");
    if (backend == Backend::FreeDos) AddFreeDosRuns(dynamic_cast<FreeDosMachine&>(dos), session);
    dos.Run();
    return session;
}
