// kerfmill as a user runs it, on real files in a folder of their own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>

#include "codes.h"
#include "platform.h"
#include "kerfmill_cases.h"
#include "files.h"
#include "process.h"
#include "stop_message.h"
#include "test_names.h"

namespace {

// Past this, a run is killed and its case reported as hung.
constexpr int CaseSeconds = 60;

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
    return LocationText(*stop);
}

TEST(KerfmillProgram, SharedCasesEndWithTheirStatusTextAndFiles) {
    std::map<std::string, std::string> locations;
    for (const KerfmillCase& c : KerfmillCases()) {
        TempFolder folder;
        LayOutCase(folder.Path(), c);
        if (NeedsUnprivilegedUser(c)) GiveToNobody(folder.Path());
        RunResult run = RunTool({.Program = ProgramCopy(), .Arguments = c.Arguments, .Folder = folder.Path(),
                                 .Unprivileged = NeedsUnprivilegedUser(c), .LimitSeconds = CaseSeconds});
        EXPECT_EQ(run.Status, c.Status) << c.Name;
        if (c.Status <= UsageStatus) {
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
        return RunTool({.Program = ProgramCopy(), .Arguments = arguments, .Folder = folder_.Path(), .Output = output,
                        .LimitSeconds = CaseSeconds});
    }
    TempFolder folder_;
};

// Text that cannot be shown stops the run before the next file is touched.
TEST_F(KerfmillOnLinux, FullOutputDeviceStopsBeforeAnyFile) {
    RunResult run = Run({"BOOT.IMG", "TARGET.IMG"}, OutputTo::DevFull);
    EXPECT_EQ(run.Status, ShortWriteError);
    EXPECT_EQ(ReadFile(folder_ / "TARGET.IMG"), TargetImageBytes(1024));
}

// A reader that went away fails the write instead of killing the run. The
// usage text is the run's only product, so losing it is an error; a run
// that stored its sector and lost only the final write-out of its text ends
// with 0, as on DOS.
TEST_F(KerfmillOnLinux, ClosedPipeEndsWithAStatusNotASignal) {
    RunResult usage = Run({"BOOT.IMG"}, OutputTo::ClosedPipe);
    EXPECT_EQ(usage.Signal, 0);
    EXPECT_EQ(usage.Status, ShortWriteError);
    RunResult run = Run({"BOOT.IMG", "TARGET.IMG"}, OutputTo::ClosedPipe);
    EXPECT_EQ(run.Signal, 0);
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(ReadFile(folder_ / "TARGET.IMG"), MergedTarget(BootImageBytes(512), TargetImageBytes(1024)));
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
    EXPECT_EQ(run.Status, PathNotFound);
    RunResult notDirectory = Run({"BOOT.IMG", "TARGET.IMG/x"});
    EXPECT_EQ(notDirectory.Status, PathNotFound);
}

TEST_F(KerfmillOnLinux, RunningProgramAsTargetIsAccessDenied) {
    RunResult run = Run({"BOOT.IMG", ProgramCopy()});
    EXPECT_EQ(run.Status, AccessDenied);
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

    EXPECT_EQ(run.Status, SeekError);
    EXPECT_EQ(left, std::vector<uint8_t>(fed.begin() + 512, fed.end()));
    std::optional<StopMessage> stop = ParseStop(run.Output);
    ASSERT_TRUE(stop) << run.Output;
    EXPECT_EQ(stop->TextBefore, "lorimast read BOOT.IMG FIFO write");

    // The seek's own location: where a file whose seek fails stops, and not
    // where a file whose sector write fails stops. With the progress text in
    // a file, the sector write is the run's first write.
    if (!StraceInstalled()) GTEST_SKIP() << "no strace to fail a regular file's seek and write";
    auto stopWhenFailing = [&](const char* injection) {
        RunResult failed = RunTool(UnderStrace(
            {.Program = ProgramCopy(), .Arguments = {"BOOT.IMG", "TARGET.IMG"}, .Folder = folder_.Path(),
             .LimitSeconds = CaseSeconds},
            {"-e", injection}));
        std::optional<StopMessage> failedStop = ParseStop(failed.Output);
        EXPECT_TRUE(failedStop) << injection << ": " << failed.Output;
        EXPECT_EQ(ReadFile(folder_ / "TARGET.IMG"), TargetImageBytes(1024)) << injection;
        return failedStop ? LocationText(*failedStop) : std::string(injection);
    };
    EXPECT_EQ(LocationText(*stop), stopWhenFailing("inject=lseek:error=ESPIPE"));
    EXPECT_NE(LocationText(*stop), stopWhenFailing("inject=write:error=EIO:when=1"));
}

// SIGFPE that the parent blocked is blocked again when the vectors are given
// back: sent while the stop's message waits on a full pipe, it stays
// pending, and the break that comes next ends the process as the parent's
// SIGINT does. The pipe holds one page and is filled so that the buffered
// text just fits, and the message's first character waits.
TEST_F(KerfmillOnLinux, BlockedSigfpeIsBlockedAgainOnceTheVectorsAreGivenBack) {
    WriteFile(folder_ / "BOOT.IMG", BootImageBytes(300));
    const std::string text = "lorimast read BOOT.IMG";
    RunOptions options{.Program = ProgramCopy(), .Arguments = {"BOOT.IMG", "TARGET.IMG"}, .Folder = folder_.Path(),
                       .LimitSeconds = CaseSeconds};
    options.InChild = [&] {
        sigset_t fault;
        sigemptyset(&fault);
        sigaddset(&fault, SIGFPE);
        sigprocmask(SIG_BLOCK, &fault, nullptr);
        int fds[2];
        if (pipe(fds) != 0 || fcntl(fds[1], F_SETPIPE_SZ, 4096) != 4096) _exit(125);
        std::string filling(4096 - text.size(), 'x');
        if (write(fds[1], filling.data(), filling.size()) != static_cast<ssize_t>(filling.size())) _exit(125);
        dup2(fds[1], 1);  // the read end stays open in the program, unread
    };
    options.WhileRunning = [&](pid_t pid) {
        ASSERT_TRUE(WaitUntilBlockedIn(pid, "pipe_write")) << "the stop's message did not wait";
        kill(pid, SIGFPE);
        kill(pid, SIGINT);
    };
    RunResult run = RunTool(options);
    EXPECT_FALSE(run.TimedOut);
    EXPECT_EQ(run.Signal, SIGINT);
    EXPECT_EQ(ReadFile(folder_ / "TARGET.IMG"), TargetImageBytes(1024));
}

// The program on BOOT.IMG and TARGET.IMG under strace, which stops it right
// after its first look at TARGET.IMG (a SIGSTOP injected into that call,
// taken as it returns); once strace reports the stop, `swap` puts another
// file in the target's place and the program goes on.
RunResult RunSwappedAfterTheLook(const std::string& folder, const std::function<void()>& swap) {
    std::string trace = folder + "/strace.log";
    RunOptions options = UnderStrace({.Program = ProgramCopy(), .Arguments = {"BOOT.IMG", "TARGET.IMG"},
                                      .Folder = folder, .LimitSeconds = CaseSeconds},
                                     {"-o", trace, "-P", "TARGET.IMG", "-e", "inject=newfstatat:signal=SIGSTOP:when=1"});
    options.WhileRunning = [&](pid_t tracer) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string log;
        while (log.find("stopped by SIGSTOP") == std::string::npos && std::chrono::steady_clock::now() < end) {
            usleep(1000);
            std::ifstream in(trace);
            log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        ASSERT_NE(log.find("stopped by SIGSTOP"), std::string::npos) << "the program did not stop after its look";
        std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children");
        pid_t program = 0;
        ASSERT_TRUE(children >> program) << "no program under strace";
        swap();
        kill(program, SIGCONT);
    };
    return RunTool(options);
}

// What is opened is what was looked at. A FIFO put in the target's place
// after the look is never opened: the file looked at, now under another
// name, gets the sector.
TEST_F(KerfmillOnLinux, FifoPutInTheTargetsPlaceAfterTheLookIsNotOpened) {
    if (!StraceInstalled()) GTEST_SKIP() << "no strace to stop the program after its look";
    std::string target = folder_ / "TARGET.IMG";
    RunResult run = RunSwappedAfterTheLook(folder_.Path(), [&] {
        rename(target.c_str(), (folder_ / "LOOKED.IMG").c_str());
        mkfifo(target.c_str(), 0644);
    });
    EXPECT_FALSE(run.TimedOut) << "the program waited on the FIFO";
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Output, CompleteText);
    EXPECT_EQ(ReadFile(folder_ / "LOOKED.IMG"), MergedTarget(BootImageBytes(512), TargetImageBytes(1024)));
}

