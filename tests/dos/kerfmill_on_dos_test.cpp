// kerfmill's shared cases on both DOS machines, beside the Linux program's
// results for the same cases; the location of each stop; and kerfmill
// started by a parent that closed some of handles 0-4.
#include <gtest/gtest.h>

#include <cstring>

#include "codes.h"
#include "dos_test_support.h"
#include "launch_line.h"
#include "platform.h"
#include "sessions.h"

namespace {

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

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Backend, size_t>>& info) {
    return AsTestName(KerfmillCases()[std::get<1>(info.param)].Name);
}

INSTANTIATE_TEST_SUITE_P(DosBox, KerfmillOnDos, EachCaseOn(Backend::DosBox, KerfmillCases().size()), CaseName);
INSTANTIATE_TEST_SUITE_P(FreeDos, KerfmillOnDos, EachCaseOn(Backend::FreeDos, KerfmillCases().size()), CaseName);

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

}  // namespace
