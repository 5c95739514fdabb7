// cachebench, the rates, the run-time stop and the programs' hold on DOS,
// on both DOS machines: one session each (sessions.h).
#include <gtest/gtest.h>

#include <regex>

#include "codes.h"
#include "critical_error_line.h"
#include "dos_test_support.h"
#include "kerfmill_cases.h"
#include "launch_line.h"
#include "machine_code.h"
#include "report_cases.h"
#include "sessions.h"
#include "watch_line.h"

namespace {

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
    std::optional<CriticalErrorRun> run = ParseCriticalErrorRun(Dos().Output(Session().CriticalOpen));
    ASSERT_TRUE(run) << Dos().Output(Session().CriticalOpen);
    constexpr uint16_t Fail = 3;
    EXPECT_EQ(run->Answer, Fail) << "the answer to INT 24h";
    std::optional<StopMessage> stop = ParseStop(run->ProgramOutput);
    ASSERT_TRUE(stop) << run->ProgramOutput;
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

// While it runs, a program holds one block: its PSP, code, data and a 1 KB
// stack, and nothing more. Each program runs under WATCH.COM in the machine
// session.
struct BlockCase {
    const char* Name;
    int MachineSession::*Run;
    const char* Elf;
    int Status;
    const char* Output;  // nullptr: any
};

const BlockCase BlockCases[] = {
    {"cachebench", &MachineSession::WatchedBench, CACHEBEN_ELF, 0, nullptr},
    {"kerfmill", &MachineSession::WatchedKerfmill, KERFMILL_ELF, UsageStatus, UsageText},
};

class ProgramBlockOnDos : public ::testing::TestWithParam<std::tuple<Backend, size_t>> {
  protected:
    void SetUp() override { SKIP_WITHOUT(std::get<0>(GetParam())); }
    const BlockCase& Case() const { return BlockCases[std::get<1>(GetParam())]; }
    const DosMachine& Dos() const { return *RunMachineSession(std::get<0>(GetParam())).Machine; }
    int Run() const { return RunMachineSession(std::get<0>(GetParam())).*Case().Run; }
};

TEST_P(ProgramBlockOnDos, HoldsOnlyCodeDataAndAOneKilobyteStack) {
    const BlockCase& c = Case();
    EXPECT_EQ(Dos().Status(Run()), c.Status) << Dos().Log();
    std::optional<Watched> watched = ParseWatch(Dos().Output(Run()));
    ASSERT_TRUE(watched) << Dos().Output(Run());
    if (c.Output != nullptr) {
        EXPECT_EQ(watched->ProgramOutput, c.Output);
    }
    EXPECT_EQ(watched->BlockParagraphs, ProgramParagraphs(OBJDUMP_PROGRAM, c.Elf));
    EXPECT_EQ(watched->BlockOwner, watched->Psp);
}

std::string BlockCaseName(const ::testing::TestParamInfo<std::tuple<Backend, size_t>>& info) {
    return BlockCases[std::get<1>(info.param)].Name;
}

INSTANTIATE_TEST_SUITE_P(DosBox, ProgramBlockOnDos, EachCaseOn(Backend::DosBox, std::size(BlockCases)), BlockCaseName);
INSTANTIATE_TEST_SUITE_P(FreeDos, ProgramBlockOnDos, EachCaseOn(Backend::FreeDos, std::size(BlockCases)),
                         BlockCaseName);

}  // namespace
