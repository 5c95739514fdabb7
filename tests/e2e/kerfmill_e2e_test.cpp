// kerfmill as a user runs it, on real files in a folder of their own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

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

// Everything a descriptor holds now, without waiting for more.
std::vector<uint8_t> ReadWhatIsThere(int fd) {
    std::vector<uint8_t> bytes;
    uint8_t buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    return bytes;
}

std::string LocationText(const StopMessage& stop) {
    char location[10];
    snprintf(location, sizeof location, "%04X:%04X", stop.Segment, stop.Offset);
    return location;
}

// A pipe cannot be positioned: with a FIFO as target the run stops at the
// seek with 25 and the merged sector never goes into it. The test holds the
// FIFO open, so what the program left unread stays there to be read back.
TEST_F(KerfmillOnLinux, FifoAsTargetStopsAtTheSeekWithNothingWritten) {
    std::string fifo = folder_ / "FIFO";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(held, 0);
    std::vector<uint8_t> fed = TargetImageBytes(600);
    ASSERT_EQ(write(held, fed.data(), fed.size()), 600);
    RunResult run = Run({"BOOT.IMG", "FIFO"});
    std::vector<uint8_t> left = ReadWhatIsThere(held);
    close(held);

    EXPECT_EQ(run.Status, 25);
    EXPECT_EQ(left, std::vector<uint8_t>(fed.begin() + 512, fed.end()));
    std::optional<StopMessage> stop = ParseStop(run.Output);
    ASSERT_TRUE(stop) << run.Output;
    EXPECT_EQ(stop->TextBefore, "lorimast read BOOT.IMG FIFO write");

    // The seek's own location: where a file whose seek fails stops, and not
    // where a file whose sector write fails stops. With the progress text in
    // a file, the sector write is the run's first write.
    const char* strace = "/usr/bin/strace";
    if (access(strace, X_OK) != 0) GTEST_SKIP() << "no strace to fail a regular file's seek and write";
    auto stopWhenFailing = [&](const char* injection) {
        RunResult failed = RunTool({.Program = strace,
                                    .Arguments = {"-o", "/dev/null", "-e", injection, ProgramCopy(), "BOOT.IMG",
                                                  "TARGET.IMG"},
                                    .Folder = folder_.Path()});
        std::optional<StopMessage> failedStop = ParseStop(failed.Output);
        EXPECT_TRUE(failedStop) << injection << ": " << failed.Output;
        EXPECT_EQ(ReadFile(folder_ / "TARGET.IMG"), TargetImageBytes(1024)) << injection;
        return failedStop ? LocationText(*failedStop) : std::string(injection);
    };
    EXPECT_EQ(LocationText(*stop), stopWhenFailing("inject=lseek:error=ESPIPE"));
    EXPECT_NE(LocationText(*stop), stopWhenFailing("inject=write:error=EIO:when=1"));
}

}  // namespace
