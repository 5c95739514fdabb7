// The DOS programs as a user runs them, on two DOS machines: DOSBox, and
// FreeDOS booted from a floppy in QEMU (a real DOS kernel on a PC BIOS, with
// an x87 of 64-bit significand). Each session starts the machine once and
// runs a batch of commands; every command's output and exit status land in
// files that the tests read afterwards. The kerfmill cases and the
// cachebench runs are the same on both machines; FreeDOS also shows what
// DOSBox cannot: keyboard breaks and critical errors that DOS itself raises,
// and other processors.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>

#include "codes.h"
#include "dos_machine.h"
#include "kerfmill_cases.h"
#include "machine_code.h"
#include "platform.h"
#include "process.h"
#include "report_cases.h"
#include "text_pieces.h"

namespace {

namespace fs = std::filesystem;

enum class Backend { DosBox, FreeDos };

// Skips the test when its machine is not there.
#define SKIP_WITHOUT(backend)                                                                                     \
    do {                                                                                                          \
        if ((backend) == Backend::DosBox && !DosBoxMachine::Available()) GTEST_SKIP() << "DOSBox was not found";  \
        if ((backend) == Backend::FreeDos && !FreeDosMachine::Available())                                        \
            GTEST_SKIP() << "FREEDOS_IMAGE is not set: configure with -DFREEDOS_IMAGE=<a FreeDOS 1.44 MB boot "   \
                            "floppy image> to run the FreeDOS tests";                                             \
    } while (false)

std::unique_ptr<DosMachine> MakeMachine(Backend backend, FreeDosMachine::Options options = {}) {
    if (backend == Backend::DosBox) return std::make_unique<DosBoxMachine>();
    return std::make_unique<FreeDosMachine>(std::move(options));
}

// A symbol or section of a DOS program's ELF image, from which its .EXE was
// taken.
SymbolSpan Symbol(const std::string& elf, const char* name) {
    std::optional<SymbolSpan> found = FindSymbol(OBJDUMP_PROGRAM, elf, name);
    if (!found) throw std::runtime_error(std::string("no symbol ") + name);
    return *found;
}

SectionSpan Section(const std::string& elf, const char* name) {
    std::optional<SectionSpan> found = FindSection(OBJDUMP_PROGRAM, elf, name);
    if (!found) throw std::runtime_error(std::string("no section ") + name);
    return *found;
}

// ---- kerfmill ----

// DOS writes a path with backslashes; a Linux path's slashes become them.
std::string InDosNotation(std::string text) {
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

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

std::string CaseFolder(size_t index) {
    std::string number = std::to_string(index + 1);
    return "CASE" + std::string(number.size() < 2 ? 1 : 0, '0') + number;
}

// What a case left behind, from either program.
struct KerfmillResult {
    std::string Text;  // standard output up to any stop message, in DOS notation
    int Status = -1;
    std::optional<StopMessage> Stop;
    std::vector<uint8_t> Boot;
    std::vector<uint8_t> Target;
};

KerfmillResult Collect(const std::string& folder, const std::string& output, int status) {
    KerfmillResult result{.Status = status, .Stop = ParseStop(output)};
    result.Text = InDosNotation(result.Stop ? result.Stop->TextBefore : output);
    result.Boot = ReadFile(folder + "/BOOT.IMG");
    result.Target = ReadFile(folder + "/TARGET.IMG");
    return result;
}

// Every shared case run by the Linux program, as nobody when root, in
// folders laid out as the cases say.
const std::vector<KerfmillResult>& RunKerfmillCasesOnLinux() {
    static const std::vector<KerfmillResult> results = [] {
        const std::vector<KerfmillCase>& cases = KerfmillCases();
        std::vector<KerfmillResult> all;
        TempFolder linux;
        std::string program = linux / "kerfmill";
        fs::copy_file(LINUX_KERFMILL_PATH, program);
        for (size_t i = 0; i < cases.size(); ++i) LayOutCase(linux / CaseFolder(i), cases[i]);
        GiveToNobody(linux.Path());
        for (size_t i = 0; i < cases.size(); ++i) {
            std::string folder = linux / CaseFolder(i);
            RunResult run = RunTool({.Program = program, .Arguments = cases[i].Arguments, .Folder = folder,
                                     .Unprivileged = true});
            all.push_back(Collect(folder, run.Output, run.Status));
        }
        return all;
    }();
    return results;
}

// A parent that closed some of handles 0-4 before it started kerfmill
// (LAUNCH.COM). DOS gives the lowest free handle to the next file opened, so
// a closed standard output would take the first image, and the text meant
// for it would go into that file.
struct ClosedHandlesCase {
    const char* Name;
    const char* Closed;  // the digits of the handles, as LAUNCH.COM takes them
    // The folder of BOOT.IMG and TARGET.IMG, from the root, where the run is.
    std::string Folder;
    int Status;
};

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

// The images a closed-handle case lays out, and what it expects of them.
KerfmillCase ImagesOf(const ClosedHandlesCase& c) { return KerfmillCase{.Name = c.Name, .Status = c.Status}; }

// One session of a DOS machine: every shared case by KERFMILL.EXE, the
// closed-handle cases under LAUNCH.COM and, on FreeDOS, a run on an empty
// drive B:, under WATCH.COM.
struct KerfmillSession {
    std::unique_ptr<DosMachine> Machine;
    std::vector<KerfmillResult> Results;
    std::vector<int> ClosedHandlesRuns;
    int EmptyDrive = 0;
};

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
        LayOutCase(dos.Folder() / CaseFolder(i), cases[i]);
        runs.push_back(dos.Add(CaseFolder(i), "\\KERFMILL.EXE" + DosTail(cases[i])));
    }
    for (const ClosedHandlesCase& c : ClosedHandlesCases()) {
        std::string images = dos.Folder() / c.Folder;
        std::filesystem::create_directories(images);
        LayOutCase(images, ImagesOf(c));
        std::string path = InDosNotation(c.Folder);
        session.ClosedHandlesRuns.push_back(dos.Add(
            "", std::string("LAUNCH.COM ") + c.Closed + " KERFMILL.EXE " + path + "BOOT.IMG " + path + "TARGET.IMG"));
    }
    if (backend == Backend::FreeDos) session.EmptyDrive = dos.Add("", "WATCH.COM KERFMILL.EXE B:\\BOOT.IMG B:\\TARGET.IMG");
    dos.Run();
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string folder = dos.Folder() / CaseFolder(i);
        session.Results.push_back(Collect(folder, dos.Output(runs[i]), dos.Status(runs[i])));
    }
    return session;
}

