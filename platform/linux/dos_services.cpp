// The INT 21h services the tools use, on Linux file descriptors.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codes.h"
#include "linux_internal.h"

namespace {

// The whole argument is handed to the system; only a path longer than Linux
// takes at all is refused, as Linux would refuse it.
char PathBuffer[4096];

bool CopyPath(TextSpan path) {
    if (path.Length >= sizeof PathBuffer) return false;
    memcpy(PathBuffer, path.Text, path.Length);
    PathBuffer[path.Length] = '\0';
    return true;
}

// The files the tool has written since their open, which their close must
// flush. A handle beyond the table is always flushed, which costs only time.
constexpr int TrackedHandles = 1024;
uint8_t WrittenHandles[TrackedHandles / 8];

void MarkWritten(uint16_t handle, bool written) {
    if (handle >= TrackedHandles) return;
    uint8_t bit = static_cast<uint8_t>(1u << (handle % 8));
    if (written)
        WrittenHandles[handle / 8] |= bit;
    else
        WrittenHandles[handle / 8] &= static_cast<uint8_t>(~bit);
}

bool WasWritten(uint16_t handle) {
    return handle >= TrackedHandles || (WrittenHandles[handle / 8] & (1u << (handle % 8))) != 0;
}

// Only when start-up could not fill a gap in handles 0-4 can a file land
// there; it moves above them, or the open fails as one does on DOS when no
// handle is left (too many open files).
int MoveAboveStandardHandles(int fd) {
    if (fd < 0 || fd >= FirstFileHandle) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, FirstFileHandle);
    close(fd);
    if (moved < 0) errno = EMFILE;
    return moved;
}

// A descriptor that the parent left non-blocking fails a call that DOS
// would let wait; the wait happens here instead, where a break still ends it.
bool WaitUntilReady(uint16_t handle, Operation operation) {
    pollfd ready{handle, static_cast<short>(operation == Operation::Read ? POLLIN : POLLOUT), 0};
    return poll(&ready, 1, -1) >= 0 || errno == EINTR;
}

// A call that a signal cut short goes again, unless the signal was a break:
// then the call has ended and the break is acted on.
bool CutShortByOtherSignal(ssize_t result) { return result < 0 && errno == EINTR && !KeyboardBreakWaiting(); }

// Makes a system call, again as often as another signal cuts it short.
template <class Call>
int Retried(Call call) {
    int result;
    do result = call();
    while (CutShortByOtherSignal(result));
    return result;
}

int OpenPath(const char* path, int access) {
    int fd = Retried([&] { return open(path, access | O_NOCTTY | O_CLOEXEC); });
    ActOnKeyboardBreak();
    return MoveAboveStandardHandles(fd);
}

// Whether a lock keeps the tool out, as DOS's file sharing keeps a program
// out of a file that another holds in a denying mode: any lock on a file
// the tool will rewrite, a write lock on one it reads. The tool's own lock
// of the same kind, in both lock families, is the probe; it goes with the
// descriptor at close. A byte-range probe covers the first sector only, as
// DOS's region locks keep out only the bytes they cover. A lock its callers
// hold now (a script that serialises its runs) lets the tool in. A file
// system that cannot lock lets the tool in, as DOS without file sharing
// does. 0, or the code that keeps the tool out.
ExitCode LockCheck(int fd, OpenFor intent) {
    bool rewriting = intent == OpenFor::Rewriting;
    int result = Retried([&] { return flock(fd, (rewriting ? LOCK_EX : LOCK_SH) | LOCK_NB); });
    LockFamilies refused{};
    refused.Flock = result != 0 && errno == EWOULDBLOCK;
    struct flock firstSector = {};
    firstSector.l_type = rewriting ? F_WRLCK : F_RDLCK;
    firstSector.l_whence = SEEK_SET;
    firstSector.l_len = FirstSectorBytes;
    result = Retried([&] { return fcntl(fd, F_OFD_SETLK, &firstSector); });
    refused.Record = result != 0 && (errno == EAGAIN || errno == EACCES);
    ActOnKeyboardBreak();
    if (!refused.Flock && !refused.Record) return 0;
    switch (OwnerOfLocks(fd, rewriting, refused)) {
    case LockOwner::Callers: return 0;
    case LockOwner::Unknown: return TooManyOpenFiles;
    default: return SharingViolation;
    }
}

