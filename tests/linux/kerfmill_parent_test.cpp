// What the parent does to kerfmill before it starts, and calls made to
// fail: its handles, limits and standard output, and system calls that
// strace makes fail, in one table.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "codes.h"
#include "kerfmill_program.h"
#include "platform.h"
#include "test_names.h"

// g++ 12 takes a std::string in the table's designated initializers for one
// that may be used uninitialized; it is not.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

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

// A run in a case's folder: what the parent does before the program starts
// (InChild), where standard output goes, and the system calls that strace
// makes fail (run in the case's folder, so -P BOOT.IMG names the case's
// file); a row with Strace is skipped without strace.
struct ParentCase {
    const char* Name;
    std::function<void()> InChild;
    Outcome Ends;
    std::vector<std::string> Arguments = {"BOOT.IMG", "TARGET.IMG"};
    int BootBytes = 512;
    int TargetBytes = 1024;
    OutputTo Output = OutputTo::File;
    std::vector<std::string> Strace;
};
void PrintTo(const ParentCase& c, std::ostream* out) { *out << c.Name; }

class KerfmillParent : public ::testing::TestWithParam<ParentCase> {};

TEST_P(KerfmillParent, EndsAsTheCaseSays) {
    const ParentCase& c = GetParam();
    if (!c.Strace.empty() && !StraceInstalled()) GTEST_SKIP() << "no strace to make system calls fail";
    CaseFolder folder(c.BootBytes, c.TargetBytes);
    RunOptions options = folder.Options(c.Arguments);
    options.InChild = c.InChild;
    options.Output = c.Output;
    if (!c.Strace.empty()) options = UnderStrace(options, c.Strace);
    folder.Check(RunTool(options), c.Ends);
}

const std::string Boot46 = Padded("BOOT.IMG", 46);
const std::string Target56 = Padded("TARGET.IMG", 56);
const std::string TooLong(5000, 'x');