class KerfmillOnDos : public ::testing::TestWithParam<std::tuple<Backend, size_t>> {
  protected:
    void SetUp() override { SKIP_WITHOUT(std::get<0>(GetParam())); }
    const KerfmillCase& Case() const { return KerfmillCases()[std::get<1>(GetParam())]; }
    const KerfmillSession& Session() const { return RunKerfmillSession(std::get<0>(GetParam())); }
    const KerfmillResult& OnDos() const { return Session().Results.at(std::get<1>(GetParam())); }
    const KerfmillResult& OnLinux() const { return RunKerfmillCasesOnLinux()[std::get<1>(GetParam())]; }
};

TEST_P(KerfmillOnDos, PrintsEndsAndWritesAsTheCaseSays) {
    const KerfmillCase& c = Case();
    const KerfmillResult& dos = OnDos();
    ASSERT_NE(dos.Status, -1) << "no status; the machine said:\n" << Session().Machine->Log();
    EXPECT_EQ(dos.Status, c.Status);
    EXPECT_EQ(dos.Text, InDosNotation(c.Text));
    // A stop, and only a stop, ends with the message, and its code is the
    // exit status.
    ASSERT_EQ(dos.Stop.has_value(), c.Status > UsageStatus);
    if (dos.Stop) {
        EXPECT_EQ(dos.Stop->Code, c.Status);
    }
    if (c.TargetBytes != NoFile) {
        EXPECT_EQ(dos.Target, ExpectedTarget(c));
    }
    if (c.BootBytes != NoFile) {
        EXPECT_EQ(dos.Boot, BootImageBytes(c.BootBytes));
    }
}

TEST_P(KerfmillOnDos, DoesWhatTheLinuxProgramDoes) {
    const KerfmillResult& dos = OnDos();
    const KerfmillResult& linux = OnLinux();
    EXPECT_EQ(dos.Status, linux.Status);
    EXPECT_EQ(dos.Text, linux.Text);
    EXPECT_EQ(dos.Boot, linux.Boot);
    EXPECT_EQ(dos.Target, linux.Target);
}

