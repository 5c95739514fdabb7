// Both programs under LAUNCH.COM on FreeDOS, with BREAK ON: a keyboard break
// typed at one chosen DOS call of the program, for each kind of call it
// makes (a NUL fill of a closed handle at start, the device check, the
// divide vector's take-over, a read, a character of the stop message, the
// exit, the line that refuses an older processor), and a start with DOS's
// file table full. Whenever DOS acts on a break, it calls the program's INT 23h
// handler, never the parent's: one that reached the parent's would end the
// program with status 0, as if it had run to its end. A break before the
// exit sequence ends the run with 255; one after the exit sequence has
// written out the text keeps the status already decided.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "codes.h"
#include "dos_test_support.h"
#include "kerfmill_cases.h"
#include "launch_line.h"
#include "process.h"

namespace {

constexpr uint8_t OpenCall = 0x3D, DeviceInformationCall = 0x44, GetVectorCall = 0x35, ReadCall = 0x3F,
                  PutCharCall = 0x06, ExitCall = 0x4C, PrintLineCall = 0x09;

// KERFMILL.EXE as a processor older than the 80386 runs it (QEMU offers
// none): its first instruction jumps to the refusal.
constexpr const char* OldProcessorProgram = "OLDCPU.EXE";

std::string MakeOldProcessorProgram(const std::string& folder) {
    std::vector<uint8_t> exe = ReadFile(KERFMILL_EXE);
    uint32_t headerBytes = static_cast<uint32_t>(exe[8] | exe[9] << 8) * 16;
    uint32_t check = Symbol(KERFMILL_ELF, "ProcessorCheck").Address;
    uint32_t refusal = Symbol(KERFMILL_ELF, "ProcessorTooOld").Address;
    exe[headerBytes + check] = 0xEB;  // jmp short
    exe[headerBytes + check + 1] = static_cast<uint8_t>(refusal - (check + 2));
    std::string path = folder + "/" + OldProcessorProgram;
    WriteFile(path, exe);
    return path;
}

struct LaunchCase {
    const char* Name;
    const char* Program;
    const char* BootImage;  // the first argument's file name, in the case's folder; kerfmill only
    LaunchSetup Setup;
    int Status;
    // Standard output up to any stop message, with the case's folder as
    // @ in kerfmill's paths.
    std::string Text;
    // The program's own opens: those that opened an image, those that failed.
    uint16_t ImageOpens;
    uint16_t FailedOpens;
};

// Start-up queries handles 0-4 (44h) before the device check of standard
// output, the sixth 44h call.
const std::vector<LaunchCase>& LaunchCases() {
    static const std::vector<LaunchCase> cases = {
        {"kerfmill, Ctrl-C at the NUL fill of a closed standard output",
         "KERFMILL.EXE",
         "BOOT.IMG",
         {.Closed = "1", .Function = OpenCall, .Occurrence = 1},
         KeyboardBreakStatus,
         "",
         0,
         0},
        {"cachebench, Ctrl-Break at the NUL fill of a closed standard input",
         "CACHEBEN.EXE",
         nullptr,
         {.Closed = "0", .Key = BreakKey::CtrlBreak, .Function = OpenCall, .Occurrence = 1},
         KeyboardBreakStatus,
         "",
         0,
         0},
        {"kerfmill, Ctrl-Break at the device check",
         "KERFMILL.EXE",
         "BOOT.IMG",
         {.Key = BreakKey::CtrlBreak, .Function = DeviceInformationCall, .Occurrence = 6},
         KeyboardBreakStatus,
         "",
         0,
         0},
        {"cachebench, Ctrl-C at the device check",
         "CACHEBEN.EXE",
         nullptr,
         {.Function = DeviceInformationCall, .Occurrence = 6},
         KeyboardBreakStatus,
         "",
         0,
         0},
        // FreeDOS does not look for a break at 25h and 35h: the launcher
        // raises INT 23h there as DOS would.
        {"kerfmill, INT 23h at the divide vector's take-over",
         "KERFMILL.EXE",
         "BOOT.IMG",
         {.Key = BreakKey::RaisedInt23, .Function = GetVectorCall, .Occurrence = 1},
         KeyboardBreakStatus,
         "",
         0,
         0},
        {"kerfmill, Ctrl-C at the boot image's read",
         "KERFMILL.EXE",
         "BOOT.IMG",
         {.Function = ReadCall, .Occurrence = 1},
         KeyboardBreakStatus,
         "lorimast read @BOOT.IMG",
         1,
         0},
        {"kerfmill, Ctrl-C at a character of the stop message",
         "KERFMILL.EXE",
         "NOSUCH.IMG",
         {.Function = PutCharCall, .Occurrence = 5},
         FileNotFound,
         "lorimast read @NOSUCH.IMG",
         0,
         1},
        {"kerfmill, Ctrl-Break at the exit after a stop",
         "KERFMILL.EXE",
         "NOSUCH.IMG",
         {.Key = BreakKey::CtrlBreak, .Function = ExitCall, .Occurrence = 1},
         FileNotFound,
         "lorimast read @NOSUCH.IMG",
         0,
         1},
        // NUL cannot fill the closed standard output, so handle 1 stays one
        // that DOS does not know: a device, whose first text fails with 6
        // before kerfmill opens anything (as a file its text would wait in
        // the buffer, and the boot image's open would fail with 4).
        {"kerfmill with standard output closed and the file table full",
         "KERFMILL.EXE",
         "BOOT.IMG",
         {.Closed = "1", .FillFileTable = true},
         InvalidHandle,
         "",
         0,
         1},
        // The refusal of a processor older than the 80386 runs under a
        // break handler of its own: a break at its line ends with 255.
        {"kerfmill on an older processor, Ctrl-C at its line",
         OldProcessorProgram,
         nullptr,
         {.Function = PrintLineCall, .Occurrence = 1},
         KeyboardBreakStatus,
         "",
         0,
         0},
    };
    return cases;
}

// The name of the folder, LAUNCH1/ and on, that holds the launch of `index`.
std::string LaunchFolderName(size_t index) { return "LAUNCH" + std::to_string(index + 1) + "/"; }

std::string WithFolder(const std::string& text, size_t index) {
    std::string result = text;
    size_t at = result.find('@');
    if (at != std::string::npos) result.replace(at, 1, InDosNotation(LaunchFolderName(index)));
    return result;
}

struct LaunchSession {
    std::unique_ptr<FreeDosMachine> Machine;
    std::vector<int> Runs;
};

const LaunchSession& RunLaunchSession() {
    static LaunchSession session;
    if (session.Machine) return session;
    session.Machine = std::make_unique<FreeDosMachine>(FreeDosMachine::Options{});
    FreeDosMachine& dos = *session.Machine;
    dos.Install(KERFMILL_EXE, "KERFMILL.EXE");
    dos.Install(CACHEBEN_EXE, "CACHEBEN.EXE");
    dos.Install(LAUNCH_COM, "LAUNCH.COM");
    static TempFolder programs;
    dos.Install(MakeOldProcessorProgram(programs.Path()), OldProcessorProgram);
    // With BREAK ON, DOS looks for a break at every call, not only at the
    // console's.
    dos.AddCommand("BREAK ON");
    const std::vector<LaunchCase>& cases = LaunchCases();
    for (size_t i = 0; i < cases.size(); ++i) {
        const LaunchCase& c = cases[i];
        std::string command = "LAUNCH.COM " + SetupWord(c.Setup) + " " + c.Program;
        if (c.BootImage != nullptr) {
            std::string folder = dos.Folder() / LaunchFolderName(i);
            std::filesystem::create_directories(folder);
            LayOutCase(folder, KerfmillCase{.Name = c.Name});
            std::string path = InDosNotation(LaunchFolderName(i));
            command += " " + path + c.BootImage + " " + path + "TARGET.IMG";
        }
        session.Runs.push_back(dos.Add("", command));
    }
    dos.AddCommand("BREAK OFF");
    dos.Run();
    return session;
}

class LaunchOnFreeDos : public ::testing::TestWithParam<size_t> {
  protected:
    void SetUp() override { SKIP_WITHOUT(Backend::FreeDos); }
    const LaunchCase& Case() const { return LaunchCases()[GetParam()]; }
};

TEST_P(LaunchOnFreeDos, EndsWithItsOwnStatusAndLeavesTheImages) {
    const LaunchCase& c = Case();
    const LaunchSession& session = RunLaunchSession();
    const FreeDosMachine& dos = *session.Machine;
    int run = session.Runs[GetParam()];
    EXPECT_EQ(dos.Status(run), c.Status) << dos.Log();
    std::optional<Launched> launched = ParseLaunch(dos.Output(run));
    ASSERT_TRUE(launched) << dos.Output(run);
    EXPECT_EQ(launched->BreaksTyped, c.Setup.Occurrence != 0 ? 1 : 0) << "the call never came";
    EXPECT_EQ(launched->ReadWriteOpens, c.ImageOpens);
    EXPECT_EQ(launched->FailedOpens, c.FailedOpens);
    // A stop's message follows the text whole, unless standard output is
    // closed, where it goes nowhere.
    std::optional<StopMessage> stop = ParseStop(launched->ProgramOutput);
    bool messageShown = c.Status != KeyboardBreakStatus && std::strchr(c.Setup.Closed, '1') == nullptr;
    ASSERT_EQ(stop.has_value(), messageShown) << launched->ProgramOutput;
    EXPECT_EQ(messageShown ? stop->TextBefore : launched->ProgramOutput, WithFolder(c.Text, GetParam()));
    if (messageShown) {
        EXPECT_EQ(stop->Code, c.Status);
    }
    if (c.BootImage != nullptr) {
        std::string folder = dos.Folder() / LaunchFolderName(GetParam());
        EXPECT_EQ(ReadFile(folder + "TARGET.IMG"), TargetImageBytes(KerfmillCase{}.TargetBytes));
        EXPECT_EQ(ReadFile(folder + "BOOT.IMG"), BootImageBytes(KerfmillCase{}.BootBytes));
    }
}

INSTANTIATE_TEST_SUITE_P(FreeDos, LaunchOnFreeDos, ::testing::Range<size_t>(0, LaunchCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return AsTestName(LaunchCases()[info.param].Name);
                         });

}  // namespace
