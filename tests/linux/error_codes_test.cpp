/*
 * Checks how DosErrorFromErrno turns Linux errors into DOS codes, in two ways: against the
 * ExitCode constants of codes.h, and against the status rows of kerfmill's README and manual page.
 * Each ErrorCase pairs an errno and the operation it came from with its code and a pattern that
 * must match exactly one documented row. Place picks which of that row's statuses applies, since
 * one row can list several. A last test covers ENOENT, where the path decides the code.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <regex>

#include "codes.h"
#include "documented_statuses.h"
#include "linux_internal.h"

namespace {

// A Linux error, the code it stands for, and the row of kerfmill's
// exit-status tables (README, manual page) that tells users of it: the row
// that says `Documented`, at place `Place` of its statuses.
struct ErrorCase {
    // The operation matters because one errno can map differently: EPERM is AccessDenied on an
    // open but WriteProtected on a write.
    int Errno;
    Operation During;
    ExitCode Code;
    const char* Documented;
    // Index into the matched row's statuses; the EIO rows use 0, 1 and 2 for a write, a read and
    // anything else, in the order that row lists them.
    size_t Place = 0;
};

const ErrorCase ErrorCases[] = {
    {ENOTDIR, Operation::Open, PathNotFound, "path not found"},
    {ENAMETOOLONG, Operation::Open, PathNotFound, "the path is longer than the system takes"},
    {EMFILE, Operation::Open, TooManyOpenFiles, "too many open files"},
    {ENFILE, Operation::Open, TooManyOpenFiles, "too many open files"},
    {EACCES, Operation::Open, AccessDenied, "access denied: no permission"},
    {EPERM, Operation::Open, AccessDenied, "access denied"},
    {EISDIR, Operation::Open, AccessDenied, "access denied: .*a directory"},
    {ETXTBSY, Operation::Open, AccessDenied, "access denied: .*a program that is running"},
    {EROFS, Operation::Open, WriteProtected, "write-protected: a read-only file system"},
    {EPERM, Operation::Write, WriteProtected, "write-protected: a read-only .*block device"},
    {EIO, Operation::Write, WriteFault, "I/O error in a write.*, in a read, elsewhere", 0},
    {EIO, Operation::Read, ReadFault, "I/O error in a write.*, in a read, elsewhere", 1},
    {EIO, Operation::Other, GeneralFailure, "I/O error in a write.*, in a read, elsewhere", 2},
    {EXDEV, Operation::Other, GeneralFailure, "is also any other system error", 2},
    {EBADF, Operation::Write, InvalidHandle, "standard output is closed"},
    {ENOSPC, Operation::Write, ShortWriteError, "could not be written in full.*disk full"},
    {EDQUOT, Operation::Write, ShortWriteError, "could not be written in full.*disk full"},
    {EPIPE, Operation::Write, ShortWriteError, "could not be written in full"},
    {ENOMEM, Operation::Open, NotEnoughMemory, "not enough memory"},
    {ESPIPE, Operation::Other, SeekError, "seek error: the target cannot be positioned \\(a pipe\\)"},
    {EBUSY, Operation::Open, SharingViolation, "sharing violation: another program holds the file"},
};

TEST(LinuxErrors, MapToTheCodesADosProgramWouldMeet) {
    for (const ErrorCase& c : ErrorCases)
        EXPECT_EQ(DosErrorFromErrno(c.Errno, c.During, nullptr), c.Code) << strerror(c.Errno) << ": " << c.Documented;
}

// The same errors against the numbers users read. codes.h is pinned to them
// on its own (documented_codes_test.cpp); this holds without it.
TEST(LinuxErrors, EndWithTheStatusesTheDocumentsGive) {
    // Both documents are parsed once, before the loops, and only kerfmill's rows are taken from
    // the README.
    const std::pair<const char*, std::vector<DocumentedStatus>> documents[] = {
        {"README.md", ReadmeStatuses(TextOfFile(SOURCE_DIR "/README.md"), Tool::Kerfmill)},
        {"man/kerfmill.1", ManualStatuses(TextOfFile(SOURCE_DIR "/man/kerfmill.1"))},
    };
    for (const auto& [path, rows] : documents) {
        for (const ErrorCase& c : ErrorCases) {
            std::vector<const DocumentedStatus*> saying;
            for (const DocumentedStatus& row : rows)
                if (std::regex_search(row.Text, std::regex(c.Documented))) saying.push_back(&row);
            // A pattern that matches no row or several rows, or a row with too few statuses for
            // Place, fails this case while the remaining cases still run.
            if (saying.size() != 1 || saying[0]->Statuses.size() <= c.Place) {
                ADD_FAILURE() << path << ": " << saying.size() << " rows say \"" << c.Documented << "\"";
                continue;
            }
            // Compares against the number the document gives, not a codes.h constant, so a wrong
            // value in codes.h cannot hide here.
            EXPECT_EQ(DosErrorFromErrno(c.Errno, c.During, nullptr), saying[0]->Statuses[c.Place])
                << path << ", " << strerror(c.Errno) << ": \"" << saying[0]->Text << "\"";
        }
    }
}

// Linux says ENOENT for a missing file and a missing directory alike.
TEST(LinuxErrors, MissingFileOrMissingDirectory) {
    // A missing file in an existing directory is FileNotFound, whether the path is relative or
    // absolute.
    EXPECT_EQ(DosErrorFromErrno(ENOENT, Operation::Open, "no-such-file"), FileNotFound);
    EXPECT_EQ(DosErrorFromErrno(ENOENT, Operation::Open, "/tmp/no-such-file"), FileNotFound);
    // A missing directory, or a regular file such as /etc/passwd used as a directory, makes the
    // same ENOENT into PathNotFound.
    EXPECT_EQ(DosErrorFromErrno(ENOENT, Operation::Open, "/no-such-dir/file"), PathNotFound);
    EXPECT_EQ(DosErrorFromErrno(ENOENT, Operation::Open, "/etc/passwd/file"), PathNotFound);
}

}  // namespace