// A case's name as GoogleTest takes it: letters, digits and '_'.
std::string AsTestName(const char* caseName) {
    std::string name;
    for (const char* c = caseName; *c != '\0'; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

// Every case of a table, on one machine.
auto EachCaseOn(Backend backend, size_t caseCount) {
    return ::testing::Combine(::testing::Values(backend), ::testing::Range<size_t>(0, caseCount));
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Backend, size_t>>& info) {
    return AsTestName(KerfmillCases()[std::get<1>(info.param)].Name);
}

INSTANTIATE_TEST_SUITE_P(DosBox, KerfmillOnDos, EachCaseOn(Backend::DosBox, KerfmillCases().size()), CaseName);
INSTANTIATE_TEST_SUITE_P(FreeDos, KerfmillOnDos, EachCaseOn(Backend::FreeDos, KerfmillCases().size()), CaseName);

// kerfmill's checks in the order of its steps; each is a call of CheckIo.
enum KerfmillCheck {
    UsageCheck,
    ReadTextCheck,
    OpenBootCheck,
    ReadBootCheck,
    CloseBootCheck,
    TargetTextCheck,
    OpenTargetCheck,
    ReadTargetCheck,
    WriteTextCheck,
    SeekCheck,
    WriteSectorCheck,
    CloseTargetCheck,
    KerfmillCheckCount
};

// Where each check's call of CheckIo returns to in KERFMILL.EXE, in the
// order of the code: the location a stop at that check reports.
std::vector<uint16_t> KerfmillCheckPlaces() {
    uint32_t checkIo = Symbol(KERFMILL_ELF, "_Z7CheckIov").Address;
    SymbolSpan run = Symbol(KERFMILL_ELF, "_Z8MergeRunv");
    std::vector<uint16_t> places;
    for (const Instruction& i : Disassemble(OBJDUMP_PROGRAM, RealModeRange(run.Address, run.Address + run.Size), KERFMILL_ELF))
        if (i.Mnemonic.rfind("call", 0) == 0 && JumpTarget(i) == checkIo) places.push_back(static_cast<uint16_t>(i.End()));
    return places;
}

// The check that a failing case stops at.
KerfmillCheck FailingCheck(const KerfmillCase& c) {
    std::string path = std::string(c.Text).substr(std::strlen("lorimast read "));
    bool target = path.find(' ') != std::string::npos;
    if (c.Status == ShortReadError) return target ? ReadTargetCheck : ReadBootCheck;
    return target ? OpenTargetCheck : OpenBootCheck;
}

class KerfmillChecksOnDos : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override { SKIP_WITHOUT(GetParam()); }
};

// Every failing case stops just after the call of CheckIo of its own step,
// and the code's calls come in the order of the steps.
TEST_P(KerfmillChecksOnDos, EachCheckHasItsOwnPlaceJustAfterTheCheck) {
    const KerfmillSession& session = RunKerfmillSession(GetParam());
    std::vector<uint16_t> places = KerfmillCheckPlaces();
    ASSERT_EQ(places.size(), static_cast<size_t>(KerfmillCheckCount));
    const std::vector<KerfmillCase>& cases = KerfmillCases();
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::optional<StopMessage>& stop = session.Results[i].Stop;
        if (!stop) continue;
        // The segment counts from the start of the load image, where the code
        // begins.
        EXPECT_EQ(stop->Segment, 0) << cases[i].Name;
        EXPECT_EQ(stop->Offset, places[FailingCheck(cases[i])]) << cases[i].Name;
    }
}

INSTANTIATE_TEST_SUITE_P(DosBox, KerfmillChecksOnDos, ::testing::Values(Backend::DosBox));
INSTANTIATE_TEST_SUITE_P(FreeDos, KerfmillChecksOnDos, ::testing::Values(Backend::FreeDos));

// ---- cachebench, the rate, the run-time stop ----

// The last line of a WATCH.COM run, after the watched program's own output.
struct Watched {
    std::string ProgramOutput;
    uint16_t BlockParagraphs = 0;
    uint16_t BlockOwner = 0;
    uint16_t Psp = 0;
    std::pair<uint16_t, uint16_t> DivideVectorBefore;
    std::pair<uint16_t, uint16_t> DivideVectorAfter;
    // Critical errors that reached the watcher's own INT 24h handler.
    uint16_t CriticalErrorsWhileRunning = 0;
    uint16_t CriticalErrorsAtEnd = 0;
    uint16_t LastCriticalAx = 0;
    uint16_t LastCriticalDi = 0;
};

// What a launcher prints after the launched program's own output: a line of
// `count` hexadecimal words, each followed by a space.
struct LauncherLine {
    std::string ProgramOutput;
    std::vector<uint16_t> Words;
};

std::optional<LauncherLine> ParseLauncherLine(const std::string& output, size_t count) {
    std::smatch found;
    const std::regex line("((?:[0-9A-F]{4} ){" + std::to_string(count) + "})\r\n$");
    if (!std::regex_search(output, found, line)) return std::nullopt;
    LauncherLine parsed{output.substr(0, found.position(0)), {}};
    std::string hex = found[1];
    for (size_t at = 0; at < hex.size(); at += 5)
        parsed.Words.push_back(static_cast<uint16_t>(std::stoul(hex.substr(at, 4), nullptr, 16)));
    return parsed;
}

std::optional<Watched> ParseWatch(const std::string& output) {
    std::optional<LauncherLine> line = ParseLauncherLine(output, 11);
    if (!line) return std::nullopt;
    const std::vector<uint16_t>& words = line->Words;
    return Watched{line->ProgramOutput,
                   words[0],
                   words[1],
                   words[2],
                   {words[3], words[4]},
                   {words[5], words[6]},
                   words[7],
                   words[8],
                   words[9],
                   words[10]};
}

// The last line of a LAUNCH.COM run, after the launched program's own
// output.
struct Launched {
    std::string ProgramOutput;
    uint16_t ReadWriteOpens = 0;
    uint16_t LowestHandle = 0;
};

std::optional<Launched> ParseLaunch(const std::string& output) {
    std::optional<LauncherLine> line = ParseLauncherLine(output, 2);
    if (!line) return std::nullopt;
    return Launched{line->ProgramOutput, line->Words[0], line->Words[1]};
}

// DOS text lines, and an unended last line as a line of its own.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines = PiecesEndedBy(text, "\r\n");
    size_t ended = text.rfind("\r\n");
    size_t rest = ended == std::string::npos ? 0 : ended + 2;
    if (rest != text.size()) lines.push_back(text.substr(rest));
    return lines;
}