// Moves `count` bytes with as many system calls as it takes; stops early at
// an error or when nothing more moves. A break that arrives while bytes are
// moving (a call that blocks on a FIFO, a full pipe, a stopped terminal)
// ends the run at once, with one exception: once a write has moved some
// bytes, the caller must first learn how many, so the break waits for the
// next call. When the run is already ending, the break gives up the
// transfer instead of letting it block on.
template <class Transfer>
ExitCode TransferAll(uint16_t handle, uint16_t count, uint16_t* moved, Operation operation, Transfer transfer) {
    ActOnKeyboardBreak();
    uint16_t done = 0;
    ExitCode error = 0;
    while (done < count) {
        ssize_t n = transfer(done);
        int failure = n < 0 ? errno : 0;
        if (n > 0) done = static_cast<uint16_t>(done + n);
        bool again = failure == EINTR || (failure == EAGAIN && WaitUntilReady(handle, operation));
        if (KeyboardBreakWaiting()) {
            if (operation == Operation::Write && done > 0) break;
            if (ActOnKeyboardBreak()) break;
        }
        if (again) continue;
        if (n < 0) error = DosErrorFromErrno(failure, operation, nullptr);
        if (n <= 0) break;
    }
    *moved = done;
    return error;
}

bool LookAt(int fd, struct stat* info) {
    return Retried([&] { return fstat(fd, info); }) == 0;
}

// The same file: a block device by its device number, whatever node names it.
bool SameFile(const struct stat& a, const struct stat& b) {
    if ((a.st_mode & S_IFMT) != (b.st_mode & S_IFMT)) return false;
    if (S_ISBLK(a.st_mode)) return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

char HeldPath[32];

// The held file's /proc/self/fd link when /proc shows that very file there,
// else nullptr.
const char* HeldFileLink(int held, const struct stat& file) {
    char* end = HeldPath;
    for (const char* from = "/proc/self/fd/"; *from != '\0';) *end++ = *from++;
    AppendDecimal(&end, held);
    *end = '\0';
    struct stat shown;
    return stat(HeldPath, &shown) == 0 && SameFile(shown, file) ? HeldPath : nullptr;
}

// Opens the file held by `held` and looked at (`file`). A FIFO is opened
// for reading only, as `cat` opens it: the open waits for a writer (a break
// ends the wait), and the reads end where its writers have gone; whether
// DOS's read/write open would be allowed is asked of the held file. It goes
// by the path, so that it takes one descriptor at a time, as a file does.
// Anything else is opened through the held descriptor's /proc link, which
// opens the very file that was looked at; where that cannot be done (no
// /proc, no second descriptor) by the path. *held is -1 once closed.
int OpenHeld(int* held, const char* path, const struct stat& file, int rewriteFlags) {
    int fd = -1;
    if (S_ISFIFO(file.st_mode)) {
        if (faccessat(*held, "", R_OK | W_OK, AT_EACCESS | AT_EMPTY_PATH) != 0) {
            errno = EACCES;
            return -1;
        }
    } else if (const char* link = HeldFileLink(*held, file)) {
        fd = OpenPath(link, O_RDWR | rewriteFlags);
    }
    if (fd >= 0) return fd;
    close(*held);
    *held = -1;
    return OpenPath(path, S_ISFIFO(file.st_mode) ? O_RDONLY : O_RDWR | rewriteFlags);
}

// 0 when `fd` is the file that was looked at; else why not: a path that
// names another file by then is another program at work on it (32).
int Mismatch(int fd, const struct stat& file) {
    struct stat opened;
    if (!LookAt(fd, &opened)) return errno;
    return SameFile(opened, file) ? 0 : EBUSY;
}

// The file the path names, opened for reading and writing as DOS opens it,
// and judged by what was opened, never by what the path named before. The
// path is first held without opening the file (O_PATH) and looked at
// through that descriptor, so a FIFO is never opened for writing (it would
// count the tool among its writers) and an open that waits is one that was
// meant to.
int OpenJudged(const char* path, int rewriteFlags, struct stat* file) {
    int held = OpenPath(path, O_PATH);
    if (held < 0) return -1;
    int fd = LookAt(held, file) ? OpenHeld(&held, path, *file, rewriteFlags) : -1;
    int failure = fd >= 0 ? Mismatch(fd, *file) : errno;
    if (held >= 0) close(held);
    if (failure != 0 && fd >= 0) {
        close(fd);
        fd = -1;
    }
    errno = failure;
    return fd;
}

// Standard output and standard error that are the file: text sent there
// would be stored in an image. They are let go, so that nothing more, the
// buffered text and the stop's message included, goes into the file; true
// when there was one. Only a file that keeps what is written counts.
bool LetGoOfStandardTextIn(const struct stat& file) {
    if (!S_ISREG(file.st_mode) && !S_ISBLK(file.st_mode)) return false;
    bool found = false;
    for (int handle = StandardOutput; handle <= 2; ++handle) {
        struct stat text;
        if (fstat(handle, &text) != 0 || !SameFile(text, file)) continue;
        close(handle);
        found = true;
    }
    return found;
}

// Whether the file keeps what is written to it (a regular file, a disk),
// so a close must flush it; a FIFO, a character device or a socket holds
// nothing to flush. A file that cannot be looked at is flushed, which
// reports what is wrong with it.
bool KeepsWhatIsWritten(uint16_t handle) {
    struct stat info;
    int result = Retried([&] { return fstat(handle, &info); });
    return result != 0 || S_ISREG(info.st_mode) || S_ISBLK(info.st_mode);
}

}  // namespace

