#include <gtest/gtest.h>

#include <errno.h>

#include "codes.h"
#include "linux_internal.h"

namespace {

struct ErrorCase {
    int Errno;
    Operation During;
    DosError Code;
};

TEST(LinuxErrors, MapToTheCodesADosProgramWouldMeet) {
    const ErrorCase cases[] = {
        {ENOTDIR, Operation::Open, PathNotFound},      {ENAMETOOLONG, Operation::Open, PathNotFound},
        {EMFILE, Operation::Open, TooManyOpenFiles},   {ENFILE, Operation::Open, TooManyOpenFiles},
        {EACCES, Operation::Open, AccessDenied},       {EPERM, Operation::Open, AccessDenied},
        {EISDIR, Operation::Open, AccessDenied},       {ETXTBSY, Operation::Open, AccessDenied},
        {EROFS, Operation::Open, WriteProtected},      {EPERM, Operation::Write, WriteProtected},
        {EIO, Operation::Read, ReadFault},             {EIO, Operation::Write, WriteFault},
        {EIO, Operation::Other, GeneralFailure},       {EBADF, Operation::Write, InvalidHandle},
        {ENOSPC, Operation::Write, ShortWriteError},   {EPIPE, Operation::Write, ShortWriteError},
        {EDQUOT, Operation::Write, ShortWriteError},   {ESPIPE, Operation::Other, SeekError},
        {EBUSY, Operation::Open, SharingViolation},
    };
    for (const ErrorCase& c : cases) EXPECT_EQ(DosErrorFromErrno(c.Errno, c.During, nullptr), c.Code) << c.Errno;
}

// Linux says ENOENT for a missing file and a missing directory alike.
TEST(LinuxErrors, MissingFileOrMissingDirectory) {
    EXPECT_EQ(DosErrorFromErrno(ENOENT, Operation::Open, "no-such-file"), FileNotFound);
    EXPECT_EQ(DosErrorFromErrno(ENOENT, Operation::Open, "/tmp/no-such-file"), FileNotFound);
    EXPECT_EQ(DosErrorFromErrno(ENOENT, Operation::Open, "/no-such-dir/file"), PathNotFound);
    EXPECT_EQ(DosErrorFromErrno(ENOENT, Operation::Open, "/etc/passwd/file"), PathNotFound);
}

}  // namespace