// Screen lines as ScreenText gives them, one per '\n'.
std::vector<std::string> ScreenLines(const std::string& screen) { return PiecesEndedBy(screen, "\n"); }

bool ScreenIsBlank(const std::string& screen) { return screen.find_first_not_of('\n') == std::string::npos; }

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
    static const std::string banner = "Cache performance test\r\n";
    for (size_t at = memory.find(banner); at != std::string::npos; at = memory.find(banner, at + 1)) {
        size_t read = memory.find("\r\n\r\nRead test", at);
        if (read == std::string::npos || read > at + 128) continue;
        size_t dots = read + std::strlen("\r\n\r\nRead test");
        size_t end = memory.find_first_not_of('.', dots);
        if (end != std::string::npos && end - dots >= 1 && end - dots <= 8 && memory[end] == '\0') return true;
    }
    return false;
}

// cachebench as a user runs it, then cachebench, kerfmill, the divide fault
// and a program that raises INT 23h each under WATCH.COM, the rates,
// cachebench with standard output closed by LAUNCH.COM, cachebench and
// kerfmill under HIGHESP.COM, kerfmill under CRITERR.COM, and the device test
// of the standard handles: one session. FreeDOS adds what DOS itself raises:
// a keyboard break on the console and one with the output in a file, and a
// write-protected drive B:.
struct MachineSession {
    std::unique_ptr<DosMachine> Machine;
    int Report = 0, WatchedBench = 0, WatchedKerfmill = 0, WatchedFault = 0, WatchedBreak = 0, Rates = 0;
    int ClosedOutputBench = 0, HighEspBench = 0, HighEspKerfmill = 0, CriticalOpen = 0, Devices = 0;
    int ConsoleBreak = 0, FileBreak = 0, WriteProtected = 0;

    const FreeDosMachine& FreeDos() const { return dynamic_cast<const FreeDosMachine&>(*Machine); }
};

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

std::string InField(const std::string& item, size_t width) {
    return std::string(item.size() < width ? width - item.size() : 0, ' ') + item;
}

// A rate that some whole number of chunks per tick gives: (91 n + 2) div 5.
bool IsRateOfWholeChunks(int64_t rate) {
    int64_t chunks = rate * 5 / 91;
    for (int64_t n = chunks - 1; n <= chunks + 1; ++n)
        if (n >= 1 && (91 * n + 2) / 5 == rate) return true;
    return false;
}

// The whole report: banner, nine dots, nine lines of sizes and rates.
void ExpectReportLayout(const std::string& report) {
    ASSERT_GE(report.size(), 2u);
    ASSERT_EQ(report.substr(report.size() - 2), "\r\n") << "the last line is not ended";
    std::vector<std::string> lines = Lines(report);
    ASSERT_EQ(lines.size(), 4u + BlockSizeCount) << report;
    EXPECT_EQ(lines[0], "Cache performance test");
    EXPECT_FALSE(lines[1].empty());
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "Read test.........");
    for (int i = 0; i < BlockSizeCount; ++i) {
        const std::string& line = lines[4 + i];
        std::smatch found;
        ASSERT_TRUE(std::regex_match(line, found, std::regex(" *[0-9]+ KB : *([0-9]+) KB/s"))) << line;
        EXPECT_EQ(line, InField(std::to_string(BlockSizesKb[i]), 3) + " KB :" + InField(found[1], 7) + " KB/s");
        EXPECT_TRUE(IsRateOfWholeChunks(std::stoll(found[1]))) << line;
    }
}

class MachineOnDos : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override { SKIP_WITHOUT(GetParam()); }
    const MachineSession& Session() const { return RunMachineSession(GetParam()); }
    const DosMachine& Dos() const { return *Session().Machine; }
};

TEST_P(MachineOnDos, RedirectedReportHasTheExactLayout) {
    EXPECT_EQ(Dos().Status(Session().Report), 0) << Dos().Log();
    ExpectReportLayout(Dos().Output(Session().Report));
}

// A program that ran before may leave the upper half of ESP set, and DOS
// (DOSBox and FreeDOS alike) starts the next one by SP alone, so the upper
// half reaches the program as it was left: its 32-bit code must not depend
// on it.
TEST_P(MachineOnDos, ProgramsRunWithTheUpperHalfOfEspLeftSet) {
    EXPECT_EQ(Dos().Status(Session().HighEspBench), 0) << Dos().Log();
    ExpectReportLayout(Dos().Output(Session().HighEspBench));
    EXPECT_EQ(Dos().Status(Session().HighEspKerfmill), UsageStatus) << Dos().Log();
    EXPECT_EQ(Dos().Output(Session().HighEspKerfmill), UsageText);
}

