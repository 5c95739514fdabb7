// The INT 21h services the tools use, on Linux file descriptors.
#include <errno.h>
#include <fcntl.h>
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

// Moves `count` bytes with as many system calls as it takes; stops early at
// an error or when nothing more moves. A break is acted on before anything
// moves, never after: the caller must first learn what the call did.
template <class Transfer>
DosError TransferAll(uint16_t count, uint16_t* moved, Operation operation, Transfer transfer) {
    PollKeyboardBreak();
    uint16_t done = 0;
    DosError error = 0;
    while (done < count) {
        ssize_t n = transfer(done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = DosErrorFromErrno(errno, operation, nullptr);
        if (n <= 0) break;
        done = static_cast<uint16_t>(done + n);
    }
    *moved = done;
    return error;
}

}  // namespace

DosError DosWrite(uint16_t handle, const void* data, uint16_t count, uint16_t* written) {
    const char* bytes = static_cast<const char*>(data);
    return TransferAll(count, written, Operation::Write,
                       [&](uint16_t done) { return write(handle, bytes + done, count - done); });
}

void DosPutChar(char c) {
    while (write(StandardOutput, &c, 1) < 0 && errno == EINTR) {
    }
}

// Terminals, /dev/null and other character devices are devices; regular
// files, pipes and sockets are files.
bool DosIsCharacterDevice(uint16_t handle) {
    PollKeyboardBreak();
    struct stat info;
    return fstat(handle, &info) == 0 && S_ISCHR(info.st_mode);
}

DosError DosOpen(TextSpan path, uint16_t* handle) {
    PollKeyboardBreak();
    if (!CopyPath(path)) return DosErrorFromErrno(ENAMETOOLONG, Operation::Open, nullptr);
    int fd;
    do fd = open(PathBuffer, O_RDWR | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return DosErrorFromErrno(errno, Operation::Open, PathBuffer);
    *handle = static_cast<uint16_t>(fd);
    PollKeyboardBreak();
    return 0;
}

// Reads until `count` bytes or the end of the file, as a DOS read of a disk
// file does.
DosError DosRead(uint16_t handle, void* data, uint16_t count, uint16_t* got) {
    char* bytes = static_cast<char*>(data);
    return TransferAll(count, got, Operation::Read,
                       [&](uint16_t done) { return read(handle, bytes + done, count - done); });
}

DosError DosSeekFromStart(uint16_t handle, uint32_t position) {
    PollKeyboardBreak();
    if (lseek(handle, position, SEEK_SET) < 0) return DosErrorFromErrno(errno, Operation::Other, nullptr);
    PollKeyboardBreak();
    return 0;
}

DosError DosClose(uint16_t handle) {
    PollKeyboardBreak();
    // Linux frees the descriptor even when close reports EINTR, so it is not
    // retried.
    if (close(handle) != 0 && errno != EINTR) return DosErrorFromErrno(errno, Operation::Other, nullptr);
    PollKeyboardBreak();
    return 0;
}

void DosExit(uint8_t status) { _exit(status); }
