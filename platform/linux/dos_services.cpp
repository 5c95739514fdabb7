// The INT 21h services the tools use, on Linux file descriptors.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Moves `count` bytes with as many system calls as it takes; stops early at
// an error or when nothing more moves. A break that arrives while bytes are
// moving (a call that blocks on a FIFO, a full pipe, a stopped terminal)
// ends the run at once, with one exception: once a write has moved some
// bytes, the caller must first learn how many, so the break waits for the
// next call. When the run is already ending, the break gives up the
// transfer instead of letting it block on.
template <class Transfer>
DosError TransferAll(uint16_t handle, uint16_t count, uint16_t* moved, Operation operation, Transfer transfer) {
    ActOnKeyboardBreak();
    uint16_t done = 0;
    DosError error = 0;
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

}  // namespace

DosError DosWrite(uint16_t handle, const void* data, uint16_t count, uint16_t* written) {
    const char* bytes = static_cast<const char*>(data);
    return TransferAll(handle, count, written, Operation::Write,
                       [&](uint16_t done) { return write(handle, bytes + done, count - done); });
}

void DosPutChar(char c) {
    while (write(StandardOutput, &c, 1) < 0 && errno == EINTR) {
    }
}

// Terminals, /dev/null and other character devices are devices; regular
// files, pipes and sockets are files. A closed handle counts as a device, so
// text sent to it fails (6) at the first output call, not at the end.
bool DosIsCharacterDevice(uint16_t handle) {
    ActOnKeyboardBreak();
    struct stat info;
    if (fstat(handle, &info) != 0) return errno == EBADF;
    return S_ISCHR(info.st_mode);
}

DosError DosOpen(TextSpan path, uint16_t* handle) {
    ActOnKeyboardBreak();
    if (!CopyPath(path)) return DosErrorFromErrno(ENAMETOOLONG, Operation::Open, nullptr);
    int fd;
    do fd = open(PathBuffer, O_RDWR | O_NOCTTY | O_CLOEXEC);
    while (CutShortByOtherSignal(fd));
    ActOnKeyboardBreak();
    fd = MoveAboveStandardHandles(fd);
    if (fd < 0) return DosErrorFromErrno(errno, Operation::Open, PathBuffer);
    *handle = static_cast<uint16_t>(fd);
    return 0;
}

// Reads until `count` bytes or the end of the file, as a DOS read of a disk
// file does.
DosError DosRead(uint16_t handle, void* data, uint16_t count, uint16_t* got) {
    char* bytes = static_cast<char*>(data);
    return TransferAll(handle, count, got, Operation::Read,
                       [&](uint16_t done) { return read(handle, bytes + done, count - done); });
}

DosError DosSeekFromStart(uint16_t handle, uint32_t position) {
    ActOnKeyboardBreak();
    if (lseek(handle, position, SEEK_SET) < 0) return DosErrorFromErrno(errno, Operation::Other, nullptr);
    ActOnKeyboardBreak();
    return 0;
}

DosError DosClose(uint16_t handle) {
    ActOnKeyboardBreak();
    // Linux frees the descriptor even when close reports EINTR, so it is not
    // retried.
    if (close(handle) != 0 && errno != EINTR) return DosErrorFromErrno(errno, Operation::Other, nullptr);
    ActOnKeyboardBreak();
    return 0;
}

void DosExit(uint8_t status) { _exit(status); }