// A critical error during a call is answered "fail", so the call fails at
// once and the stop reports 150 plus the error number (the low byte of DI).
// CRITERR.COM raises it as DOS would, so DOSBox shows it too; FreeDOS meets
// real ones (FreeDosOnly).
TEST_P(MachineOnDos, CriticalErrorFailsTheCallWith150PlusItsNumber) {
    constexpr int DriveNotReady = CriticalErrorBase + 2;
    EXPECT_EQ(Dos().Status(Session().CriticalOpen), DriveNotReady) << Dos().Log();
    std::vector<std::string> lines = Lines(Dos().Output(Session().CriticalOpen));
    ASSERT_EQ(lines.size(), 2u) << Dos().Output(Session().CriticalOpen);
    EXPECT_EQ(lines[1], "0003 ") << "the answer to INT 24h";
    std::optional<StopMessage> stop = ParseStop(lines[0] + "\r\n");
    ASSERT_TRUE(stop) << lines[0];
    EXPECT_EQ(stop->TextBefore, "lorimast read A.IMG");
    EXPECT_EQ(stop->Code, DriveNotReady);
    EXPECT_EQ(stop->Segment, 0);
    std::vector<uint16_t> places = KerfmillCheckPlaces();
    ASSERT_EQ(places.size(), static_cast<size_t>(KerfmillCheckCount));
    EXPECT_EQ(stop->Offset, places[OpenBootCheck]);
}

// Standard output in a file is no device, so its text is buffered; the
// console is one. The FreeDOS tests see the difference on the screen.
TEST_P(MachineOnDos, OnlyTheConsoleHandlesAreDevices) {
    EXPECT_EQ(Dos().Status(Session().Devices), 0) << Dos().Log();
    EXPECT_EQ(Dos().Output(Session().Devices), "101");
}

// The paragraphs of a program's PSP, code, data and 1 KB stack.
uint32_t ProgramParagraphs(const std::string& elfPath) {
    auto paragraphs = [](uint32_t bytes) { return (bytes + 15) / 16; };
    SectionSpan bss = Section(elfPath, ".bss");
    uint32_t pspParagraphs = 0x10;
    uint32_t code = paragraphs(Section(elfPath, ".text").Size);
    uint32_t data = paragraphs(bss.Address + bss.Size);  // from DS:0 to the end of .bss
    uint32_t stack = 1024 / 16;
    return pspParagraphs + code + data + stack;
}

// What the .EXE header asks of DOS: the load image, and past it a minimum
// and a maximum of extra paragraphs that are the same, so that DOS gives the
// program exactly its block (PSP, code, data, 1 KB stack) or does not start
// it. A minimum below the maximum would still get the block wherever
// conventional memory is free, as on the test machines, but start the
// program short of its stack where it is not.
TEST(DosExe, HeaderAsksForExactlyTheProgramsBlock) {
    const std::pair<const char*, const char*> programs[] = {{CACHEBEN_EXE, CACHEBEN_ELF},
                                                            {KERFMILL_EXE, KERFMILL_ELF}};
    for (const auto& [exePath, elfPath] : programs) {
        SCOPED_TRACE(exePath);
        std::vector<uint8_t> exe = ReadFile(exePath);
        ASSERT_GE(exe.size(), 0x1Cu);
        auto word = [&](size_t at) { return static_cast<uint32_t>(exe[at] | exe[at + 1] << 8); };
        ASSERT_EQ(word(0x00), 0x5A4Du);
        uint32_t lastPageBytes = word(0x02), fileBytes = word(0x04) * 512;
        if (lastPageBytes != 0) fileBytes -= 512 - lastPageBytes;
        EXPECT_EQ(fileBytes, exe.size());
        uint32_t imageBytes = fileBytes - word(0x08) * 16;
        EXPECT_EQ(imageBytes % 16, 0u);
        uint32_t minimum = word(0x0A), maximum = word(0x0C);
        EXPECT_EQ(minimum, maximum);
        EXPECT_EQ(0x10 + imageBytes / 16 + minimum, ProgramParagraphs(elfPath));
    }
}

// While it runs, a program holds one block: its PSP, code, data and a 1 KB
// stack, and nothing more.
TEST_P(MachineOnDos, CachebenchHoldsOnlyCodeDataAndAOneKilobyteStack) {
    EXPECT_EQ(Dos().Status(Session().WatchedBench), 0) << Dos().Log();
    std::optional<Watched> watched = ParseWatch(Dos().Output(Session().WatchedBench));
    ASSERT_TRUE(watched) << Dos().Output(Session().WatchedBench);
    EXPECT_EQ(watched->BlockParagraphs, ProgramParagraphs(CACHEBEN_ELF));
    EXPECT_EQ(watched->BlockOwner, watched->Psp);
}

TEST_P(MachineOnDos, KerfmillHoldsOnlyCodeDataAndAOneKilobyteStack) {
    EXPECT_EQ(Dos().Status(Session().WatchedKerfmill), UsageStatus) << Dos().Log();
    std::optional<Watched> watched = ParseWatch(Dos().Output(Session().WatchedKerfmill));
    ASSERT_TRUE(watched) << Dos().Output(Session().WatchedKerfmill);
    EXPECT_EQ(watched->ProgramOutput, UsageText);
    EXPECT_EQ(watched->BlockParagraphs, ProgramParagraphs(KERFMILL_ELF));
    EXPECT_EQ(watched->BlockOwner, watched->Psp);
}

TEST_P(MachineOnDos, CachebenchGivesTheDivideVectorBack) {
    std::optional<Watched> watched = ParseWatch(Dos().Output(Session().WatchedBench));
    ASSERT_TRUE(watched);
    EXPECT_EQ(watched->DivideVectorAfter, watched->DivideVectorBefore);
}

