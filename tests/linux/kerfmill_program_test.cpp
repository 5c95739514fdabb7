// kerfmill as a user runs it, on real files in a folder of their own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>

#include "codes.h"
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
    return LocationText(*stop);
}

TEST(KerfmillProgram, SharedCasesEndWithTheirStatusTextAndFiles) {
    std::map<std::string, std::string> locations;
    for (const KerfmillCase& c : KerfmillCases()) {
        TempFolder folder;
        LayOutCase(folder.Path(), c);
        if (NeedsUnprivilegedUser(c)) GiveToNobody(folder.Path());
        RunResult run = RunTool({.Program = ProgramCopy(), .Arguments = c.Arguments, .Folder = folder.Path(),
                                 .Unprivileged = NeedsUnprivilegedUser(c)});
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
        return RunTool({.Program = ProgramCopy(), .Arguments = arguments, .Folder = folder_.Path(), .Output = output});
    }
    TempFolder folder_;
};

// Text that cannot be shown stops the run before the next file is touched.
TEST_F(KerfmillOnLinux, FullOutputDeviceStopsBeforeAnyFile) {
    RunResult run = Run({"BOOT.IMG", "TARGET.IMG"}, OutputTo::DevFull);
    EXPECT_EQ(run.Status, ShortWriteError);
    EXPECT_EQ(ReadFile(folder_ / "TARGET.IMG"), TargetImageBytes(1024));
}

TEST_F(KerfmillOnLinux, ClosedPipeEndsWithAnErrorNotASignal) {
    RunResult run = Run({"BOOT.IMG", "TARGET.IMG"}, OutputTo::ClosedPipe);
    EXPECT_EQ(run.Signal, 0);
    EXPECT_EQ(run.Status, ShortWriteError);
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
            {.Program = ProgramCopy(), .Arguments = {"BOOT.IMG", "TARGET.IMG"}, .Folder = folder_.Path()},
            {"-e", injection}));
        std::optional<StopMessage> failedStop = ParseStop(failed.Output);
        EXPECT_TRUE(failedStop) << injection << ": " << failed.Output;
        EXPECT_EQ(ReadFile(folder_ / "TARGET.IMG"), TargetImageBytes(1024)) << injection;
        return failedStop ? LocationText(*failedStop) : std::string(injection);
    };
    EXPECT_EQ(LocationText(*stop), stopWhenFailing("inject=lseek:error=ESPIPE"));
    EXPECT_NE(LocationText(*stop), stopWhenFailing("inject=write:error=EIO:when=1"));
}

