// kerfmill as a user runs it, on real files in a folder of their own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <stdio.h>

#include <filesystem>
#include <map>

#include "kerfmill_cases.h"
#include "process.h"

namespace {

// A copy of the program where an unprivileged user can run it.
const std::string& ProgramCopy() {
    static TempFolder folder;
    static std::string path = [] {
        std::string copy = folder / "kerfmill";
        std::filesystem::copy_file(KERFMILL_PATH, copy);
        chmod(copy.c_str(), 0755);
        return copy;
    }();
    return path;
}

// The stop message's location, or "" when the run ended without one.
std::string StopLocation(const std::string& output, const KerfmillCase& c) {
    std::optional<StopMessage> stop = ParseStop(output);
    if (!stop) return "";
    EXPECT_EQ(stop->Code, c.Status) << c.Name;
    EXPECT_EQ(stop->TextBefore, c.Text) << c.Name;
    char location[10];
    snprintf(location, sizeof location, "%04X:%04X", stop->Segment, stop->Offset);
    return location;
}

TEST(KerfmillProgram, SharedCases) {
    std::map<std::string, std::string> locations;
    for (const KerfmillCase& c : KerfmillCases()) {
        TempFolder folder;
        LayOutCase(folder.Path(), c);
        if (NeedsUnprivilegedUser(c)) GiveToNobody(folder.Path());
        RunResult run = RunTool({.Program = ProgramCopy(), .Arguments = c.Arguments, .Folder = folder.Path(),
                                 .Unprivileged = NeedsUnprivilegedUser(c)});
        EXPECT_EQ(run.Status, c.Status) << c.Name;
        if (c.Status <= 1) {
            EXPECT_EQ(run.Output, c.Text) << c.Name;  // no line end after the text
        } else {
            locations[c.Name] = StopLocation(run.Output, c);
            EXPECT_NE(locations[c.Name], "") << c.Name << ": " << run.Output;
        }
        if (c.TargetBytes != NoFile) {
            EXPECT_EQ(ReadFile(folder / "TARGET.IMG"), ExpectedTarget(c)) << c.Name;
        }
        if (c.BootBytes != NoFile) {
            EXPECT_EQ(ReadFile(folder / "BOOT.IMG"), BootImageBytes(c.BootBytes)) << c.Name;
        }
    }
    // One location per failing check: the same check always, another check never.
    EXPECT_EQ(locations["missing boot image"], locations["missing directory"]);
    EXPECT_EQ(locations["missing boot image"], locations["read-only boot image"]);
    EXPECT_EQ(locations["missing target image"], locations["directory as target"]);
    std::vector<std::string> checks = {locations["missing boot image"], locations["short boot image"],
                                       locations["missing target image"], locations["short target image"]};
    std::sort(checks.begin(), checks.end());
    EXPECT_EQ(std::unique(checks.begin(), checks.end()), checks.end());
}

class KerfmillOnLinux : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile(folder_ / "BOOT.IMG", BootImageBytes(512));
        WriteFile(folder_ / "TARGET.IMG", TargetImageBytes(1024));
    }
    RunResult Run(std::vector<std::string> arguments, OutputTo output = OutputTo::File) {
        return RunTool({.Program = ProgramCopy(), .Arguments = arguments, .Folder = folder_.Path(), .Output = output});
    }
    TempFolder folder_;
};

// Text that cannot be shown stops the run before the next file is touched.
TEST_F(KerfmillOnLinux, FullOutputDeviceStopsBeforeAnyFile) {
    RunResult run = Run({"BOOT.IMG", "TARGET.IMG"}, OutputTo::DevFull);
    EXPECT_EQ(run.Status, 101);
    EXPECT_EQ(ReadFile(folder_ / "TARGET.IMG"), TargetImageBytes(1024));
}

TEST_F(KerfmillOnLinux, ClosedPipeEndsWithAnErrorNotASignal) {
    RunResult run = Run({"BOOT.IMG", "TARGET.IMG"}, OutputTo::ClosedPipe);
    EXPECT_EQ(run.Signal, 0);
    EXPECT_EQ(run.Status, 101);
}

// A name longer than 79 characters is opened whole: the file whose name is
// its first 79 characters stays as it was.
TEST_F(KerfmillOnLinux, LongPathOpensTheFileItNames) {
    std::string prefix(79, 'p');
    std::string longer = prefix + "-longer.img";
    WriteFile(folder_ / prefix, TargetImageBytes(512));
    WriteFile(folder_ / longer, TargetImageBytes(512));
    RunResult run = Run({"BOOT.IMG", longer});
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(ReadFile(folder_ / prefix), TargetImageBytes(512));
    EXPECT_EQ(ReadFile(folder_ / longer), MergedTarget(BootImageBytes(512), TargetImageBytes(512)));
}

TEST_F(KerfmillOnLinux, PathTheSystemCannotTakeFailsWithItsOwnCode) {
    RunResult run = Run({"BOOT.IMG", std::string(5000, 'x')});
    EXPECT_EQ(run.Status, 3);
    RunResult notDirectory = Run({"BOOT.IMG", "TARGET.IMG/x"});
    EXPECT_EQ(notDirectory.Status, 3);
}

TEST_F(KerfmillOnLinux, RunningProgramAsTargetIsAccessDenied) {
    RunResult run = Run({"BOOT.IMG", ProgramCopy()});
    EXPECT_EQ(run.Status, 5);
}

TEST_F(KerfmillOnLinux, ProgressTextGoesToAPipeWhole) {
    RunResult run = Run({"BOOT.IMG", "TARGET.IMG"}, OutputTo::Pipe);
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Output, CompleteText);
}

}  // namespace