// The processor's divide fault (INT 00h) takes the run-time stop 200 at the
// faulting division, and the exit sequence gives the vector back.
TEST_P(MachineOnDos, DivideFaultStopsWith200AtTheDivision) {
    EXPECT_EQ(Dos().Status(Session().WatchedFault), DivideFaultError) << Dos().Log();
    std::optional<Watched> watched = ParseWatch(Dos().Output(Session().WatchedFault));
    ASSERT_TRUE(watched) << Dos().Output(Session().WatchedFault);
    std::optional<StopMessage> stop = ParseStop(watched->ProgramOutput);
    ASSERT_TRUE(stop) << watched->ProgramOutput;
    EXPECT_EQ(stop->Code, DivideFaultError);
    EXPECT_EQ(stop->TextBefore, "before");
    // The code starts the load image, at segment 0, as at address 0 of the
    // ELF image that the .EXE was taken from.
    uint32_t at = stop->Segment * 16u + stop->Offset;
    std::vector<Instruction> code = Disassemble(OBJDUMP_PROGRAM, RealModeRange(at, at + 8), DIVFAULT_ELF);
    ASSERT_FALSE(code.empty());
    EXPECT_EQ(code[0].Address, at);
    // A 32-bit division: of a 32-bit register, or of memory with the suffix.
    EXPECT_TRUE(std::regex_match(code[0].Text(), std::regex("div %e[a-z]+|divl .*"))) << code[0].Text();
    EXPECT_EQ(watched->DivideVectorAfter, watched->DivideVectorBefore);
}

// INT 23h ends the run through the exit sequence: the buffered text is
// written, the vectors are given back, and no message follows.
TEST_P(MachineOnDos, KeyboardBreakEndsWith255AndNoMessage) {
    EXPECT_EQ(Dos().Status(Session().WatchedBreak), KeyboardBreakStatus) << Dos().Log();
    std::optional<Watched> watched = ParseWatch(Dos().Output(Session().WatchedBreak));
    ASSERT_TRUE(watched) << Dos().Output(Session().WatchedBreak);
    EXPECT_EQ(watched->ProgramOutput, "before");
    EXPECT_EQ(watched->DivideVectorAfter, watched->DivideVectorBefore);
}

// The report's rate for the counts at the edges, on the machine's x87 and in
// software: the same printed value both ways, and the stop of each way for a
// count whose rate does not fit 32 bits.
TEST_P(MachineOnDos, RateIsTheSameOnTheCoprocessorAndInSoftware) {
    EXPECT_EQ(Dos().Status(Session().Rates), 0) << Dos().Log();
    std::vector<std::string> lines = Lines(Dos().Output(Session().Rates));
    ASSERT_EQ(lines.size(), 2u + RateCaseCount) << Dos().Output(Session().Rates);
    bool coprocessor = lines[0] == "coprocessor";
    // QEMU's x87 keeps a 64-bit significand, as a real one does.
    if (GetParam() == Backend::FreeDos) {
        EXPECT_TRUE(coprocessor) << lines[0];
    }
    for (int i = 0; i < RateCaseCount; ++i) {
        std::string rate = std::to_string(RateCases[i].Rate);
        EXPECT_EQ(lines[1 + i], std::to_string(RateCases[i].Chunks) + (coprocessor ? " " + rate : "") + " " + rate);
    }
    EXPECT_EQ(lines[1 + RateCaseCount],
              std::to_string(FirstOverflowingChunks) + (coprocessor ? " stop 207" : "") + " stop 205");
}

// cachebench started with standard output closed: its first text fails as
// a closed handle's write fails, and the run ends with that code.
TEST_P(MachineOnDos, CachebenchWithStandardOutputClosedEndsWith6) {
    EXPECT_EQ(Dos().Status(Session().ClosedOutputBench), InvalidHandle) << Dos().Log();
    std::optional<Launched> launched = ParseLaunch(Dos().Output(Session().ClosedOutputBench));
    ASSERT_TRUE(launched) << Dos().Output(Session().ClosedOutputBench);
    EXPECT_EQ(launched->ProgramOutput, "");
}

INSTANTIATE_TEST_SUITE_P(DosBox, MachineOnDos, ::testing::Values(Backend::DosBox));
INSTANTIATE_TEST_SUITE_P(FreeDos, MachineOnDos, ::testing::Values(Backend::FreeDos));

// ---- kerfmill started by a parent that closed some of handles 0-4 ----

class KerfmillUnderClosedHandles : public ::testing::TestWithParam<std::tuple<Backend, size_t>> {
  protected:
    void SetUp() override { SKIP_WITHOUT(std::get<0>(GetParam())); }
    const ClosedHandlesCase& Case() const { return ClosedHandlesCases()[std::get<1>(GetParam())]; }
    const KerfmillSession& Session() const { return RunKerfmillSession(std::get<0>(GetParam())); }
    int Run() const { return Session().ClosedHandlesRuns.at(std::get<1>(GetParam())); }
};

