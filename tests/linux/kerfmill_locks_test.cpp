// Other programs' locks on kerfmill's images, and the caller's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <optional>

#include "codes.h"
#include "kerfmill_program.h"
#include "platform.h"
#include "test_names.h"

namespace {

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

INSTANTIATE_TEST_SUITE_P(
    Cases, KerfmillLocks,
    ::testing::ValuesIn(std::vector<LockCase>{
        // Another program's lock: any lock on the target, a write lock on the
        // boot image stops the run at that file's open with 32.
        {.Name = "flock on the target", .Ends = TargetInUse},
        {.Name = "shared flock on the target", .Kind = LockKind::FlockShared, .Ends = TargetInUse},
        {.Name = "shared flock on the boot image", .Kind = LockKind::FlockShared, .Ends = Complete, .Held = "BOOT.IMG"},
        {.Name = "exclusive flock on the boot image", .Ends = BootInUse, .Held = "BOOT.IMG"},
        {.Name = "record read lock on the target", .Kind = LockKind::RecordRead, .Ends = TargetInUse},
        {.Name = "record write lock on the boot image",
         .Kind = LockKind::RecordWrite,
         .Ends = BootInUse,
         .Held = "BOOT.IMG"},
        {.Name = "open file description read lock on the target", .Kind = LockKind::OfdRead, .Ends = TargetInUse},
        {.Name = "open file description read lock on the boot image",
         .Kind = LockKind::OfdRead,
         .Ends = Complete,
         .Held = "BOOT.IMG"},
        {.Name = "open file description write lock on the boot image",
         .Kind = LockKind::OfdWrite,
         .Ends = BootInUse,
         .Held = "BOOT.IMG"},
        {.Name = "target is a running QEMU's floppy", .Ends = TargetInUse, .Qemu = true, .TargetBytes = 1474560},
        {.Name = "boot image is a running QEMU's floppy",
         .Ends = Complete,
         .Held = "BOOT.IMG",
         .Qemu = true,
         .BootBytes = 1474560},
        // Only the first sector counts for byte-range locks, as for DOS's region
        // locks: a whole-file lock or one on its last byte keeps the tool out,
        // one wholly past it does not.
        {.Name = "whole-file record lock on the target",
         .Kind = LockKind::RecordRead,
         .Ends = TargetInUse,
         .Start = 0,
         .Length = 0},
        {.Name = "record lock on the target's byte 511", .Kind = LockKind::OfdWrite, .Ends = TargetInUse, .Start = 511},
        {.Name = "record lock past the target's first sector",
         .Kind = LockKind::RecordWrite,
         .Ends = Complete,
         .Start = 512,
         .Length = 0},
        {.Name = "open file description lock past the boot image's first sector",
         .Kind = LockKind::OfdWrite,
         .Ends = Complete,
         .Held = "BOOT.IMG",
         .Start = 512},
        // The caller's own lock lets the tool in.
        {.Name = "caller's flock on the target", .Ends = Complete, .ByCaller = true},
        {.Name = "caller's record lock on the target",
         .Kind = LockKind::RecordWrite,
         .Ends = Complete,
         .Start = 0,
         .Length = 0,
         .ByCaller = true},
        {.Name = "caller's open file description lock on the target",
         .Kind = LockKind::OfdWrite,
         .Ends = Complete,
         .ByCaller = true},
        {.Name = "caller's record write lock on the boot image",
         .Kind = LockKind::RecordWrite,
         .Ends = Complete,
         .Held = "BOOT.IMG",
         .ByCaller = true},
        {.Name = "caller's record lock on bytes 0-1 beside another's from byte 512",
         .Kind = LockKind::RecordWrite,
         .Ends = Complete,
         .Start = 0,
         .Length = 2,
         .ByCaller = true,
         .AnotherStart = 512,
         .AnotherLength = 0},
        // A lock is the caller's only when /proc shows a caller holding it now.
        {.Name = "caller's record lock on bytes 0-1 beside another's from byte 512, without /proc",
         .Kind = LockKind::RecordWrite,
         .Ends = TargetInUse,
         .Start = 0,
         .Length = 2,
         .ByCaller = true,
         .AnotherStart = 512,
         .AnotherLength = 0,
         .WithoutProc = true},
        {.Name = "caller's flock handed on to a worker", .Ends = TargetInUse, .ByCaller = true, .HandedOn = true},
        {.Name = "caller's open file description lock through two descriptors beside another's alike",
         .Kind = LockKind::OfdRead,
         .Ends = TargetInUse,
         .ByCaller = true,
         .AnotherStart = 200,
         .TwoDescriptors = true},
        {.Name = "caller's open file description lock through two descriptors",
         .Kind = LockKind::OfdRead,
         .Ends = Complete,
         .ByCaller = true,
         .TwoDescriptors = true},
        {.Name = "caller's flock, /proc/locks unreadable",
         .Ends = TargetInUse,
         .ByCaller = true,
         .Strace = {"-P", "/proc/locks", "-e", "inject=read:error=EIO"}},
        {.Name = "another's flock, lock probe cut short once",
         .Ends = TargetInUse,
         .Strace = {"-P", "TARGET.IMG", "-e", "inject=flock:error=EINTR:when=1"}},
    }),
    ByCaseName{});

}  // namespace
