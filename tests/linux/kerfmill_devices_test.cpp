// kerfmill on paths and files other than plain images: a name longer than
// DOS's, a FIFO as target, another file put in a path's place after the
// look, and disks on loop devices.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "codes.h"
#include "kerfmill_program.h"
#include "stop_message.h"

namespace {

// A name longer than 79 characters is opened whole: the file whose name is
// its first 79 characters stays as it was.
TEST(KerfmillPaths, LongPathOpensTheFileItNames) {
    CaseFolder folder;
    std::string prefix(79, 'p');
    std::string longer = prefix + "-longer.img";
    WriteFile(folder / prefix, TargetImageBytes(512));
    WriteFile(folder / longer, TargetImageBytes(512));
    RunResult run = RunTool(folder.Options({"BOOT.IMG", longer}));
    folder.Check(run, {.Text = "lorimast read BOOT.IMG " + longer + " write"});
    EXPECT_EQ(ReadFile(folder / prefix), TargetImageBytes(512));
    EXPECT_EQ(ReadFile(folder / longer), MergedTarget(BootImageBytes(512), TargetImageBytes(512)));
}

// Everything the FIFO holds now, without waiting for more.
std::vector<uint8_t> ReadWhatTheFifoHolds(int fd) {
    std::vector<uint8_t> bytes;
    uint8_t buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    return bytes;
}

// A pipe cannot be positioned: with a FIFO as target the run stops at the
// seek with 25 and the merged sector never goes into it. The test holds the
// FIFO open, so what the program left unread stays there to be read back.
TEST(KerfmillFifo, FifoAsTargetStopsAtTheSeekWithNothingWritten) {
    CaseFolder folder;
    std::string fifo = folder / "FIFO";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    int held = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(held, 0);
    std::vector<uint8_t> fed = TargetImageBytes(600);
    ASSERT_EQ(write(held, fed.data(), fed.size()), 600);
    RunResult run = RunTool(folder.Options({"BOOT.IMG", "FIFO"}));
    std::vector<uint8_t> left = ReadWhatTheFifoHolds(held);
    close(held);

    folder.Check(run, {.Status = SeekError, .Text = "lorimast read BOOT.IMG FIFO write", .Message = true});
    EXPECT_EQ(left, std::vector<uint8_t>(fed.begin() + 512, fed.end()));
    std::optional<StopMessage> stop = ParseStop(run.Output);
    ASSERT_TRUE(stop) << run.Output;

    // The seek's own location: where a file whose seek fails stops, and not
    // where a file whose sector write fails stops. With the progress text in
    // a file, the sector write is the run's first write.
    if (!StraceInstalled()) GTEST_SKIP() << "no strace to fail a regular file's seek and write";
    auto stopWhenFailing = [&](const char* injection) {
        RunResult failed = RunTool(UnderStrace(folder.Options(), {"-e", injection}));
        std::optional<StopMessage> failedStop = ParseStop(failed.Output);
        EXPECT_TRUE(failedStop) << injection << ": " << failed.Output;
        EXPECT_EQ(ReadFile(folder / "TARGET.IMG"), TargetImageBytes(1024)) << injection;
        return failedStop ? LocationText(*failedStop) : std::string(injection);
    };
    EXPECT_EQ(LocationText(*stop), stopWhenFailing("inject=lseek:error=ESPIPE"));
    EXPECT_NE(LocationText(*stop), stopWhenFailing("inject=write:error=EIO:when=1"));
}

// The program on BOOT.IMG and TARGET.IMG under strace, which stops it right
// after its first look at TARGET.IMG (a SIGSTOP injected into that call,
// taken as it returns); once strace reports the stop, `swap` puts another
// file in the target's place and the program goes on.
RunResult RunSwappedAfterTheLook(const CaseFolder& folder, const std::function<void()>& swap) {
    std::string trace = folder / "strace.log";
    RunOptions options = UnderStrace(
        folder.Options(), {"-o", trace, "-P", "TARGET.IMG", "-e", "inject=newfstatat:signal=SIGSTOP:when=1"});
    options.WhileRunning = [&](pid_t tracer) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto stopped = [&] { return TextOfFile(trace).find("stopped by SIGSTOP") != std::string::npos; };
        while (!stopped() && std::chrono::steady_clock::now() < end) usleep(1000);
        ASSERT_TRUE(stopped()) << "the program did not stop after its look";
        std::string children =
            TextOfFile("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children");
        ASSERT_FALSE(children.empty()) << "no program under strace";
        pid_t program = static_cast<pid_t>(std::stol(children));
        swap();
        kill(program, SIGCONT);
    };
    return RunTool(options);
}