// With standard output closed, the first text fails with 6 before any file
// is opened; with other handles closed, the run is complete. Either way no
// image file is ever given one of handles 0-4, and neither image changes but
// by the merge.
TEST_P(KerfmillUnderClosedHandles, StopsAtTheFirstTextOrRunsWithNoFileOnALowHandle) {
    const ClosedHandlesCase& c = Case();
    const DosMachine& dos = *Session().Machine;
    std::string folder = dos.Folder() / c.Folder;
    ASSERT_EQ(dos.Status(Run()), c.Status) << dos.Log();
    std::optional<Launched> launched = ParseLaunch(dos.Output(Run()));
    ASSERT_TRUE(launched) << dos.Output(Run());
    EXPECT_EQ(ReadFile(folder + "BOOT.IMG"), BootImageBytes(ImagesOf(c).BootBytes));
    EXPECT_EQ(ReadFile(folder + "TARGET.IMG"), ExpectedTarget(ImagesOf(c)));
    if (c.Status != 0) {
        EXPECT_EQ(launched->ReadWriteOpens, 0);
        EXPECT_EQ(launched->ProgramOutput, "");
        return;
    }
    EXPECT_EQ(launched->ReadWriteOpens, 2);
    EXPECT_GE(launched->LowestHandle, FirstFileHandle);
    std::string path = InDosNotation(c.Folder);
    EXPECT_EQ(launched->ProgramOutput, "lorimast read " + path + "BOOT.IMG " + path + "TARGET.IMG write");
}

std::string ClosedHandlesCaseName(const ::testing::TestParamInfo<std::tuple<Backend, size_t>>& info) {
    return AsTestName(ClosedHandlesCases()[std::get<1>(info.param)].Name);
}

INSTANTIATE_TEST_SUITE_P(DosBox, KerfmillUnderClosedHandles, EachCaseOn(Backend::DosBox, ClosedHandlesCases().size()),
                         ClosedHandlesCaseName);
INSTANTIATE_TEST_SUITE_P(FreeDos, KerfmillUnderClosedHandles, EachCaseOn(Backend::FreeDos, ClosedHandlesCases().size()),
                         ClosedHandlesCaseName);

// ---- what only FreeDOS raises ----

class FreeDosOnly : public ::testing::Test {
  protected:
    void SetUp() override { SKIP_WITHOUT(Backend::FreeDos); }
    static const MachineSession& Session() { return RunMachineSession(Backend::FreeDos); }
    static const FreeDosMachine& Dos() { return Session().FreeDos(); }
};

// Ctrl-C typed while the dots run on the console: DOS acts on it at the next
// dot's call and echoes "^C"; the exit sequence writes that dot, still in
// the buffer; then the run ends with 255, with no report and no message.
TEST_F(FreeDosOnly, KeyboardBreakDuringTheDotsOnTheConsole) {
    EXPECT_EQ(Dos().Status(Session().ConsoleBreak), KeyboardBreakStatus) << Dos().Log();
    std::string screen = Dos().Screen(Session().ConsoleBreak);
    std::vector<std::string> lines = ScreenLines(screen);
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[0], "Cache performance test") << screen;
    EXPECT_EQ(lines[2], "");
    std::smatch found;
    ASSERT_TRUE(std::regex_match(lines[3], found, std::regex("Read test(\\.{1,8})\\^C"))) << screen;
    EXPECT_EQ(lines[4], ".") << screen;
    for (size_t i = 5; i < lines.size(); ++i) EXPECT_EQ(lines[i], "") << screen;
}

// Ctrl-C typed while the dots run with the output in a file and BREAK ON:
// the program makes no DOS call while it measures, so DOS acts on the break
// at its first call after, the write of the full 128-byte buffer, before
// anything of it is written. The exit sequence writes the buffer, and the
// file holds that text once: the banner, the dots and the start of the first
// report line, and nothing after it.
TEST_F(FreeDosOnly, KeyboardBreakWithTheOutputInAFile) {
    EXPECT_EQ(Dos().Status(Session().FileBreak), KeyboardBreakStatus) << Dos().Log();
    std::string report = Dos().Output(Session().Report);
    std::string broken = Dos().Output(Session().FileBreak);
    constexpr size_t BufferBytes = 128;
    ASSERT_GE(report.size(), BufferBytes);
    EXPECT_EQ(broken, report.substr(0, BufferBytes));
    // DOS's echo goes to the console, and nothing of the program's.
    std::vector<std::string> screen = ScreenLines(Dos().Screen(Session().FileBreak));
    EXPECT_EQ(screen[0], "^C") << Dos().Screen(Session().FileBreak);
    for (size_t i = 1; i < screen.size(); ++i) EXPECT_EQ(screen[i], "");
}

