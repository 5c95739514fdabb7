#include <gtest/gtest.h>

#include <errno.h>

#include "linux_internal.h"

namespace {

struct ErrorCase {
    int Errno;
    Operation During;
    DosError Code;
};

TEST(LinuxErrors, MapToTheCodesADosProgramWouldMeet) {
    const ErrorCase cases[] = {
        {ENOTDIR, Operation::Open, 3}, {ENAMETOOLONG, Operation::Open, 3}, {EMFILE, Operation::Open, 4},
        {ENFILE, Operation::Open, 4},  {EACCES, Operation::Open, 5},       {EPERM, Operation::Open, 5},
        {EISDIR, Operation::Open, 5},  {ETXTBSY, Operation::Open, 5},      {EROFS, Operation::Open, 150},
        {EIO, Operation::Read, 161},   {EIO, Operation::Write, 160},       {EIO, Operation::Other, 162},
        {ENOSPC, Operation::Write, 101}, {EPIPE, Operation::Write, 101},   {EBADF, Operation::Write, 6},
        {ESPIPE, Operation::Other, 25},  {EBUSY, Operation::Open, 32},      {EPERM, Operation::Write, 150},
        {EDQUOT, Operation::Write, 101},
    };
    for (const ErrorCase& c : cases) EXPECT_EQ(DosErrorFromErrno(c.Errno, c.During, nullptr), c.Code) << c.Errno;
}

// Linux says ENOENT for a missing file and a missing directory alike.
TEST(LinuxErrors, MissingFileOrMissingDirectory) {
    EXPECT_EQ(DosErrorFromErrno(ENOENT, Operation::Open, "no-such-file"), 2);
    EXPECT_EQ(DosErrorFromErrno(ENOENT, Operation::Open, "/tmp/no-such-file"), 2);
    EXPECT_EQ(DosErrorFromErrno(ENOENT, Operation::Open, "/no-such-dir/file"), 3);
    EXPECT_EQ(DosErrorFromErrno(ENOENT, Operation::Open, "/etc/passwd/file"), 3);
}

}  // namespace