// A file put in a FIFO's place after the look is not taken for the FIFO:
// here one that another program holds locked, which the run must not read
// past its lock, is refused at its open (32) and stays as it was.
TEST_F(KerfmillOnLinux, LockedFilePutInAFifosPlaceAfterTheLookIsRefused) {
    if (!StraceInstalled()) GTEST_SKIP() << "no strace to stop the program after its look";
    std::string target = folder_ / "TARGET.IMG";
    std::string locked = folder_ / "LOCKED.IMG";
    rename(target.c_str(), locked.c_str());
    ASSERT_EQ(mkfifo(target.c_str(), 0644), 0);
    BackgroundProcess holder({.Folder = folder_.Path(), .InChild = [&] {
                                  struct flock range = {};
                                  range.l_type = F_WRLCK;
                                  range.l_whence = SEEK_SET;
                                  int fd = open(locked.c_str(), O_RDWR);
                                  if (fd < 0 || fcntl(fd, F_OFD_SETLK, &range) != 0) _exit(125);
                              }});
    ASSERT_TRUE(WaitUntilLocked(locked)) << "no lock on LOCKED.IMG within the bound";
    RunResult run = RunSwappedAfterTheLook(folder_.Path(), [&] { rename(locked.c_str(), target.c_str()); });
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
class KerfmillOnLoopDevices : public KerfmillOnLinux {
  protected:
    void SetUp() override {
        KerfmillOnLinux::SetUp();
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
    std::string StopText(const RunResult& run) {
        std::optional<StopMessage> stop = ParseStop(run.Output);
        return stop ? stop->TextBefore : run.Output;
    }
    std::vector<std::string> undo_;
};

// A disk that refuses writes is DOS's write-protected disk: the run stops at
// the sector write and the disk keeps its sector.
TEST_F(KerfmillOnLoopDevices, ReadOnlyDeviceIsWriteProtected) {
    std::string device = Attach(folder_ / "TARGET.IMG", "--read-only");
    ASSERT_NE(device, "");
    RunResult run = Run({"BOOT.IMG", device});
    EXPECT_EQ(run.Status, WriteProtected);
    EXPECT_EQ(StopText(run), "lorimast read BOOT.IMG " + device + " write");
    EXPECT_EQ(ReadFile(folder_ / "TARGET.IMG"), TargetImageBytes(1024));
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
    RunResult run = Run({"BOOT.IMG", device});
    EXPECT_EQ(run.Status, WriteFault);
    EXPECT_EQ(StopText(run), "lorimast read BOOT.IMG " + device + " write");

    // The stop is the close's own.
    RunResult closeFails = RunTool(UnderStrace(
        {.Program = ProgramCopy(), .Arguments = {"BOOT.IMG", "TARGET.IMG"}, .Folder = folder_.Path(),
             .LimitSeconds = CaseSeconds},
        {"-P", folder_ / "TARGET.IMG", "-e", "inject=close:error=EIO"}));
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

    RunResult asTarget = Run({"BOOT.IMG", device});
    EXPECT_EQ(asTarget.Status, SharingViolation);
    EXPECT_EQ(StopText(asTarget), "lorimast read BOOT.IMG " + device);
    EXPECT_EQ(FirstSector(image), sector);

    RunResult asBoot = Run({device, "TARGET.IMG"});
    EXPECT_EQ(asBoot.Status, 0);
    std::vector<uint8_t> boot = sector;
    boot.resize(512);
    EXPECT_EQ(ReadFile(folder_ / "TARGET.IMG"), MergedTarget(boot, TargetImageBytes(1024)));
}

// What a run must give whatever is done to it: its status, its text and
// message, and how much of the merged sector reached the target (0, part or
// all); both images are checked byte for byte.
struct Outcome {
    int Status = 0;        // -1: a signal ended the run
    int EndSignal = 0;     // the signal that ended it
    std::string Text;      // standard output, up to any stop message
    bool Message = false;  // a stop message follows the text
    size_t MergedBytes = 0;
};

// A case's folder: BOOT.IMG and TARGET.IMG of the given sizes (NoFile: the
// case makes that name itself).
class CaseFolder {
  public:
    CaseFolder(int bootBytes = 512, int targetBytes = 1024) : bootBytes_(bootBytes), targetBytes_(targetBytes) {
        if (bootBytes != NoFile) WriteFile(folder_ / "BOOT.IMG", BootImageBytes(bootBytes));
        if (targetBytes != NoFile) WriteFile(folder_ / "TARGET.IMG", TargetImageBytes(targetBytes));
    }
    const TempFolder& Folder() const { return folder_; }
    std::string operator/(const std::string& name) const { return folder_ / name; }

    // The program on BOOT.IMG and TARGET.IMG, bounded so a hang names its case.
    RunOptions Options(std::vector<std::string> arguments = {"BOOT.IMG", "TARGET.IMG"}) const {
        return {.Program = ProgramCopy(), .Arguments = arguments, .Folder = folder_.Path(), .LimitSeconds = CaseSeconds};
    }

    void Check(const RunResult& run, const Outcome& o) const {
        EXPECT_FALSE(run.TimedOut) << "the run hung";
        EXPECT_EQ(run.Signal, o.EndSignal);
        EXPECT_EQ(run.Status, o.Status);
        if (o.Message) {
            std::optional<StopMessage> stop = ParseStop(run.Output);
            EXPECT_TRUE(stop) << run.Output;
            if (stop) {
                EXPECT_EQ(stop->Code, o.Status);
                EXPECT_EQ(stop->TextBefore, o.Text);
            }
        } else {
            EXPECT_EQ(run.Output, o.Text);
        }
        std::vector<uint8_t> boot = BootImageBytes(bootBytes_ == NoFile ? 512 : bootBytes_);
        if (bootBytes_ != NoFile) {
            EXPECT_EQ(ReadFile(folder_ / "BOOT.IMG"), boot) << "BOOT.IMG";
        }
        if (targetBytes_ != NoFile) {
            std::vector<uint8_t> expected = TargetImageBytes(targetBytes_);
            if (o.MergedBytes > 0) {
                std::vector<uint8_t> merged = MergedTarget(boot, expected);
                std::copy(merged.begin(), merged.begin() + o.MergedBytes, expected.begin());
            }
            EXPECT_EQ(ReadFile(folder_ / "TARGET.IMG"), expected) << "TARGET.IMG";
        }
    }

  private:
    TempFolder folder_;
    int bootBytes_;
    int targetBytes_;
};

const Outcome Complete{.Text = CompleteText, .MergedBytes = 512};

// A test name from a case name: letters and digits, the rest as "_".
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return AsTestName(info.param.Name);
}

void CloseHandles(std::initializer_list<int> handles) {
    for (int handle : handles) close(handle);
}

// Standard output open for reading only: a file, or the read end of a pipe.
void ReadOnlyOutput(bool pipeEnd) {
    int fds[2];
    if (pipeEnd) {
        if (pipe(fds) != 0) _exit(124);
    } else {
        fds[0] = open("BOOT.IMG", O_RDONLY);
    }
    dup2(fds[0], 1);
}

// "./" in front of a name until the argument is `length` long.
std::string Padded(const std::string& name, size_t length) {
    std::string padded = name;
    while (padded.size() + 2 <= length) padded = "./" + padded;
    return padded;
}

// What the parent does before the program starts: its handles, its limits.
struct ParentCase {
    const char* Name;
    std::function<void()> InChild;
    Outcome Ends;
    std::vector<std::string> Arguments = {"BOOT.IMG", "TARGET.IMG"};
    int BootBytes = 512;
    int TargetBytes = 1024;
    OutputTo Output = OutputTo::File;
};

class KerfmillParent : public ::testing::TestWithParam<ParentCase> {};

TEST_P(KerfmillParent, EndsAsTheCaseSays) {
    const ParentCase& c = GetParam();
    CaseFolder folder(c.BootBytes, c.TargetBytes);
    RunOptions options = folder.Options(c.Arguments);
    options.InChild = c.InChild;
    options.Output = c.Output;
    folder.Check(RunTool(options), c.Ends);
}

const std::string Boot46 = Padded("BOOT.IMG", 46);
const std::string Target56 = Padded("TARGET.IMG", 56);

INSTANTIATE_TEST_SUITE_P(Cases, KerfmillParent, ::testing::ValuesIn(std::vector<ParentCase>{
    // The first file opened must not become standard output: the first text
    // fails as an invalid handle before any file is touched.
    {.Name = "standard output closed, short target", .InChild = [] { CloseHandles({1}); },
     .Ends = {.Status = InvalidHandle}, .TargetBytes = 511},
    {.Name = "standard output closed, short boot image", .InChild = [] { CloseHandles({1}); },
     .Ends = {.Status = InvalidHandle}, .BootBytes = 300},
    {.Name = "standard output closed, text longer than the buffer", .InChild = [] { CloseHandles({1}); },
     .Ends = {.Status = InvalidHandle}, .Arguments = {Boot46, Target56}},
    {.Name = "handles 0-4 all closed", .InChild = [] { CloseHandles({0, 1, 2, 3, 4}); },
     .Ends = {.Status = InvalidHandle}},
    {.Name = "standard input closed", .InChild = [] { CloseHandles({0}); }, .Ends = Complete},
    {.Name = "handles 0 and 2-4 closed", .InChild = [] { CloseHandles({0, 2, 3, 4}); }, .Ends = Complete},
    {.Name = "no handle left for a file",
     .InChild = [] {
         CloseHandles({3, 4});
         Limit(RLIMIT_NOFILE, 4);
     },
     .Ends = {.Status = TooManyOpenFiles, .Text = "lorimast read BOOT.IMG", .Message = true}},
    // A standard output that cannot be written stops the run at the first
    // text, before any file is opened.
    {.Name = "standard output open for reading only", .InChild = [] { ReadOnlyOutput(false); },
     .Ends = {.Status = InvalidHandle}},
    {.Name = "standard output the read end of a pipe", .InChild = [] { ReadOnlyOutput(true); },
     .Ends = {.Status = InvalidHandle}},
    // The file-size limit fails the write instead of killing the run.
    {.Name = "file-size limit inside the sector", .InChild = [] { Limit(RLIMIT_FSIZE, 100); },
     .Ends = {.Status = ShortWriteError, .Text = CompleteText, .Message = true, .MergedBytes = 100}},
    {.Name = "file-size limit 0", .InChild = [] { Limit(RLIMIT_FSIZE, 0); },
     .Ends = {.Status = ShortWriteError, .Text = CompleteText, .Message = true}, .Output = OutputTo::Pipe},
    // The stop message on a non-blocking output that a slow reader drains
    // waits for room as the text does, and arrives whole.
    {.Name = "stop message on a slowly read non-blocking socket",
     .Ends = {.Status = ShortReadError, .Text = "lorimast read BOOT.IMG", .Message = true}, .BootBytes = 300,
     .Output = OutputTo::SlowSocket},
}), CaseName<ParentCase>);

// System calls made to fail (strace, run in the case's folder, so -P
// BOOT.IMG names the case's file).
struct InjectedCase {
    const char* Name;
    std::vector<std::string> Strace;
    Outcome Ends;
    std::function<void()> InChild;
    std::vector<std::string> Arguments = {"BOOT.IMG", "TARGET.IMG"};
};

class KerfmillInjected : public ::testing::TestWithParam<InjectedCase> {
  protected:
    void SetUp() override {
        if (!StraceInstalled()) GTEST_SKIP() << "no strace to make system calls fail";
    }
};

TEST_P(KerfmillInjected, EndsAsTheCaseSays) {
    const InjectedCase& c = GetParam();
    CaseFolder folder;
    RunOptions options = folder.Options(c.Arguments);
    options.InChild = c.InChild;
    folder.Check(RunTool(UnderStrace(options, c.Strace)), c.Ends);
}

INSTANTIATE_TEST_SUITE_P(Cases, KerfmillInjected, ::testing::ValuesIn(std::vector<InjectedCase>{
    {.Name = "standard output closed, no /dev/null to fill it",
     .Strace = {"-P", "/dev/null", "-e", "inject=openat:error=ENOENT"}, .Ends = {.Status = InvalidHandle},
     .InChild = [] { CloseHandles({1}); }},
    {.Name = "standard input closed, no /dev/null to fill it",
     .Strace = {"-P", "/dev/null", "-e", "inject=openat:error=ENOENT"}, .Ends = Complete,
     .InChild = [] { CloseHandles({0}); }},
    // Lock calls that fail for other reasons let the run go on: a file
    // system that cannot lock is a DOS without file sharing.
    {.Name = "lock probe cut short", .Strace = {"-P", "TARGET.IMG", "-e", "inject=flock:error=EINTR:when=1"},
     .Ends = Complete},
    {.Name = "file system that cannot lock",
     .Strace = {"-P", "BOOT.IMG", "-P", "TARGET.IMG", "-e", "inject=flock,fcntl:error=ENOLCK"}, .Ends = Complete},
    {.Name = "look at the target's kind cut short",
     .Strace = {"-P", "TARGET.IMG", "-e", "inject=newfstatat:error=EINTR:when=1"}, .Ends = Complete},
    {.Name = "look at the target's kind fails", .Strace = {"-P", "TARGET.IMG", "-e", "inject=newfstatat:error=EIO"},
     .Ends = {.Status = GeneralFailure, .Text = "lorimast read BOOT.IMG TARGET.IMG", .Message = true}},
    // Calls that another signal cuts short go again.
    {.Name = "read cut short", .Strace = {"-P", "BOOT.IMG", "-e", "inject=read:error=EINTR:when=1"},
     .Ends = Complete},
    {.Name = "open cut short", .Strace = {"-P", "TARGET.IMG", "-e", "inject=openat:error=EINTR:when=1"},
     .Ends = Complete},
    {.Name = "close cut short", .Strace = {"-P", "BOOT.IMG", "-e", "inject=close:error=EINTR"}, .Ends = Complete},
    {.Name = "sector write fails", .Strace = {"-P", "TARGET.IMG", "-e", "inject=write:error=EIO"},
     .Ends = {.Status = WriteFault, .Text = CompleteText, .Message = true}},
    // The close flushes the sector to the disk first; a regular file or a
    // disk whose flush fails, for whatever reason, fails the close.
    {.Name = "flush fails", .Strace = {"-P", "TARGET.IMG", "-e", "inject=fdatasync:error=EIO"},
     .Ends = {.Status = WriteFault, .Text = CompleteText, .Message = true, .MergedBytes = 512}},
    {.Name = "flush finds the disk full", .Strace = {"-P", "TARGET.IMG", "-e", "inject=fdatasync:error=ENOSPC"},
     .Ends = {.Status = ShortWriteError, .Text = CompleteText, .Message = true, .MergedBytes = 512}},
    {.Name = "flush over quota", .Strace = {"-P", "TARGET.IMG", "-e", "inject=fdatasync:error=EDQUOT"},
     .Ends = {.Status = ShortWriteError, .Text = CompleteText, .Message = true, .MergedBytes = 512}},
    {.Name = "flush finds the file system turned read-only",
     .Strace = {"-P", "TARGET.IMG", "-e", "inject=fdatasync:error=EROFS"},
     .Ends = {.Status = WriteProtected, .Text = CompleteText, .Message = true, .MergedBytes = 512}},
    {.Name = "flush refused as unsupported", .Strace = {"-P", "TARGET.IMG", "-e", "inject=fdatasync:error=EINVAL"},
     .Ends = {.Status = GeneralFailure, .Text = CompleteText, .Message = true, .MergedBytes = 512}},
    {.Name = "flush cut short", .Strace = {"-P", "TARGET.IMG", "-e", "inject=fdatasync:error=EINTR:when=1"},
     .Ends = Complete},
    // A written file whose kind cannot be looked at at its close (the
    // third look at the target: the held path, the opened file, the close)
    // is flushed, which reports what is wrong with it.
    {.Name = "flush fails where the kind cannot be looked at",
     .Strace = {"-P", "TARGET.IMG", "-e", "inject=newfstatat:error=EIO:when=3", "-e", "inject=fdatasync:error=EIO"},
     .Ends = {.Status = WriteFault, .Text = CompleteText, .Message = true, .MergedBytes = 512}},
    // Only what the tool wrote is flushed, and only what keeps it: the boot
    // image never, a character device (nothing to flush) not at all.
    {.Name = "boot image is never flushed", .Strace = {"-P", "BOOT.IMG", "-e", "inject=fdatasync:error=EIO"},
     .Ends = Complete},
    {.Name = "character device as target is not flushed",
     .Strace = {"-P", "/dev/zero", "-e", "inject=fdatasync:error=EIO"},
     .Ends = {.Text = "lorimast read BOOT.IMG /dev/zero write"}, .Arguments = {"BOOT.IMG", "/dev/zero"}},
}), CaseName<InjectedCase>);

// Runs through bash -c, KERFMILL standing for the program.
struct ShellCase {
    const char* Name;
    const char* Command;
    Outcome Ends;
    // Runs in a mount namespace of its own, where it may unmount /proc.
    bool OwnMounts = false;
    // Runs the program as nobody (setpriv), which needs root.
    bool AsNobody = false;
};

class KerfmillShell : public ::testing::TestWithParam<ShellCase> {};

TEST_P(KerfmillShell, EndsAsTheCaseSays) {
    const ShellCase& c = GetParam();
    if (c.OwnMounts && RunCommand("unshare --mount true").Status != 0)
        GTEST_SKIP() << "no mount namespace could be made (unshare --mount fails): run as root";
    if (c.AsNobody && geteuid() != 0) GTEST_SKIP() << "running the program as nobody needs root: run as root";
    CaseFolder folder;
    RunOptions options = folder.Options();
    std::string command = std::regex_replace(c.Command, std::regex("KERFMILL"), ProgramCopy());
    options.Program = c.OwnMounts ? "/usr/bin/unshare" : "/bin/bash";
    options.Arguments = {"-c", command};
    if (c.OwnMounts) options.Arguments.insert(options.Arguments.begin(), {"--mount", "/bin/bash"});
    folder.Check(RunTool(options), c.Ends);
}

INSTANTIATE_TEST_SUITE_P(Cases, KerfmillShell, ::testing::ValuesIn(std::vector<ShellCase>{
    // A pipe whose writers have gone is a file that ends there.
    {.Name = "process substitution shorter than a sector", .Command = "exec KERFMILL <(head -c 100 BOOT.IMG) TARGET.IMG",
     .Ends = {.Status = ShortReadError, .Text = "lorimast read /dev/fd/63", .Message = true}},
    {.Name = "empty process substitution", .Command = "exec KERFMILL <(true) TARGET.IMG",
     .Ends = {.Status = ShortReadError, .Text = "lorimast read /dev/fd/63", .Message = true}},
    {.Name = "drained process substitution", .Command = "exec 7< <(true); cat <&7 >/dev/null; exec KERFMILL /dev/fd/7 TARGET.IMG",
     .Ends = {.Status = ShortReadError, .Text = "lorimast read /dev/fd/7", .Message = true}},
    {.Name = "pipe shorter than a sector on standard input",
     .Command = "head -c 100 BOOT.IMG | exec KERFMILL /dev/stdin TARGET.IMG",
     .Ends = {.Status = ShortReadError, .Text = "lorimast read /dev/stdin", .Message = true}},
    {.Name = "boot image through a pipe on standard input", .Command = "cat BOOT.IMG | exec KERFMILL /dev/stdin TARGET.IMG",
     .Ends = {.Text = "lorimast read /dev/stdin TARGET.IMG write", .MergedBytes = 512}},
    // The caller's own lock, taken to serialise its runs, lets the tool in.
    {.Name = "target locked by the flock that runs the tool", .Command = "flock TARGET.IMG KERFMILL BOOT.IMG TARGET.IMG",
     .Ends = Complete},
    {.Name = "target locked by the calling script",
     .Command = "exec 9<>TARGET.IMG; flock 9; KERFMILL BOOT.IMG TARGET.IMG", .Ends = Complete},
    {.Name = "target locked by the calling script, descriptor not passed on",
     .Command = "exec 9<>TARGET.IMG; flock 9; KERFMILL BOOT.IMG TARGET.IMG 9<&-", .Ends = Complete},
    {.Name = "boot image locked by the calling script",
     .Command = "exec 9<>BOOT.IMG; flock 9; KERFMILL BOOT.IMG TARGET.IMG 9<&-", .Ends = Complete},
    // Without /proc the tool cannot tell whose lock it is, and keeps out;
    // a FIFO needs no /proc.
    {.Name = "caller's lock without /proc",
     .Command = "umount -l /proc && flock TARGET.IMG KERFMILL BOOT.IMG TARGET.IMG",
     .Ends = {.Status = SharingViolation, .Text = "lorimast read BOOT.IMG TARGET.IMG", .Message = true},
     .OwnMounts = true},
    {.Name = "FIFO boot image without /proc",
     .Command = "umount -l /proc && mkfifo FIFO && { timeout 20 sh -c 'cat BOOT.IMG > FIFO' & } && KERFMILL FIFO TARGET.IMG",
     .Ends = {.Text = "lorimast read FIFO TARGET.IMG write", .MergedBytes = 512}, .OwnMounts = true},
    // A lock is the caller's only when /proc shows a caller holding it now:
    // a refusal that /proc/locks does not list, or a /proc that numbers the
    // processes of another PID namespace, keeps the tool out.
    {.Name = "caller's lock with /proc/locks hidden",
     .Command = "mount --bind /dev/null /proc/locks && flock TARGET.IMG KERFMILL BOOT.IMG TARGET.IMG",
     .Ends = {.Status = SharingViolation, .Text = "lorimast read BOOT.IMG TARGET.IMG", .Message = true},
     .OwnMounts = true},
    {.Name = "another's lock seen from a PID namespace without its own /proc",
     .Command = "mkfifo LOCKED && exec unshare --pid --fork --mount-proc bash -c '"
                "flock TARGET.IMG sh -c \"echo > LOCKED; exec sleep 600\" & read < LOCKED; "
                "unshare --pid --fork bash -c \"KERFMILL BOOT.IMG TARGET.IMG; exit \\$?\"'",
     .Ends = {.Status = SharingViolation, .Text = "lorimast read BOOT.IMG TARGET.IMG", .Message = true},
     .OwnMounts = true},
    {.Name = "caller's two shared flocks", .Command = "exec 8<TARGET.IMG 9<TARGET.IMG; flock -s 8; flock -s 9; "
                                                       "KERFMILL BOOT.IMG TARGET.IMG 8<&- 9<&-",
     .Ends = Complete},
    // A process name may hold anything; the chain of callers goes on past it.
    {.Name = "caller's lock above a caller whose name holds a parenthesis",
     .Command = "cp /bin/bash './p) S 1 (' && flock TARGET.IMG './p) S 1 (' -c 'KERFMILL BOOT.IMG TARGET.IMG; exit $?'",
     .Ends = Complete},
    // The check for the caller's lock needs descriptors; without them the
    // run ends as one out of handles does.
    {.Name = "caller's lock with too few descriptors for the check",
     .Command = "flock TARGET.IMG prlimit --nofile=6 KERFMILL BOOT.IMG TARGET.IMG",
     .Ends = {.Status = TooManyOpenFiles, .Text = "lorimast read BOOT.IMG TARGET.IMG", .Message = true}},
    // Standard output or error on an image: refused at that image's open,
    // before either image is changed, and no text goes into it.
    {.Name = "standard output is the target", .Command = "KERFMILL BOOT.IMG TARGET.IMG 1<>TARGET.IMG",
     .Ends = {.Status = AccessDenied}},
    {.Name = "standard output is the boot image", .Command = "KERFMILL BOOT.IMG TARGET.IMG 1<>BOOT.IMG",
     .Ends = {.Status = AccessDenied}},
    {.Name = "standard error is the target", .Command = "KERFMILL BOOT.IMG TARGET.IMG 2<>TARGET.IMG",
     .Ends = {.Status = AccessDenied, .Text = "lorimast read BOOT.IMG TARGET.IMG", .Message = true}},
    {.Name = "missing file in the root folder", .Command = "KERFMILL /no-such-file TARGET.IMG",
     .Ends = {.Status = FileNotFound, .Text = "lorimast read /no-such-file", .Message = true}},
    // DOS opens a FIFO for reading and writing too.
    {.Name = "FIFO boot image the user may read but not write",
     .Command = "mkfifo -m 644 FIFO && setpriv --reuid=nobody --regid=nogroup --clear-groups KERFMILL FIFO TARGET.IMG",
     .Ends = {.Status = AccessDenied, .Text = "lorimast read FIFO", .Message = true}, .AsNobody = true},
}), CaseName<ShellCase>);

// Who takes a lock, and how.
enum class LockKind { FlockExclusive, FlockShared, RecordRead, RecordWrite, OfdRead, OfdWrite };

// Takes the lock on `path` in the calling process; returns the descriptor
// that holds it (closing it gives the lock up), -1 when it cannot.
int TakeLock(LockKind kind, const std::string& path, off_t start, off_t length) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    if (kind == LockKind::FlockExclusive || kind == LockKind::FlockShared)
        return flock(fd, (kind == LockKind::FlockShared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0 ? fd : -1;
    bool write = kind == LockKind::RecordWrite || kind == LockKind::OfdWrite;
    bool ofd = kind == LockKind::OfdRead || kind == LockKind::OfdWrite;
    struct flock range = {};
    range.l_type = static_cast<short>(write ? F_WRLCK : F_RDLCK);
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    return fcntl(fd, ofd ? F_OFD_SETLK : F_SETLK, &range) == 0 ? fd : -1;
}

constexpr const char* Qemu = "/usr/bin/qemu-system-i386";

const std::vector<std::string> QemuFloppy(const char* file) {
    return {"-S", "-nodefaults", "-display", "none", "-drive", std::string("file=") + file + ",if=floppy,format=raw"};
}

// A lock on one image, held for the length of the run by another program
// (a process of the test's that forks and locks, or QEMU) or by the test
// itself, which started the tool.
struct LockCase {
    const char* Name;
    LockKind Kind = LockKind::FlockExclusive;
    Outcome Ends;
    const char* Held = "TARGET.IMG";
    // A byte range (length 0: to the end), one byte above 100 as QEMU's.
    off_t Start = 200;
    off_t Length = 1;
    bool ByCaller = false;
    bool Qemu = false;
    int BootBytes = 512;
    int TargetBytes = 1024;
    // Besides the caller's lock, another program's of the same kind on
    // these bytes (AnotherStart -1: none).
    off_t AnotherStart = -1;
    off_t AnotherLength = 1;
    // The caller holds its lock through two descriptors of one open file
    // description.
    bool TwoDescriptors = false;
    // The caller hands its descriptor to a worker, which holds the lock
    // after the caller has closed its own.
    bool HandedOn = false;
    // The program runs where /proc is not mounted.
    bool WithoutProc = false;
    // The program runs under strace with these options.
    std::vector<std::string> Strace = {};
};

// For InChild: unmounts /proc in a mount namespace of the process's own.
void UnmountProc() {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        umount2("/proc", MNT_DETACH) != 0)
        _exit(125);
}

class KerfmillLocks : public ::testing::TestWithParam<LockCase> {};

TEST_P(KerfmillLocks, EndsAsTheCaseSays) {
    const LockCase& c = GetParam();
    if (c.Qemu && access(Qemu, X_OK) != 0) GTEST_SKIP() << "no " << Qemu;
    if (c.WithoutProc && geteuid() != 0) GTEST_SKIP() << "unmounting /proc needs root";
    if (!c.Strace.empty() && !StraceInstalled()) GTEST_SKIP() << "no strace to make system calls fail";
    CaseFolder folder(c.BootBytes, c.TargetBytes);
    std::string held = folder / c.Held;
    std::optional<BackgroundProcess> holder;
    std::optional<BackgroundProcess> worker;
    int callersLock = -1;
    int secondDescriptor = -1;
    if (!c.ByCaller || c.AnotherStart >= 0) {
        RunOptions options{.Folder = folder.Folder().Path()};
        if (c.Qemu) {
            options.Program = Qemu;
            options.Arguments = QemuFloppy(c.Held);
        } else {
            off_t start = c.ByCaller ? c.AnotherStart : c.Start;
            off_t length = c.ByCaller ? c.AnotherLength : c.Length;
            options.InChild = [&, start, length] {
                if (TakeLock(c.Kind, held, start, length) < 0) _exit(125);
            };
        }
        holder.emplace(options);
        ASSERT_TRUE(WaitUntilLocked(held)) << "no lock on " << c.Held << " within the bound";
    }
    if (c.ByCaller) {
        ASSERT_GE(callersLock = TakeLock(c.Kind, held, c.Start, c.Length), 0);
        if (c.TwoDescriptors) {
            ASSERT_GE(secondDescriptor = fcntl(callersLock, F_DUPFD_CLOEXEC, 0), 0);
        }
        if (c.HandedOn) {
            worker.emplace(RunOptions{.Folder = folder.Folder().Path()});
            close(callersLock);
            callersLock = -1;
        }
    }
    RunOptions options = folder.Options();
    if (c.WithoutProc) options.InChild = UnmountProc;
    RunResult run = RunTool(c.Strace.empty() ? options : UnderStrace(options, c.Strace));
    if (callersLock >= 0) close(callersLock);
    if (secondDescriptor >= 0) close(secondDescriptor);
    folder.Check(run, c.Ends);
}

const Outcome TargetInUse{.Status = SharingViolation, .Text = "lorimast read BOOT.IMG TARGET.IMG", .Message = true};
const Outcome BootInUse{.Status = SharingViolation, .Text = "lorimast read BOOT.IMG", .Message = true};

INSTANTIATE_TEST_SUITE_P(Cases, KerfmillLocks, ::testing::ValuesIn(std::vector<LockCase>{
    // Another program's lock: any lock on the target, a write lock on the
    // boot image stops the run at that file's open with 32.
    {.Name = "flock on the target", .Ends = TargetInUse},
    {.Name = "shared flock on the target", .Kind = LockKind::FlockShared, .Ends = TargetInUse},
    {.Name = "shared flock on the boot image", .Kind = LockKind::FlockShared, .Ends = Complete, .Held = "BOOT.IMG"},
    {.Name = "exclusive flock on the boot image", .Ends = BootInUse, .Held = "BOOT.IMG"},
    {.Name = "record read lock on the target", .Kind = LockKind::RecordRead, .Ends = TargetInUse},
    {.Name = "record write lock on the boot image", .Kind = LockKind::RecordWrite, .Ends = BootInUse,
     .Held = "BOOT.IMG"},
    {.Name = "open file description read lock on the target", .Kind = LockKind::OfdRead, .Ends = TargetInUse},
    {.Name = "open file description read lock on the boot image", .Kind = LockKind::OfdRead, .Ends = Complete,
     .Held = "BOOT.IMG"},
    {.Name = "open file description write lock on the boot image", .Kind = LockKind::OfdWrite, .Ends = BootInUse,
     .Held = "BOOT.IMG"},
    {.Name = "target is a running QEMU's floppy", .Ends = TargetInUse, .Qemu = true, .TargetBytes = 1474560},
    {.Name = "boot image is a running QEMU's floppy", .Ends = Complete, .Held = "BOOT.IMG", .Qemu = true,
     .BootBytes = 1474560},
    // Only the first sector counts for byte-range locks, as for DOS's region
    // locks: a whole-file lock or one on its last byte keeps the tool out,
    // one wholly past it does not.
    {.Name = "whole-file record lock on the target", .Kind = LockKind::RecordRead, .Ends = TargetInUse, .Start = 0,
     .Length = 0},
    {.Name = "record lock on the target's byte 511", .Kind = LockKind::OfdWrite, .Ends = TargetInUse, .Start = 511},
    {.Name = "record lock past the target's first sector", .Kind = LockKind::RecordWrite, .Ends = Complete,
     .Start = 512, .Length = 0},
    {.Name = "open file description lock past the boot image's first sector", .Kind = LockKind::OfdWrite,
     .Ends = Complete, .Held = "BOOT.IMG", .Start = 512},
    // The caller's own lock lets the tool in.
    {.Name = "caller's flock on the target", .Ends = Complete, .ByCaller = true},
    {.Name = "caller's record lock on the target", .Kind = LockKind::RecordWrite, .Ends = Complete, .Start = 0,
     .Length = 0, .ByCaller = true},
    {.Name = "caller's open file description lock on the target", .Kind = LockKind::OfdWrite, .Ends = Complete,
     .ByCaller = true},
    {.Name = "caller's record write lock on the boot image", .Kind = LockKind::RecordWrite, .Ends = Complete,
     .Held = "BOOT.IMG", .ByCaller = true},
    {.Name = "caller's record lock on bytes 0-1 beside another's from byte 512", .Kind = LockKind::RecordWrite,
     .Ends = Complete, .Start = 0, .Length = 2, .ByCaller = true, .AnotherStart = 512, .AnotherLength = 0},
    // A lock is the caller's only when /proc shows a caller holding it now.
    {.Name = "caller's record lock on bytes 0-1 beside another's from byte 512, without /proc",
     .Kind = LockKind::RecordWrite, .Ends = TargetInUse, .Start = 0, .Length = 2, .ByCaller = true,
     .AnotherStart = 512, .AnotherLength = 0, .WithoutProc = true},
    {.Name = "caller's flock handed on to a worker", .Ends = TargetInUse, .ByCaller = true, .HandedOn = true},
    {.Name = "caller's open file description lock through two descriptors beside another's alike",
     .Kind = LockKind::OfdRead, .Ends = TargetInUse, .ByCaller = true, .AnotherStart = 200, .TwoDescriptors = true},
    {.Name = "caller's open file description lock through two descriptors", .Kind = LockKind::OfdRead,
     .Ends = Complete, .ByCaller = true, .TwoDescriptors = true},
    {.Name = "caller's flock, /proc/locks unreadable", .Ends = TargetInUse, .ByCaller = true,
     .Strace = {"-P", "/proc/locks", "-e", "inject=read:error=EIO"}},
    {.Name = "another's flock, lock probe cut short once", .Ends = TargetInUse,
     .Strace = {"-P", "TARGET.IMG", "-e", "inject=flock:error=EINTR:when=1"}},
}), CaseName<LockCase>);

// What happens while the program waits: on a FIFO (for a writer, or for
// its bytes) or on a full pipe. Once the program sleeps in the wait
// channel WhenBlockedIn, it gets Signal (0: none), and then, when
// FeedBytes is not -1, that many bytes of the boot image go into the FIFO
// and the test's writer goes away. Before that, another program's
// `flock -n` with FlockWhileWaiting (options and file) must fail: the
// program holds its lock from the open to the close.
struct WaitCase {
    const char* Name;
    const char* WhenBlockedIn;
    Outcome Ends;
    const char* Fifo = nullptr;  // this image is a FIFO
    // The test opens the FIFO for writing before the run; else only once
    // the program waits for a writer.
    bool WriterFirst = true;
    int Signal = SIGINT;
    int FeedBytes = -1;
    std::function<void()> InChild;
    OutputTo Output = OutputTo::File;
    const char* FlockWhileWaiting = nullptr;
    int BootBytes = 512;
};

class KerfmillWaits : public ::testing::TestWithParam<WaitCase> {};

TEST_P(KerfmillWaits, EndsAsTheCaseSays) {
    const WaitCase& c = GetParam();
    bool fifoBoot = c.Fifo && std::string(c.Fifo) == "BOOT.IMG";
    bool fifoTarget = c.Fifo && std::string(c.Fifo) == "TARGET.IMG";
    CaseFolder folder(fifoBoot ? NoFile : c.BootBytes, fifoTarget ? NoFile : 1024);
    std::string fifo = c.Fifo ? folder / c.Fifo : "";
    if (c.Fifo) {
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    }
    int writer = -1;
    if (c.Fifo && c.WriterFirst) {
        ASSERT_GE(writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC), 0);
    }
    RunOptions options = folder.Options();
    options.InChild = c.InChild;
    options.Output = c.Output;
    options.WhileRunning = [&](pid_t pid) {
        ASSERT_TRUE(WaitUntilBlockedIn(pid, c.WhenBlockedIn)) << "the program did not wait in " << c.WhenBlockedIn;
        if (c.FlockWhileWaiting) {
            RunResult flock = RunCommand(std::string("cd ") + folder.Folder().Path() + " && flock -n " +
                                         c.FlockWhileWaiting + " true");
            EXPECT_EQ(flock.Status, 1) << "another program's flock " << c.FlockWhileWaiting << " got the lock";
        }
        if (c.Signal != 0) {
            kill(pid, c.Signal);
            ASSERT_TRUE(WaitUntilSignalTaken(pid, c.Signal)) << "signal " << c.Signal << " was not taken";
        }
        if (c.FeedBytes >= 0) {
            if (writer < 0) writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            std::vector<uint8_t> bytes = BootImageBytes(c.FeedBytes);
            EXPECT_EQ(write(writer, bytes.data(), bytes.size()), c.FeedBytes);
            close(writer);
            writer = -1;
        }
    };
    RunResult run = RunTool(options);
    if (writer >= 0) close(writer);
    folder.Check(run, c.Ends);
}