ExitCode DosWrite(uint16_t handle, const void* data, uint16_t count, uint16_t* written) {
    const char* bytes = static_cast<const char*>(data);
    if (handle >= FirstFileHandle) MarkWritten(handle, true);
    return TransferAll(handle, count, written, Operation::Write,
                       [&](uint16_t done) { return write(handle, bytes + done, count - done); });
}

// The stop message goes out whole, waiting on a non-blocking output as text
// does; by then the break is the parent's again and ends the wait its way.
void DosPutChar(char c) {
    while (write(StandardOutput, &c, 1) < 0 &&
           (errno == EINTR || (errno == EAGAIN && WaitUntilReady(StandardOutput, Operation::Write)))) {
    }
}

// Terminals, /dev/null and other character devices are devices; regular
// files, pipes and sockets are files. A handle that cannot be written
// (closed, or open for reading only) counts as a device, so text sent to it
// fails (6) at the first output call, not at the end.
bool DosIsCharacterDevice(uint16_t handle) {
    ActOnKeyboardBreak();
    int access = fcntl(handle, F_GETFL);
    if (access < 0 ? errno == EBADF : (access & O_ACCMODE) == O_RDONLY) return true;
    struct stat info;
    if (fstat(handle, &info) != 0) return errno == EBADF;
    return S_ISCHR(info.st_mode);
}

// The tool's own open of a file it will rewrite takes the file only when
// no one else holds it: O_EXCL makes a block device that is mounted or
// claimed by another program fail with EBUSY (other files ignore it). A
// boot image is only read, and a mounted device leaves its first sector
// alone, so it can be read while in use. An image that is also the run's
// standard output or error is refused (5) before the lock probe, and the
// text goes nowhere, so neither image gets the text.
ExitCode DosOpen(TextSpan path, OpenFor intent, uint16_t* handle) {
    ActOnKeyboardBreak();
    if (!CopyPath(path)) return DosErrorFromErrno(ENAMETOOLONG, Operation::Open, nullptr);
    struct stat file = {};
    int fd = OpenJudged(PathBuffer, intent == OpenFor::Rewriting ? O_EXCL : 0, &file);
    if (fd < 0) return DosErrorFromErrno(errno, Operation::Open, PathBuffer);
    ExitCode refused = LetGoOfStandardTextIn(file) ? AccessDenied : LockCheck(fd, intent);
    if (refused != 0) {
        close(fd);
        return refused;
    }
    MarkWritten(static_cast<uint16_t>(fd), false);
    *handle = static_cast<uint16_t>(fd);
    return 0;
}

// Reads until `count` bytes or the end of the file, as a DOS read of a disk
// file does.
ExitCode DosRead(uint16_t handle, void* data, uint16_t count, uint16_t* got) {
    char* bytes = static_cast<char*>(data);
    return TransferAll(handle, count, got, Operation::Read,
                       [&](uint16_t done) { return read(handle, bytes + done, count - done); });
}

ExitCode DosSeekFromStart(uint16_t handle, uint32_t position) {
    ActOnKeyboardBreak();
    if (lseek(handle, position, SEEK_SET) < 0) return DosErrorFromErrno(errno, Operation::Other, nullptr);
    ActOnKeyboardBreak();
    return 0;
}

// DOS's close writes the file's buffers to the disk before it returns, so
// a file the tool wrote reaches stable storage before its close succeeds,
// and a disk that fails to take it fails the close, whatever the reason it
// gives (a file system that turned read-only after an error says EROFS and
// has dropped the sector). A file only read is not flushed.
ExitCode DosClose(uint16_t handle) {
    ActOnKeyboardBreak();
    int flushFailure = 0;
    if (WasWritten(handle) && KeepsWhatIsWritten(handle)) {
        if (Retried([&] { return fdatasync(handle); }) != 0) flushFailure = errno;
    }
    MarkWritten(handle, false);
    // Linux frees the descriptor even when close reports EINTR, so it is not
    // retried.
    int closeFailure = close(handle) != 0 && errno != EINTR ? errno : 0;
    if (flushFailure != 0) return DosErrorFromErrno(flushFailure, Operation::Write, nullptr);
    if (closeFailure != 0) return DosErrorFromErrno(closeFailure, Operation::Other, nullptr);
    ActOnKeyboardBreak();
    return 0;
}

void DosExit(uint8_t status) { _exit(status); }