// A command's standard output, its last line end taken off; "" when it fails.
std::string CommandOutput(const std::string& command) {
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return "";
    std::string text;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    if (pclose(pipe) != 0) return "";
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

bool Succeeds(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::vector<uint8_t> FirstSector(const std::string& path) {
    std::vector<uint8_t> bytes = ReadFile(path);
    bytes.resize(std::min<size_t>(bytes.size(), 512));
    return bytes;
}

// Images on loop devices, for disks as the tool meets them; skipped where
// the machine gives no loop device or no mount.
class KerfmillOnLoopDevices : public KerfmillOnLinux {
  protected:
    void SetUp() override {
        KerfmillOnLinux::SetUp();
        if (!Succeeds("losetup --find")) GTEST_SKIP() << "the machine gives no loop device (losetup --find fails)";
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
        {.Program = ProgramCopy(), .Arguments = {"BOOT.IMG", "TARGET.IMG"}, .Folder = folder_.Path()},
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

// What the parent or the system does to a run, and what the run must still
// give: its status, its text and message, and both images byte for byte.
struct HostileCase {
    const char* Name;
    std::vector<std::string> Arguments = {"BOOT.IMG", "TARGET.IMG"};
    // Run through bash -c instead, KERFMILL standing for the program.
    const char* Shell = nullptr;
    int BootBytes = 512;      // NoFile: not a file (a FIFO)
    int TargetBytes = 1024;   // NoFile: not a file (a FIFO)
    // This name is a FIFO that the test holds open for writing.
    const char* Fifo = nullptr;
    std::function<void()> InChild;
    // strace options that make system calls fail; the names BOOT.IMG and
    // TARGET.IMG in them stand for the case's files.
    std::vector<std::string> Strace;
    // Another program, run in the case's folder, that holds a lock on the
    // image Held for the length of the run.
    std::vector<std::string> Holder;
    const char* Held = "TARGET.IMG";
    OutputTo Output = OutputTo::File;
    // Once the program sleeps in this wait channel, it gets Signal (0: none)
    // and then, when FeedBytes is not -1, that many bytes of the boot image
    // go into the FIFO and the test's writer goes away.
    const char* WhenBlockedIn = nullptr;
    int Signal = SIGINT;
    int FeedBytes = -1;
    int Status = 0;        // -1: a signal ended the run
    int EndSignal = 0;     // the signal that ended it
    std::string Text;      // standard output, up to any stop message
    bool Message = false;  // a stop message follows the text
    // How much of the merged sector reached the target: 0, part or all.
    size_t MergedBytes = 0;
};

void CloseHandles(std::initializer_list<int> handles) {
    for (int handle : handles) close(handle);
}

// "./" in front of a name until the argument is `length` long.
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

// Locks of the record and open-file-description kinds, from a helper
// process: KIND (posix-read, posix-write, ofd-read, ofd-write) on one byte
// above 100, as QEMU locks the images it has open.
std::vector<std::string> RecordLock(const char* kind, const char* file) {
    return {"/usr/bin/python3", "-c",
            "import fcntl, struct, sys, time\n"
            "kind, path = sys.argv[1:]\n"
            "f = open(path, 'r+b')\n"
            "lock = struct.pack('hhqqi4x', fcntl.F_WRLCK if kind.endswith('write') else fcntl.F_RDLCK, 0, 200, 1, 0)\n"
            "fcntl.fcntl(f, fcntl.F_OFD_SETLK if kind.startswith('ofd') else fcntl.F_SETLK, lock)\n"
            "time.sleep(1000)\n",
            kind, file};
}

// flock(1) holding the lock itself while a command sleeps.
std::vector<std::string> FlockHolder(const char* mode, const char* file) {
    return {"/usr/bin/flock", "--close", mode, file, "sleep", "1000"};
}

std::string Padded(const std::string& name, size_t length) {
    std::string padded = name;
    while (padded.size() + 2 <= length) padded = "./" + padded;
    return padded;
}

const std::vector<HostileCase>& HostileCases() {
    static const std::string boot46 = Padded("BOOT.IMG", 46);
    static const std::string target56 = Padded("TARGET.IMG", 56);
    static const std::vector<HostileCase> cases = {
        // The first file opened must not become standard output: the first
        // text fails as an invalid handle before any file is touched.
        {.Name = "standard output closed, short target", .TargetBytes = 511,
         .InChild = [] { CloseHandles({1}); }, .Status = InvalidHandle},
        {.Name = "standard output closed, short boot image", .BootBytes = 300,
         .InChild = [] { CloseHandles({1}); }, .Status = InvalidHandle},
        {.Name = "standard output closed, text longer than the buffer", .Arguments = {boot46, target56},
         .InChild = [] { CloseHandles({1}); }, .Status = InvalidHandle},
        {.Name = "handles 0-4 all closed", .InChild = [] { CloseHandles({0, 1, 2, 3, 4}); }, .Status = InvalidHandle},
        {.Name = "standard output closed, no /dev/null to fill it",
         .InChild = [] { CloseHandles({1}); },
         .Strace = {"-P", "/dev/null", "-e", "inject=openat:error=ENOENT"}, .Status = InvalidHandle},
        {.Name = "standard input closed", .InChild = [] { CloseHandles({0}); }, .Text = CompleteText,
         .MergedBytes = 512},
        {.Name = "handles 0 and 2-4 closed", .InChild = [] { CloseHandles({0, 2, 3, 4}); }, .Text = CompleteText,
         .MergedBytes = 512},
        {.Name = "standard input closed, no /dev/null to fill it",
         .InChild = [] { CloseHandles({0}); },
         .Strace = {"-P", "/dev/null", "-e", "inject=openat:error=ENOENT"}, .Text = CompleteText,
         .MergedBytes = 512},
        {.Name = "no handle left for a file", .InChild = [] {
             CloseHandles({3, 4});
             Limit(RLIMIT_NOFILE, 4);
         },
         .Status = TooManyOpenFiles, .Text = "lorimast read BOOT.IMG", .Message = true},
        // A break while a call blocks ends the run at once, no message, the
        // target as it was.
        {.Name = "break while reading a FIFO as boot image", .BootBytes = NoFile, .Fifo = "BOOT.IMG",
         .WhenBlockedIn = "pipe_read", .Status = KeyboardBreakStatus, .Text = "lorimast read BOOT.IMG"},
        {.Name = "break while reading a FIFO as target", .TargetBytes = NoFile, .Fifo = "TARGET.IMG",
         .WhenBlockedIn = "pipe_read", .Status = KeyboardBreakStatus, .Text = "lorimast read BOOT.IMG TARGET.IMG"},
        // The sector is written; the text then waits on a pipe nobody reads,
        // and the break gives that write up instead of waiting for ever.
        {.Name = "break while the text waits on a full pipe", .Output = OutputTo::FullPipe,
         .WhenBlockedIn = "pipe_write", .Status = KeyboardBreakStatus, .MergedBytes = 512},
        {.Name = "break ignored by the parent stays ignored", .BootBytes = NoFile, .Fifo = "BOOT.IMG",
         .InChild = [] { signal(SIGINT, SIG_IGN); }, .WhenBlockedIn = "pipe_read", .FeedBytes = 512,
         .Text = CompleteText, .MergedBytes = 512},
        // A FIFO or pipe whose writers have gone is a file that ends there.
        {.Name = "FIFO boot image whose writer leaves after 100 bytes", .BootBytes = NoFile, .Fifo = "BOOT.IMG",
         .WhenBlockedIn = "pipe_read", .Signal = 0, .FeedBytes = 100, .Status = ShortReadError,
         .Text = "lorimast read BOOT.IMG", .Message = true},
        {.Name = "FIFO target whose writer leaves after 100 bytes", .TargetBytes = NoFile, .Fifo = "TARGET.IMG",
         .WhenBlockedIn = "pipe_read", .Signal = 0, .FeedBytes = 100, .Status = ShortReadError,
         .Text = "lorimast read BOOT.IMG TARGET.IMG", .Message = true},
        {.Name = "process substitution shorter than a sector", .Shell = "exec KERFMILL <(head -c 100 BOOT.IMG) TARGET.IMG",
         .Status = ShortReadError, .Text = "lorimast read /dev/fd/63", .Message = true},
        {.Name = "empty process substitution", .Shell = "exec KERFMILL <(true) TARGET.IMG", .Status = ShortReadError,
         .Text = "lorimast read /dev/fd/63", .Message = true},
        {.Name = "pipe shorter than a sector on standard input",
         .Shell = "head -c 100 BOOT.IMG | exec KERFMILL /dev/stdin TARGET.IMG", .Status = ShortReadError,
         .Text = "lorimast read /dev/stdin", .Message = true},
        {.Name = "boot image through a pipe on standard input", .Shell = "cat BOOT.IMG | exec KERFMILL /dev/stdin TARGET.IMG",
         .Text = "lorimast read /dev/stdin TARGET.IMG write", .MergedBytes = 512},
        // SIGFPE sent by another program is no divide fault of the tool's.
        {.Name = "SIGFPE from another program", .BootBytes = NoFile, .Fifo = "BOOT.IMG", .WhenBlockedIn = "pipe_read",
         .Signal = SIGFPE, .Status = -1, .EndSignal = SIGFPE},
        // A standard output that cannot be written stops the run at the first
        // text, before any file is opened.
        {.Name = "standard output open for reading only", .InChild = [] { ReadOnlyOutput(false); },
         .Status = InvalidHandle},
        {.Name = "standard output the read end of a pipe", .InChild = [] { ReadOnlyOutput(true); },
         .Status = InvalidHandle},
        // Another program's lock: any lock on the target, a write lock on the
        // boot image stops the run at that file's open with 32.
        {.Name = "flock on the target", .Holder = FlockHolder("--exclusive", "TARGET.IMG"), .Status = SharingViolation,
         .Text = "lorimast read BOOT.IMG TARGET.IMG", .Message = true},
        {.Name = "shared flock on the target", .Holder = FlockHolder("--shared", "TARGET.IMG"),
         .Status = SharingViolation,
         .Text = "lorimast read BOOT.IMG TARGET.IMG", .Message = true},
        {.Name = "shared flock on the boot image", .Holder = FlockHolder("--shared", "BOOT.IMG"), .Held = "BOOT.IMG",
         .Text = CompleteText, .MergedBytes = 512},
        {.Name = "exclusive flock on the boot image", .Holder = FlockHolder("--exclusive", "BOOT.IMG"),
         .Held = "BOOT.IMG", .Status = SharingViolation, .Text = "lorimast read BOOT.IMG", .Message = true},
        {.Name = "record read lock on the target", .Holder = RecordLock("posix-read", "TARGET.IMG"),
         .Status = SharingViolation,
         .Text = "lorimast read BOOT.IMG TARGET.IMG", .Message = true},
        {.Name = "record write lock on the boot image", .Holder = RecordLock("posix-write", "BOOT.IMG"),
         .Held = "BOOT.IMG", .Status = SharingViolation, .Text = "lorimast read BOOT.IMG", .Message = true},
        {.Name = "open file description read lock on the target", .Holder = RecordLock("ofd-read", "TARGET.IMG"),
         .Status = SharingViolation, .Text = "lorimast read BOOT.IMG TARGET.IMG", .Message = true},
        {.Name = "open file description read lock on the boot image", .Holder = RecordLock("ofd-read", "BOOT.IMG"),
         .Held = "BOOT.IMG", .Text = CompleteText, .MergedBytes = 512},
        {.Name = "open file description write lock on the boot image", .Holder = RecordLock("ofd-write", "BOOT.IMG"),
         .Held = "BOOT.IMG", .Status = SharingViolation, .Text = "lorimast read BOOT.IMG", .Message = true},
        {.Name = "target is a running QEMU's floppy", .TargetBytes = 1474560,
         .Holder = {"/usr/bin/qemu-system-i386", "-S", "-nodefaults", "-display", "none", "-drive",
                    "file=TARGET.IMG,if=floppy,format=raw"},
         .Status = SharingViolation, .Text = "lorimast read BOOT.IMG TARGET.IMG", .Message = true},
        {.Name = "boot image is a running QEMU's floppy", .BootBytes = 1474560,
         .Holder = {"/usr/bin/qemu-system-i386", "-S", "-nodefaults", "-display", "none", "-drive",
                    "file=BOOT.IMG,if=floppy,format=raw"},
         .Held = "BOOT.IMG", .Text = CompleteText, .MergedBytes = 512},
        // Lock calls that fail for other reasons let the run go on: a file
        // system that cannot lock is a DOS without file sharing.
        {.Name = "lock probe cut short", .Strace = {"-P", "TARGET.IMG", "-e", "inject=flock:error=EINTR:when=1"},
         .Text = CompleteText, .MergedBytes = 512},
        {.Name = "file system that cannot lock",
         .Strace = {"-P", "BOOT.IMG", "-P", "TARGET.IMG", "-e", "inject=flock,fcntl:error=ENOLCK"},
         .Text = CompleteText, .MergedBytes = 512},
        {.Name = "look at the target's kind cut short",
         .Strace = {"-P", "TARGET.IMG", "-e", "inject=newfstatat:error=EINTR:when=1"}, .Text = CompleteText,
         .MergedBytes = 512},
        {.Name = "look at the target's kind fails", .Strace = {"-P", "TARGET.IMG", "-e", "inject=newfstatat:error=EIO"},
         .Status = GeneralFailure, .Text = "lorimast read BOOT.IMG TARGET.IMG", .Message = true},
        // The file-size limit fails the write instead of killing the run.
        {.Name = "file-size limit inside the sector", .InChild = [] { Limit(RLIMIT_FSIZE, 100); },
         .Status = ShortWriteError, .Text = CompleteText, .Message = true, .MergedBytes = 100},
        {.Name = "file-size limit 0", .InChild = [] { Limit(RLIMIT_FSIZE, 0); }, .Output = OutputTo::Pipe,
         .Status = ShortWriteError, .Text = CompleteText, .Message = true},
        // Calls that another signal cuts short go again.
        {.Name = "read cut short", .Strace = {"-P", "BOOT.IMG", "-e", "inject=read:error=EINTR:when=1"},
         .Text = CompleteText, .MergedBytes = 512},
        {.Name = "open cut short", .Strace = {"-P", "TARGET.IMG", "-e", "inject=openat:error=EINTR:when=1"},
         .Text = CompleteText, .MergedBytes = 512},
        {.Name = "close cut short", .Strace = {"-P", "BOOT.IMG", "-e", "inject=close:error=EINTR"},
         .Text = CompleteText, .MergedBytes = 512},
        {.Name = "sector write fails", .Strace = {"-P", "TARGET.IMG", "-e", "inject=write:error=EIO"},
         .Status = WriteFault, .Text = CompleteText, .Message = true},
        // The close flushes the sector to the disk first; a disk that fails
        // to take it fails the close.
        {.Name = "flush fails", .Strace = {"-P", "TARGET.IMG", "-e", "inject=fdatasync:error=EIO"},
         .Status = WriteFault,
         .Text = CompleteText, .Message = true, .MergedBytes = 512},
        {.Name = "flush finds the disk full", .Strace = {"-P", "TARGET.IMG", "-e", "inject=fdatasync:error=ENOSPC"},
         .Status = ShortWriteError, .Text = CompleteText, .Message = true, .MergedBytes = 512},
        {.Name = "flush over quota", .Strace = {"-P", "TARGET.IMG", "-e", "inject=fdatasync:error=EDQUOT"},
         .Status = ShortWriteError, .Text = CompleteText, .Message = true, .MergedBytes = 512},
        {.Name = "flush cut short", .Strace = {"-P", "TARGET.IMG", "-e", "inject=fdatasync:error=EINTR:when=1"},
         .Text = CompleteText, .MergedBytes = 512},
        {.Name = "file that cannot be flushed", .Strace = {"-P", "TARGET.IMG", "-e", "inject=fdatasync:error=EINVAL"},
         .Text = CompleteText, .MergedBytes = 512},
    };
    return cases;
}

std::vector<std::string> InFolder(std::vector<std::string> options, const TempFolder& folder) {
    for (std::string& option : options)
        if (option == "BOOT.IMG" || option == "TARGET.IMG") option = folder / option;
    return options;
}

void WhenBlocked(pid_t pid, const HostileCase& c, int* writer) {
    ASSERT_TRUE(WaitUntilBlockedIn(pid, c.WhenBlockedIn)) << c.Name;
    if (c.Signal != 0) {
        kill(pid, c.Signal);
        ASSERT_TRUE(WaitUntilSignalTaken(pid, c.Signal)) << c.Name;
    }
    if (c.FeedBytes >= 0) {
        std::vector<uint8_t> bytes = BootImageBytes(c.FeedBytes);
        EXPECT_EQ(write(*writer, bytes.data(), bytes.size()), c.FeedBytes) << c.Name;
        close(*writer);
        *writer = -1;
    }
}

// A program that holds a lock from its start until the case ends.
class LockHolder {
  public:
    LockHolder(const HostileCase& c, const TempFolder& folder) {
        if (c.Holder.empty()) return;
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            int quiet = open("/dev/null", O_RDWR);
            dup2(quiet, 0);
            dup2(quiet, 1);
            dup2(quiet, 2);
            if (chdir(folder.Path().c_str()) != 0) _exit(120);
            std::vector<char*> argv;
            for (const std::string& a : c.Holder) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(122);
        }
        EXPECT_TRUE(WaitUntilLocked(folder / c.Held)) << c.Name;
    }
    ~LockHolder() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

  private:
    pid_t pid_ = -1;
};

TEST(KerfmillProgram, HostileParentAndSystem) {
    for (const HostileCase& c : HostileCases()) {
        TempFolder folder;
        if (c.BootBytes != NoFile) WriteFile(folder / "BOOT.IMG", BootImageBytes(c.BootBytes));
        if (c.TargetBytes != NoFile) WriteFile(folder / "TARGET.IMG", TargetImageBytes(c.TargetBytes));
        int writer = -1;
        if (c.Fifo) {
            std::string fifo = folder / c.Fifo;
            ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
            writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(writer, 0);
        }
        LockHolder holder(c, folder);
        RunOptions options{.Program = ProgramCopy(), .Arguments = c.Arguments, .Folder = folder.Path(),
                           .Output = c.Output, .InChild = c.InChild};
        if (c.Shell) {
            std::string command = std::regex_replace(c.Shell, std::regex("KERFMILL"), ProgramCopy());
            options.Program = "/bin/bash";
            options.Arguments = {"-c", command};
        }
        if (c.WhenBlockedIn) options.WhileRunning = [&](pid_t pid) { WhenBlocked(pid, c, &writer); };
        if (!c.Strace.empty()) options = UnderStrace(options, InFolder(c.Strace, folder));
        RunResult run = RunTool(options);
        if (writer >= 0) close(writer);

        EXPECT_EQ(run.Signal, c.EndSignal) << c.Name;
        EXPECT_EQ(run.Status, c.Status) << c.Name;
        if (c.Message) {
            std::optional<StopMessage> stop = ParseStop(run.Output);
            ASSERT_TRUE(stop) << c.Name << ": " << run.Output;
            EXPECT_EQ(stop->Code, c.Status) << c.Name;
            EXPECT_EQ(stop->TextBefore, c.Text) << c.Name;
        } else {
            EXPECT_EQ(run.Output, c.Text) << c.Name;
        }
        std::vector<uint8_t> boot = BootImageBytes(c.BootBytes == NoFile ? 512 : c.BootBytes);
        if (c.BootBytes != NoFile) {
            EXPECT_EQ(ReadFile(folder / "BOOT.IMG"), boot) << c.Name;
        }
        if (c.TargetBytes != NoFile) {
            std::vector<uint8_t> expected = TargetImageBytes(c.TargetBytes);
            if (c.MergedBytes > 0) {
                std::vector<uint8_t> merged = MergedTarget(boot, expected);
                std::copy(merged.begin(), merged.begin() + c.MergedBytes, expected.begin());
            }
            EXPECT_EQ(ReadFile(folder / "TARGET.IMG"), expected) << c.Name;
        }
    }
}

}  // namespace