// What is opened is what was looked at. A FIFO put in the target's place
// after the look is never opened: the file looked at, now under another
// name, gets the sector.
TEST(KerfmillLook, FifoPutInTheTargetsPlaceAfterTheLookIsNotOpened) {
    if (!StraceInstalled()) GTEST_SKIP() << "no strace to stop the program after its look";
    CaseFolder folder;
    std::string target = folder / "TARGET.IMG";
    RunResult run = RunSwappedAfterTheLook(folder, [&] {
        rename(target.c_str(), (folder / "LOOKED.IMG").c_str());
        mkfifo(target.c_str(), 0644);
    });
    EXPECT_FALSE(run.TimedOut) << "the program waited on the FIFO";
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Output, CompleteText);
    EXPECT_EQ(ReadFile(folder / "LOOKED.IMG"), MergedTarget(BootImageBytes(512), TargetImageBytes(1024)));
}

// A file put in a FIFO's place after the look is not taken for the FIFO:
// here one that another program holds locked, which the run must not read
// past its lock, is refused at its open (32) and stays as it was.
TEST(KerfmillLook, LockedFilePutInAFifosPlaceAfterTheLookIsRefused) {
    if (!StraceInstalled()) GTEST_SKIP() << "no strace to stop the program after its look";
    CaseFolder folder;
    std::string target = folder / "TARGET.IMG";
    std::string locked = folder / "LOCKED.IMG";
    rename(target.c_str(), locked.c_str());
    ASSERT_EQ(mkfifo(target.c_str(), 0644), 0);
    BackgroundProcess holder({.Folder = folder.Folder().Path(), .InChild = [&] {
                                  struct flock range = {};
                                  range.l_type = F_WRLCK;
                                  range.l_whence = SEEK_SET;
                                  int fd = open(locked.c_str(), O_RDWR);
                                  if (fd < 0 || fcntl(fd, F_OFD_SETLK, &range) != 0) _exit(125);
                              }});
    ASSERT_TRUE(WaitUntilLocked(locked)) << "no lock on LOCKED.IMG within the bound";
    RunResult run = RunSwappedAfterTheLook(folder, [&] { rename(locked.c_str(), target.c_str()); });
    EXPECT_FALSE(run.TimedOut);
    EXPECT_EQ(run.Status, SharingViolation);
    std::optional<StopMessage> stop = ParseStop(run.Output);
    ASSERT_TRUE(stop) << run.Output;
    EXPECT_EQ(stop->TextBefore, "lorimast read BOOT.IMG TARGET.IMG");
    EXPECT_EQ(ReadFile(target), TargetImageBytes(1024));
}

// A command's standard output, its last line end taken off; "" when it fails.
std::string CommandOutput(const std::string& command) {
    RunResult run = RunCommand(command);
    if (run.Status != 0) return "";
    if (!run.Output.empty() && run.Output.back() == '\n') run.Output.pop_back();
    return run.Output;
}

bool Succeeds(const std::string& command) { return RunCommand(command + " >/dev/null").Status == 0; }

std::vector<uint8_t> FirstSector(const std::string& path) {
    std::vector<uint8_t> bytes = ReadFile(path);
    bytes.resize(std::min<size_t>(bytes.size(), 512));
    return bytes;
}