const std::vector<ParentCase>& ParentCases() {
    static const std::vector<ParentCase> cases = {
        // ---- standard output ----
        {.Name = "progress text through a pipe", .Ends = Complete, .Output = OutputTo::Pipe},
        // Text that cannot be shown stops the run before the next file is touched.
        {.Name = "full output device", .Ends = {.Status = ShortWriteError}, .Output = OutputTo::DevFull},
        // A reader that went away fails the write instead of killing the run.
        // The usage text is the run's only product, so losing it is an error; a
        // run that stored its sector and lost only the final write-out of its
        // text ends with 0, as on DOS.
        {.Name = "usage text to a pipe whose reader has gone",
         .Ends = {.Status = ShortWriteError, .Text = ""},
         .Arguments = {"BOOT.IMG"},
         .Output = OutputTo::ClosedPipe},
        {.Name = "pipe whose reader has gone", .Ends = {.MergedBytes = 512}, .Output = OutputTo::ClosedPipe},
        // The first file opened must not become standard output: the first text
        // fails as an invalid handle before any file is touched.
        {.Name = "standard output closed, short target",
         .InChild = [] { CloseHandles({1}); },
         .Ends = {.Status = InvalidHandle},
         .TargetBytes = 511},
        {.Name = "standard output closed, short boot image",
         .InChild = [] { CloseHandles({1}); },
         .Ends = {.Status = InvalidHandle},
         .BootBytes = 300},
        {.Name = "standard output closed, text longer than the buffer",
         .InChild = [] { CloseHandles({1}); },
         .Ends = {.Status = InvalidHandle},
         .Arguments = {Boot46, Target56}},
        {.Name = "handles 0-4 all closed",
         .InChild =
             [] {
                 CloseHandles({0, 1, 2, 3, 4});
             },
         .Ends = {.Status = InvalidHandle}},
        {.Name = "standard input closed", .InChild = [] { CloseHandles({0}); }, .Ends = Complete},
        {.Name = "handles 0 and 2-4 closed",
         .InChild =
             [] {
                 CloseHandles({0, 2, 3, 4});
             },
         .Ends = Complete},
        {.Name = "no handle left for a file",
         .InChild =
             [] {
                 CloseHandles({3, 4});
                 Limit(RLIMIT_NOFILE, 4);
             },
         .Ends = {.Status = TooManyOpenFiles, .Text = "lorimast read BOOT.IMG", .Message = true}},
        // A standard output that cannot be written stops the run at the first
        // text, before any file is opened.
        {.Name = "standard output open for reading only",
         .InChild = [] { ReadOnlyOutput(false); },
         .Ends = {.Status = InvalidHandle}},
        {.Name = "standard output the read end of a pipe",
         .InChild = [] { ReadOnlyOutput(true); },
         .Ends = {.Status = InvalidHandle}},
        // The file-size limit fails the write instead of killing the run.
        {.Name = "file-size limit inside the sector",
         .InChild = [] { Limit(RLIMIT_FSIZE, 100); },
         .Ends = {.Status = ShortWriteError, .Text = CompleteText, .Message = true, .MergedBytes = 100}},
        {.Name = "file-size limit 0",
         .InChild = [] { Limit(RLIMIT_FSIZE, 0); },
         .Ends = {.Status = ShortWriteError, .Text = CompleteText, .Message = true},
         .Output = OutputTo::Pipe},
        // The stop message on a non-blocking output that a slow reader drains
        // waits for room as the text does, and arrives whole.
        {.Name = "stop message on a slowly read non-blocking socket",
         .Ends = {.Status = ShortReadError, .Text = "lorimast read BOOT.IMG", .Message = true},
         .BootBytes = 300,
         .Output = OutputTo::SlowSocket},
        // ---- paths ----
        // The system's own refusals of a path keep their codes.
        {.Name = "path the system cannot take",
         .Ends = {.Status = PathNotFound, .Text = "lorimast read BOOT.IMG " + TooLong, .Message = true},
         .Arguments = {"BOOT.IMG", TooLong}},
        {.Name = "file as a directory",
         .Ends = {.Status = PathNotFound, .Text = "lorimast read BOOT.IMG TARGET.IMG/x", .Message = true},
         .Arguments = {"BOOT.IMG", "TARGET.IMG/x"}},
        {.Name = "running program as target",
         .Ends = {.Status = AccessDenied,
                  .Text = std::string("lorimast read BOOT.IMG ") + ProgramWord,
                  .Message = true},
         .Arguments = {"BOOT.IMG", ProgramWord}},
        // ---- system calls made to fail ----
        {.Name = "standard output closed, no /dev/null to fill it",
         .InChild = [] { CloseHandles({1}); },
         .Ends = {.Status = InvalidHandle},
         .Strace = {"-P", "/dev/null", "-e", "inject=openat:error=ENOENT"}},
        {.Name = "standard input closed, no /dev/null to fill it",
         .InChild = [] { CloseHandles({0}); },
         .Ends = Complete,
         .Strace = {"-P", "/dev/null", "-e", "inject=openat:error=ENOENT"}},
        // Lock calls that fail for other reasons let the run go on: a file
        // system that cannot lock is a DOS without file sharing.
        {.Name = "lock probe cut short",
         .Ends = Complete,
         .Strace = {"-P", "TARGET.IMG", "-e", "inject=flock:error=EINTR:when=1"}},
        {.Name = "file system that cannot lock",
         .Ends = Complete,
         .Strace = {"-P", "BOOT.IMG", "-P", "TARGET.IMG", "-e", "inject=flock,fcntl:error=ENOLCK"}},
        {.Name = "look at the target's kind cut short",
         .Ends = Complete,
         .Strace = {"-P", "TARGET.IMG", "-e", "inject=newfstatat:error=EINTR:when=1"}},
        {.Name = "look at the target's kind fails",
         .Ends = {.Status = GeneralFailure, .Text = "lorimast read BOOT.IMG TARGET.IMG", .Message = true},
         .Strace = {"-P", "TARGET.IMG", "-e", "inject=newfstatat:error=EIO"}},
        // Calls that another signal cuts short go again.
        {.Name = "read cut short",
         .Ends = Complete,
         .Strace = {"-P", "BOOT.IMG", "-e", "inject=read:error=EINTR:when=1"}},
        {.Name = "open cut short",
         .Ends = Complete,
         .Strace = {"-P", "TARGET.IMG", "-e", "inject=openat:error=EINTR:when=1"}},
        {.Name = "close cut short", .Ends = Complete, .Strace = {"-P", "BOOT.IMG", "-e", "inject=close:error=EINTR"}},
        {.Name = "sector write fails",
         .Ends = {.Status = WriteFault, .Text = CompleteText, .Message = true},
         .Strace = {"-P", "TARGET.IMG", "-e", "inject=write:error=EIO"}},
        // The close flushes the sector to the disk first; a regular file or a
        // disk whose flush fails, for whatever reason, fails the close.
        {.Name = "flush fails",
         .Ends = {.Status = WriteFault, .Text = CompleteText, .Message = true, .MergedBytes = 512},
         .Strace = {"-P", "TARGET.IMG", "-e", "inject=fdatasync:error=EIO"}},
        {.Name = "flush finds the disk full",
         .Ends = {.Status = ShortWriteError, .Text = CompleteText, .Message = true, .MergedBytes = 512},
         .Strace = {"-P", "TARGET.IMG", "-e", "inject=fdatasync:error=ENOSPC"}},
        {.Name = "flush over quota",
         .Ends = {.Status = ShortWriteError, .Text = CompleteText, .Message = true, .MergedBytes = 512},
         .Strace = {"-P", "TARGET.IMG", "-e", "inject=fdatasync:error=EDQUOT"}},
        {.Name = "flush finds the file system turned read-only",
         .Ends = {.Status = WriteProtected, .Text = CompleteText, .Message = true, .MergedBytes = 512},
         .Strace = {"-P", "TARGET.IMG", "-e", "inject=fdatasync:error=EROFS"}},
        {.Name = "flush refused as unsupported",
         .Ends = {.Status = GeneralFailure, .Text = CompleteText, .Message = true, .MergedBytes = 512},
         .Strace = {"-P", "TARGET.IMG", "-e", "inject=fdatasync:error=EINVAL"}},
        {.Name = "flush cut short",
         .Ends = Complete,
         .Strace = {"-P", "TARGET.IMG", "-e", "inject=fdatasync:error=EINTR:when=1"}},
        // A written file whose kind cannot be looked at at its close (the
        // third look at the target: the held path, the opened file, the close)
        // is flushed, which reports what is wrong with it.
        {.Name = "flush fails where the kind cannot be looked at",
         .Ends = {.Status = WriteFault, .Text = CompleteText, .Message = true, .MergedBytes = 512},
         .Strace = {"-P", "TARGET.IMG", "-e", "inject=newfstatat:error=EIO:when=3", "-e",
                    "inject=fdatasync:error=EIO"}},
        // Only what the tool wrote is flushed, and only what keeps it: the boot
        // image never, a character device (nothing to flush) not at all.
        {.Name = "boot image is never flushed",
         .Ends = Complete,
         .Strace = {"-P", "BOOT.IMG", "-e", "inject=fdatasync:error=EIO"}},
        {.Name = "character device as target is not flushed",
         .Ends = {.Text = "lorimast read BOOT.IMG /dev/zero write"},
         .Arguments = {"BOOT.IMG", "/dev/zero"},
         .Strace = {"-P", "/dev/zero", "-e", "inject=fdatasync:error=EIO"}},
    };
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, KerfmillParent, ::testing::ValuesIn(ParentCases()), ByCaseName{});

}  // namespace
