// What only FreeDOS raises: keyboard breaks that DOS itself reports, and
// critical errors of real drives.
#include <gtest/gtest.h>

#include <regex>

#include "cachebench_texts.h"
#include "codes.h"
#include "dos_test_support.h"
#include "kerfmill_cases.h"
#include "sessions.h"
#include "watch_line.h"

namespace {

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
    EXPECT_EQ(lines[0], BannerTitle) << screen;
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

// kerfmill on drive B: of the FreeDOS machine, where a real drive raises a
// critical error: DOS's abort/retry prompt never comes up, kerfmill's own
// handler fails the call, the stop reports 150 plus DOS's critical-error
// number at the check of the failed step, and nothing reaches the screen.
// WATCH.COM's handler sees nothing while kerfmill runs.
//
// On a write-protected drive kerfmill reads both images and stops at its
// sector write, and the target stays as it was. It leaves TARGET.IMG open at
// the stop, and DOS closes it when the process ends, once it has set INT
// 24h back to the parent's. FreeDOS then writes to the disk for the file it
// was asked to write, which meets the write protection once more: a
// critical error of DOS's own, which goes to the handler of whoever started
// the program. Under the shell, that is FreeCOM's prompt, which writes to
// the ended program's handles, already closed, so nothing shows, and the
// machine waits for a key. WATCH.COM's handler answers "fail" and counts it
// instead. A drive with no disk in it fails at the open of the boot image
// (FreeDOS reports general failure, 0Ch).
struct DriveBRun {
    const FreeDosMachine& Machine;
    int Run;
};

DriveBRun WriteProtectedDrive() {
    const MachineSession& session = RunMachineSession(Backend::FreeDos);
    return DriveBRun{session.FreeDos(), session.WriteProtected};
}

DriveBRun EmptyDrive() {
    const KerfmillSession& session = RunKerfmillSession(Backend::FreeDos);
    return DriveBRun{dynamic_cast<const FreeDosMachine&>(*session.Machine), session.EmptyDrive};
}

struct DriveBCase {
    const char* Name;
    DriveBRun (*Run)();
    uint16_t Code;
    const char* TextBefore;
    KerfmillCheck Check;
    uint16_t CriticalErrorsAtEnd;  // DOS's own, once kerfmill has ended
};

const DriveBCase DriveBCases[] = {
    {"write-protected drive", WriteProtectedDrive, ::WriteProtected, "lorimast read B:\\BOOT.IMG B:\\TARGET.IMG write",
     WriteSectorCheck, 1},
    {"empty drive", EmptyDrive, GeneralFailure, "lorimast read B:\\BOOT.IMG", OpenBootCheck, 0},
};

class KerfmillOnDriveB : public ::testing::TestWithParam<size_t> {
  protected:
    void SetUp() override { SKIP_WITHOUT(Backend::FreeDos); }
    const DriveBCase& Case() const { return DriveBCases[GetParam()]; }
};

TEST_P(KerfmillOnDriveB, StopsWith150PlusDosNumberThroughItsOwnHandler) {
    const DriveBCase& c = Case();
    DriveBRun run = c.Run();
    const FreeDosMachine& dos = run.Machine;
    EXPECT_EQ(dos.Status(run.Run), c.Code) << dos.Log();
    std::optional<Watched> watched = ParseWatch(dos.Output(run.Run));
    ASSERT_TRUE(watched) << dos.Output(run.Run);
    std::optional<StopMessage> stop = ParseStop(watched->ProgramOutput);
    ASSERT_TRUE(stop) << watched->ProgramOutput;
    EXPECT_EQ(stop->TextBefore, c.TextBefore);
    EXPECT_EQ(stop->Code, c.Code);
    std::vector<uint16_t> places = KerfmillCheckPlaces();
    ASSERT_EQ(places.size(), static_cast<size_t>(KerfmillCheckCount));
    EXPECT_EQ(stop->Segment, 0);
    EXPECT_EQ(stop->Offset, places[c.Check]);
    EXPECT_EQ(watched->CriticalErrorsWhileRunning, 0);
    EXPECT_EQ(watched->CriticalErrorsAtEnd, c.CriticalErrorsAtEnd);
    if (c.CriticalErrorsAtEnd != 0) {
        constexpr uint16_t DriveB = 1;
        EXPECT_EQ(watched->LastCriticalAx & 0xFF, DriveB);
        EXPECT_EQ(watched->LastCriticalDi & 0xFF, c.Code - CriticalErrorBase);
    }
    EXPECT_TRUE(ScreenIsBlank(dos.Screen(run.Run))) << dos.Screen(run.Run);
}

// The write-protected drive's images are the machine session's; the target
// is the one kerfmill would have written.
TEST_F(FreeDosOnly, WriteProtectedDriveKeepsBothImages) {
    EXPECT_EQ(ReadFile(Dos().DriveB() / "TARGET.IMG"), TargetImageBytes(1536));
    EXPECT_EQ(ReadFile(Dos().DriveB() / "BOOT.IMG"), BootImageBytes(600));
}

INSTANTIATE_TEST_SUITE_P(FreeDosOnly, KerfmillOnDriveB, ::testing::Range<size_t>(0, std::size(DriveBCases)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return AsTestName(DriveBCases[info.param].Name);
                         });

}  // namespace