// Images on loop devices, for disks as the tool meets them; skipped where
// the machine gives no loop device or no mount. Whether one can be had is
// learnt by attaching one: any user may look for a free device, only root
// (or a member of the disk group) may attach it.
class KerfmillOnLoopDevices : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string trial = CommandOutput("losetup --show -f " + folder_ / "TARGET.IMG");
        if (trial.empty())
            GTEST_SKIP() << "no loop device could be attached (losetup --show -f fails): run as root, on a machine "
                            "with loop devices";
        Succeeds("losetup --detach " + trial);
    }
    // Undone in the reverse order: a mount before the device under it, a
    // device before the mount that holds its backing file.
    void TearDown() override {
        for (auto undo = undo_.rbegin(); undo != undo_.rend(); ++undo) Succeeds(*undo);
    }
    std::string Attach(const std::string& file, const std::string& options = "") {
        std::string device = CommandOutput("losetup " + options + " --find --show " + file);
        if (!device.empty()) undo_.push_back("losetup --detach " + device);
        return device;
    }
    bool Mount(const std::string& what, const std::string& where, const std::string& options) {
        std::filesystem::create_directories(where);
        if (!Succeeds("mount " + options + " " + what + " " + where)) return false;
        undo_.push_back("umount --lazy " + where);
        return true;
    }
    CaseFolder folder_;
    std::vector<std::string> undo_;
};

// A disk that refuses writes is DOS's write-protected disk: the run stops at
// the sector write and the disk keeps its sector.
TEST_F(KerfmillOnLoopDevices, ReadOnlyDeviceIsWriteProtected) {
    std::string device = Attach(folder_ / "TARGET.IMG", "--read-only");
    ASSERT_NE(device, "");
    RunResult run = RunTool(folder_.Options({"BOOT.IMG", device}));
    folder_.Check(run,
                  {.Status = WriteProtected, .Text = "lorimast read BOOT.IMG " + device + " write", .Message = true});
}

// The sector sits in the device's cache until the close flushes it; a
// backing store with no room left fails that flush, and so the close,
// instead of ending with 0.
TEST_F(KerfmillOnLoopDevices, FullBackingStoreFailsTheClose) {
    std::string store = folder_ / "store";
    if (!Mount("tmpfs", store, "-t tmpfs -o size=256k"))
        GTEST_SKIP() << "the machine allows no tmpfs mount for a small backing store";
    std::string image = store + "/disk.img";
    ASSERT_TRUE(Succeeds("truncate -s 1474560 " + image));
    Succeeds("dd if=/dev/zero of=" + store + "/fill bs=4k");
    std::string device = Attach(image);
    ASSERT_NE(device, "");
    RunResult run = RunTool(folder_.Options({"BOOT.IMG", device}));
    folder_.Check(run, {.Status = WriteFault, .Text = "lorimast read BOOT.IMG " + device + " write", .Message = true});

    // The stop is the close's own.
    RunResult closeFails =
        RunTool(UnderStrace(folder_.Options(), {"-P", folder_ / "TARGET.IMG", "-e", "inject=close:error=EIO"}));
    std::optional<StopMessage> stop = ParseStop(run.Output);
    std::optional<StopMessage> closeStop = ParseStop(closeFails.Output);
    ASSERT_TRUE(stop && closeStop) << run.Output << closeFails.Output;
    EXPECT_EQ(LocationText(*stop), LocationText(*closeStop));
}

// A mounted disk is in use: as target it is refused at its open, its first
// sector unchanged; as boot image it is only read, which a mounted disk
// allows.
TEST_F(KerfmillOnLoopDevices, MountedDeviceIsInUseAsTargetOnly) {
    std::string image = folder_ / "DISK.IMG";
    ASSERT_TRUE(Succeeds("truncate -s 1474560 " + image));
    if (!Succeeds("mke2fs -q -F " + image)) GTEST_SKIP() << "no mke2fs to make a file system to mount";
    std::vector<uint8_t> sector = FirstSector(image);
    std::string device = Attach(image);
    ASSERT_NE(device, "");
    if (!Mount(device, folder_ / "mounted", "")) GTEST_SKIP() << "the machine allows no ext2 mount of a loop device";

    RunResult asTarget = RunTool(folder_.Options({"BOOT.IMG", device}));
    folder_.Check(asTarget, {.Status = SharingViolation, .Text = "lorimast read BOOT.IMG " + device, .Message = true});
    EXPECT_EQ(FirstSector(image), sector);

    RunResult asBoot = RunTool(folder_.Options({device, "TARGET.IMG"}));
    EXPECT_EQ(asBoot.Status, 0);
    std::vector<uint8_t> boot = sector;
    boot.resize(512);
    EXPECT_EQ(ReadFile(folder_ / "TARGET.IMG"), MergedTarget(boot, TargetImageBytes(1024)));
}

}  // namespace
