// kerfmill run from bash: pipes and process substitutions as its images, the
// caller's own locks seen through /proc, and its standard handles on an image.
#include <gtest/gtest.h>

#include <unistd.h>

#include "codes.h"
#include "kerfmill_program.h"
#include "platform.h"
#include "test_names.h"

namespace {

// Runs through bash -c, KERFMILL (ProgramWord) standing for the program.
struct ShellCase {
    const char* Name;
    const char* Command;
    Outcome Ends;
    // Runs in a mount namespace of its own, where it may unmount /proc.
    bool OwnMounts = false;
    // Runs the program as nobody (setpriv), which needs root.
    bool AsNobody = false;
};

class KerfmillShell : public ::testing::TestWithParam<ShellCase> {};

TEST_P(KerfmillShell, EndsAsTheCaseSays) {
    const ShellCase& c = GetParam();
    if (c.OwnMounts && RunCommand("unshare --mount true").Status != 0)
        GTEST_SKIP() << "no mount namespace could be made (unshare --mount fails): run as root";
    if (c.AsNobody && geteuid() != 0) GTEST_SKIP() << "running the program as nobody needs root: run as root";
    CaseFolder folder;
    RunOptions options = folder.Options();
    std::string command = WithProgram(c.Command);
    options.Program = c.OwnMounts ? "/usr/bin/unshare" : "/bin/bash";
    options.Arguments = {"-c", command};
    if (c.OwnMounts) options.Arguments.insert(options.Arguments.begin(), {"--mount", "/bin/bash"});
    folder.Check(RunTool(options), c.Ends);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KerfmillShell,
    ::testing::ValuesIn(std::vector<ShellCase>{
        // A pipe whose writers have gone is a file that ends there.
        {.Name = "process substitution shorter than a sector",
         .Command = "exec KERFMILL <(head -c 100 BOOT.IMG) TARGET.IMG",
         .Ends = {.Status = ShortReadError, .Text = "lorimast read /dev/fd/63", .Message = true}},
        {.Name = "empty process substitution",
         .Command = "exec KERFMILL <(true) TARGET.IMG",
         .Ends = {.Status = ShortReadError, .Text = "lorimast read /dev/fd/63", .Message = true}},
        {.Name = "drained process substitution",
         .Command = "exec 7< <(true); cat <&7 >/dev/null; exec KERFMILL /dev/fd/7 TARGET.IMG",
         .Ends = {.Status = ShortReadError, .Text = "lorimast read /dev/fd/7", .Message = true}},
        {.Name = "pipe shorter than a sector on standard input",
         .Command = "head -c 100 BOOT.IMG | exec KERFMILL /dev/stdin TARGET.IMG",
         .Ends = {.Status = ShortReadError, .Text = "lorimast read /dev/stdin", .Message = true}},
        {.Name = "boot image through a pipe on standard input",
         .Command = "cat BOOT.IMG | exec KERFMILL /dev/stdin TARGET.IMG",
         .Ends = {.Text = "lorimast read /dev/stdin TARGET.IMG write", .MergedBytes = 512}},
        // The caller's own lock, taken to serialise its runs, lets the tool in.
        {.Name = "target locked by the flock that runs the tool",
         .Command = "flock TARGET.IMG KERFMILL BOOT.IMG TARGET.IMG",
         .Ends = Complete},
        {.Name = "target locked by the calling script",
         .Command = "exec 9<>TARGET.IMG; flock 9; KERFMILL BOOT.IMG TARGET.IMG",
         .Ends = Complete},
        {.Name = "target locked by the calling script, descriptor not passed on",
         .Command = "exec 9<>TARGET.IMG; flock 9; KERFMILL BOOT.IMG TARGET.IMG 9<&-",
         .Ends = Complete},
        {.Name = "boot image locked by the calling script",
         .Command = "exec 9<>BOOT.IMG; flock 9; KERFMILL BOOT.IMG TARGET.IMG 9<&-",
         .Ends = Complete},
        // Without /proc the tool cannot tell whose lock it is, and keeps out;
        // a FIFO needs no /proc.
        {.Name = "caller's lock without /proc",
         .Command = "umount -l /proc && flock TARGET.IMG KERFMILL BOOT.IMG TARGET.IMG",
         .Ends = {.Status = SharingViolation, .Text = "lorimast read BOOT.IMG TARGET.IMG", .Message = true},
         .OwnMounts = true},
        {.Name = "FIFO boot image without /proc",
         .Command = "umount -l /proc && mkfifo FIFO && { timeout 20 sh -c 'cat BOOT.IMG > FIFO' & } && KERFMILL FIFO "
                    "TARGET.IMG",
         .Ends = {.Text = "lorimast read FIFO TARGET.IMG write", .MergedBytes = 512},
         .OwnMounts = true},
        // A lock is the caller's only when /proc shows a caller holding it now:
        // a refusal that /proc/locks does not list, or a /proc that numbers the
        // processes of another PID namespace, keeps the tool out.
        {.Name = "caller's lock with /proc/locks hidden",
         .Command = "mount --bind /dev/null /proc/locks && flock TARGET.IMG KERFMILL BOOT.IMG TARGET.IMG",
         .Ends = {.Status = SharingViolation, .Text = "lorimast read BOOT.IMG TARGET.IMG", .Message = true},
         .OwnMounts = true},
        {.Name = "another's lock seen from a PID namespace without its own /proc",
         .Command = "mkfifo LOCKED && exec unshare --pid --fork --mount-proc bash -c '"
                    "flock TARGET.IMG sh -c \"echo > LOCKED; exec sleep 600\" & read < LOCKED; "
                    "unshare --pid --fork bash -c \"KERFMILL BOOT.IMG TARGET.IMG; exit \\$?\"'",
         .Ends = {.Status = SharingViolation, .Text = "lorimast read BOOT.IMG TARGET.IMG", .Message = true},
         .OwnMounts = true},
        {.Name = "caller's two shared flocks",
         .Command = "exec 8<TARGET.IMG 9<TARGET.IMG; flock -s 8; flock -s 9; "
                    "KERFMILL BOOT.IMG TARGET.IMG 8<&- 9<&-",
         .Ends = Complete},
        // A process name may hold anything; the chain of callers goes on past it.
        {.Name = "caller's lock above a caller whose name holds a parenthesis",
         .Command =
             "cp /bin/bash './p) S 1 (' && flock TARGET.IMG './p) S 1 (' -c 'KERFMILL BOOT.IMG TARGET.IMG; exit $?'",
         .Ends = Complete},
        // The check for the caller's lock needs descriptors; without them the
        // run ends as one out of handles does.
        {.Name = "caller's lock with too few descriptors for the check",
         .Command = "flock TARGET.IMG prlimit --nofile=6 KERFMILL BOOT.IMG TARGET.IMG",
         .Ends = {.Status = TooManyOpenFiles, .Text = "lorimast read BOOT.IMG TARGET.IMG", .Message = true}},
        // Standard output or error on an image: refused at that image's open,
        // before either image is changed, and no text goes into it.
        {.Name = "standard output is the target",
         .Command = "KERFMILL BOOT.IMG TARGET.IMG 1<>TARGET.IMG",
         .Ends = {.Status = AccessDenied}},
        {.Name = "standard output is the boot image",
         .Command = "KERFMILL BOOT.IMG TARGET.IMG 1<>BOOT.IMG",
         .Ends = {.Status = AccessDenied}},
        {.Name = "standard error is the target",
         .Command = "KERFMILL BOOT.IMG TARGET.IMG 2<>TARGET.IMG",
         .Ends = {.Status = AccessDenied, .Text = "lorimast read BOOT.IMG TARGET.IMG", .Message = true}},
        {.Name = "missing file in the root folder",
         .Command = "KERFMILL /no-such-file TARGET.IMG",
         .Ends = {.Status = FileNotFound, .Text = "lorimast read /no-such-file", .Message = true}},
        // DOS opens a FIFO for reading and writing too.
        {.Name = "FIFO boot image the user may read but not write",
         .Command =
             "mkfifo -m 644 FIFO && setpriv --reuid=nobody --regid=nogroup --clear-groups KERFMILL FIFO TARGET.IMG",
         .Ends = {.Status = AccessDenied, .Text = "lorimast read FIFO", .Message = true},
         .AsNobody = true},
    }),
    ByCaseName{});

}  // namespace