const Outcome BreakDuringBoot{.Status = KeyboardBreakStatus, .Text = "lorimast read BOOT.IMG"};
const Outcome BreakDuringTarget{.Status = KeyboardBreakStatus, .Text = "lorimast read BOOT.IMG TARGET.IMG"};

// The program's files land from descriptor 10 on.
void TakeDescriptorsBelowTen() {
    for (int fd = 3; fd < 10; ++fd) dup2(open("/dev/null", O_RDONLY), fd);
}

INSTANTIATE_TEST_SUITE_P(Cases, KerfmillWaits, ::testing::ValuesIn(std::vector<WaitCase>{
    // A break while a call blocks ends the run at once, no message, both
    // images as they were.
    {.Name = "break while reading a FIFO as boot image", .WhenBlockedIn = "pipe_read", .Ends = BreakDuringBoot,
     .Fifo = "BOOT.IMG"},
    {.Name = "break while reading a FIFO as target", .WhenBlockedIn = "pipe_read", .Ends = BreakDuringTarget,
     .Fifo = "TARGET.IMG"},
    {.Name = "break while a FIFO boot image waits for a writer", .WhenBlockedIn = "wait_for_partner",
     .Ends = BreakDuringBoot, .Fifo = "BOOT.IMG", .WriterFirst = false},
    {.Name = "break while a FIFO target waits for a writer", .WhenBlockedIn = "wait_for_partner",
     .Ends = BreakDuringTarget, .Fifo = "TARGET.IMG", .WriterFirst = false},
    // The sector is written; the text then waits on a pipe nobody reads,
    // and the break gives that write up instead of waiting for ever.
    {.Name = "break while the text waits on a full pipe", .WhenBlockedIn = "pipe_write",
     .Ends = {.Status = KeyboardBreakStatus, .MergedBytes = 512}, .Output = OutputTo::FullPipe},
    // The stop's text too: the break, acted on while the vector is still
    // the run's, gives the write up and ends the run with 255.
    {.Name = "break while a stop's text waits on a full pipe", .WhenBlockedIn = "pipe_write",
     .Ends = {.Status = KeyboardBreakStatus}, .Output = OutputTo::FullPipe, .BootBytes = 300},
    // A break blocked by the parent is let through for the run, as DOS lets
    // Ctrl-C end any wait.
    {.Name = "break blocked by the parent", .WhenBlockedIn = "pipe_read", .Ends = BreakDuringBoot, .Fifo = "BOOT.IMG",
     .InChild = [] {
         sigset_t breakSignal;
         sigemptyset(&breakSignal);
         sigaddset(&breakSignal, SIGINT);
         sigprocmask(SIG_BLOCK, &breakSignal, nullptr);
     }},
    {.Name = "break ignored by the parent stays ignored", .WhenBlockedIn = "pipe_read", .Ends = Complete,
     .Fifo = "BOOT.IMG", .FeedBytes = 512, .InChild = [] { signal(SIGINT, SIG_IGN); }},
    // A FIFO is read as cat reads it: the program waits for a writer that
    // starts after it, takes what it writes, and ends where it goes.
    {.Name = "FIFO boot image whose writer starts after the program", .WhenBlockedIn = "wait_for_partner",
     .Ends = Complete, .Fifo = "BOOT.IMG", .WriterFirst = false, .Signal = 0, .FeedBytes = 512},
    {.Name = "FIFO target whose writer starts after the program", .WhenBlockedIn = "wait_for_partner",
     .Ends = {.Status = SeekError, .Text = CompleteText, .Message = true}, .Fifo = "TARGET.IMG",
     .WriterFirst = false, .Signal = 0, .FeedBytes = 512},
    {.Name = "FIFO boot image whose late writer leaves after 100 bytes", .WhenBlockedIn = "wait_for_partner",
     .Ends = {.Status = ShortReadError, .Text = "lorimast read BOOT.IMG", .Message = true}, .Fifo = "BOOT.IMG",
     .WriterFirst = false, .Signal = 0, .FeedBytes = 100},
    {.Name = "FIFO boot image whose writer leaves after 100 bytes", .WhenBlockedIn = "pipe_read",
     .Ends = {.Status = ShortReadError, .Text = "lorimast read BOOT.IMG", .Message = true}, .Fifo = "BOOT.IMG",
     .Signal = 0, .FeedBytes = 100},
    {.Name = "FIFO target whose writer leaves after 100 bytes", .WhenBlockedIn = "pipe_read",
     .Ends = {.Status = ShortReadError, .Text = "lorimast read BOOT.IMG TARGET.IMG", .Message = true},
     .Fifo = "TARGET.IMG", .Signal = 0, .FeedBytes = 100},
    // The program holds its lock on a file it has open, here while it waits
    // for the file's bytes.
    {.Name = "boot image locked while it is read", .WhenBlockedIn = "pipe_read", .Ends = Complete,
     .Fifo = "BOOT.IMG", .Signal = 0, .FeedBytes = 512, .FlockWhileWaiting = "--exclusive BOOT.IMG"},
    {.Name = "target locked while it is read", .WhenBlockedIn = "pipe_read",
     .Ends = {.Status = SeekError, .Text = CompleteText, .Message = true}, .Fifo = "TARGET.IMG", .Signal = 0,
     .FeedBytes = 512, .FlockWhileWaiting = "--shared TARGET.IMG"},
    // A FIFO takes one descriptor, as a file does, whatever its number.
    {.Name = "FIFO boot image with one descriptor left", .WhenBlockedIn = "wait_for_partner", .Ends = Complete,
     .Fifo = "BOOT.IMG", .WriterFirst = false, .Signal = 0, .FeedBytes = 512,
     .InChild = [] { Limit(RLIMIT_NOFILE, FirstFileHandle + 1); }},
    {.Name = "FIFO boot image on a two-digit descriptor", .WhenBlockedIn = "pipe_read", .Ends = Complete,
     .Fifo = "BOOT.IMG", .Signal = 0, .FeedBytes = 512, .InChild = TakeDescriptorsBelowTen},
    // SIGFPE sent by another program is no divide fault of the tool's: it
    // does what the parent set up for it.
    {.Name = "SIGFPE from another program", .WhenBlockedIn = "pipe_read", .Ends = {.Status = -1, .EndSignal = SIGFPE},
     .Fifo = "BOOT.IMG", .Signal = SIGFPE},
    {.Name = "SIGFPE from another program, ignored by the parent", .WhenBlockedIn = "pipe_read", .Ends = Complete,
     .Fifo = "BOOT.IMG", .Signal = SIGFPE, .FeedBytes = 512, .InChild = [] {
         signal(SIGFPE, SIG_IGN);
         // A sanitised build's run-time would put its own handler in the
         // place of what the parent set up.
         setenv("ASAN_OPTIONS", "handle_sigfpe=0", 1);
     }},
    {.Name = "SIGFPE from another program, blocked by the parent", .WhenBlockedIn = "pipe_read", .Ends = Complete,
     .Fifo = "BOOT.IMG", .Signal = SIGFPE, .FeedBytes = 512, .InChild = [] {
         sigset_t fault;
         sigemptyset(&fault);
         sigaddset(&fault, SIGFPE);
         sigprocmask(SIG_BLOCK, &fault, nullptr);
     }},
}), CaseName<WaitCase>);

}  // namespace