// On a write-protected drive, kerfmill reads both images and stops with 150
// (write-protected, critical error 0) at the check of its sector write,
// through its own INT 24h handler: DOS's abort/retry prompt never comes up
// and nothing reaches the screen. The target stays as it was.
//
// kerfmill leaves TARGET.IMG open at the stop, and DOS closes it when the
// process ends, after the program has given INT 24h back. FreeDOS then
// writes to the disk for the file it was asked to write, which meets the
// write protection once more: a critical error of DOS's own, which goes to
// the handler of whoever started the program. Under the shell, that is
// FreeCOM's prompt, which writes to the ended program's handles, already
// closed, so nothing shows, and the machine waits for a key. WATCH.COM's
// handler answers "fail" and counts it instead.
TEST_F(FreeDosOnly, WriteProtectedDriveStopsWith150AtTheSectorWrite) {
    EXPECT_EQ(Dos().Status(Session().WriteProtected), ::WriteProtected) << Dos().Log();
    std::optional<Watched> watched = ParseWatch(Dos().Output(Session().WriteProtected));
    ASSERT_TRUE(watched) << Dos().Output(Session().WriteProtected);
    std::optional<StopMessage> stop = ParseStop(watched->ProgramOutput);
    ASSERT_TRUE(stop) << watched->ProgramOutput;
    EXPECT_EQ(stop->TextBefore, "lorimast read B:\\BOOT.IMG B:\\TARGET.IMG write");
    EXPECT_EQ(stop->Code, ::WriteProtected);
    std::vector<uint16_t> places = KerfmillCheckPlaces();
    ASSERT_EQ(places.size(), static_cast<size_t>(KerfmillCheckCount));
    EXPECT_EQ(stop->Segment, 0);
    EXPECT_EQ(stop->Offset, places[WriteSectorCheck]);
    EXPECT_EQ(watched->CriticalErrorsWhileRunning, 0);
    EXPECT_EQ(watched->CriticalErrorsAtEnd, 1);
    constexpr uint16_t DriveB = 1, WriteProtectedError = 0;
    EXPECT_EQ(watched->LastCriticalAx & 0xFF, DriveB);
    EXPECT_EQ(watched->LastCriticalDi & 0xFF, WriteProtectedError);
    EXPECT_TRUE(ScreenIsBlank(Dos().Screen(Session().WriteProtected))) << Dos().Screen(Session().WriteProtected);
    EXPECT_EQ(ReadFile(Dos().DriveB() / "TARGET.IMG"), TargetImageBytes(1536));
    EXPECT_EQ(ReadFile(Dos().DriveB() / "BOOT.IMG"), BootImageBytes(600));
}

// A drive with no disk in it fails at the open of the boot image with 150
// plus DOS's critical-error number (FreeDOS reports general failure, 0Ch),
// again through kerfmill's own handler and with nothing on the screen.
TEST_F(FreeDosOnly, EmptyDriveStopsWith150PlusDosNumberAtTheOpen) {
    const KerfmillSession& session = RunKerfmillSession(Backend::FreeDos);
    const FreeDosMachine& dos = dynamic_cast<const FreeDosMachine&>(*session.Machine);
    EXPECT_EQ(dos.Status(session.EmptyDrive), GeneralFailure) << dos.Log();
    std::optional<Watched> watched = ParseWatch(dos.Output(session.EmptyDrive));
    ASSERT_TRUE(watched) << dos.Output(session.EmptyDrive);
    std::optional<StopMessage> stop = ParseStop(watched->ProgramOutput);
    ASSERT_TRUE(stop) << watched->ProgramOutput;
    EXPECT_EQ(stop->TextBefore, "lorimast read B:\\BOOT.IMG");
    EXPECT_EQ(stop->Code, GeneralFailure);
    std::vector<uint16_t> places = KerfmillCheckPlaces();
    ASSERT_EQ(places.size(), static_cast<size_t>(KerfmillCheckCount));
    EXPECT_EQ(stop->Offset, places[OpenBootCheck]);
    EXPECT_EQ(watched->CriticalErrorsWhileRunning, 0);
    EXPECT_EQ(watched->CriticalErrorsAtEnd, 0);
    EXPECT_TRUE(ScreenIsBlank(dos.Screen(session.EmptyDrive))) << dos.Screen(session.EmptyDrive);
}

// Both programs start and run on an 80486 and on QEMU's default processor:
// cachebench through a whole report, kerfmill to its usage text.
class FreeDosCpu : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override { SKIP_WITHOUT(Backend::FreeDos); }
};

TEST_P(FreeDosCpu, BothProgramsRun) {
    FreeDosMachine dos({.Cpu = GetParam()});
    dos.Install(CACHEBEN_EXE, "CACHEBEN.EXE");
    dos.Install(KERFMILL_EXE, "KERFMILL.EXE");
    int cachebench = dos.Add("", "CACHEBEN.EXE");
    int kerfmill = dos.Add("", "KERFMILL.EXE");
    dos.Run();
    EXPECT_EQ(dos.Status(cachebench), 0) << dos.Log();
    ExpectReportLayout(dos.Output(cachebench));
    EXPECT_EQ(dos.Status(kerfmill), UsageStatus);
    EXPECT_EQ(dos.Output(kerfmill), UsageText);
}

INSTANTIATE_TEST_SUITE_P(Processors, FreeDosCpu, ::testing::Values("", "486"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).empty() ? std::string("Default")
                                                                    : "Cpu" + std::string(info.param);
                         });

}  // namespace
