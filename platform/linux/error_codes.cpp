// Linux errors as the codes a DOS program would have met.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "codes.h"
#include "linux_internal.h"

namespace {

// DOS tells a missing file (2) from a missing directory (3); Linux says
// ENOENT for both, so look at the directory part of the path.
ExitCode MissingFileOrPath(const char* path) {
    if (path == nullptr) return FileNotFound;
    const char* slash = strrchr(path, '/');
    if (slash == nullptr) return FileNotFound;
    static char directory[4096];
    size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
    if (length >= sizeof directory) return PathNotFound;
    memcpy(directory, path, length);
    directory[length] = '\0';
    struct stat info;
    if (stat(directory, &info) != 0 || !S_ISDIR(info.st_mode)) return PathNotFound;
    return FileNotFound;
}

}  // namespace

ExitCode DosErrorFromErrno(int error, Operation operation, const char* path) {
    switch (error) {
    case ENOENT: return MissingFileOrPath(path);
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return PathNotFound;
    case EMFILE:
    case ENFILE: return TooManyOpenFiles;
    // A disk that refuses writes (a read-only block device) is DOS's
    // write-protected disk.
    case EPERM: return operation == Operation::Write ? WriteProtected : AccessDenied;
    case EACCES:
    case EISDIR:
    case ETXTBSY: return AccessDenied;
    case EBADF: return InvalidHandle;
    case ENOMEM: return NotEnoughMemory;
    case ESPIPE: return SeekError;
    // Another program holds the file: its lock, a mount, an exclusive open.
    case EBUSY: return SharingViolation;
    // DOS has no code for a full disk: its write stores fewer bytes.
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EPIPE: return ShortWriteError;
    case EROFS: return WriteProtected;
    case EIO:
        if (operation == Operation::Read) return ReadFault;
        if (operation == Operation::Write) return WriteFault;
        return GeneralFailure;
    default: return GeneralFailure;
    }
}
