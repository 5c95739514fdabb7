// What happens to kerfmill while it waits: breaks and signals, FIFOs whose
// writers come late or leave early, and its locks held meanwhile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codes.h"
#include "kerfmill_program.h"
#include "platform.h"
#include "test_names.h"

namespace {

// What happens while the program waits: on a FIFO (for a writer, or for
// its bytes) or on a full pipe. Once the program sleeps in the wait
// channel WhenBlockedIn, it gets Signal (0: none), and then, when
// FeedBytes is not -1, that many bytes of the boot image go into the FIFO
// and the test's writer goes away. Before that, another program's
// `flock -n` with FlockWhileWaiting (options and file) must fail: the
// program holds its lock from the open to the close.
struct WaitCase {
    const char* Name;
    const char* WhenBlockedIn;
    Outcome Ends;
    const char* Fifo = nullptr;  // this image is a FIFO
    // The test opens the FIFO for writing before the run; else only once
    // the program waits for a writer.
    bool WriterFirst = true;
    int Signal = SIGINT;
    int FeedBytes = -1;
    std::function<void()> InChild;
    OutputTo Output = OutputTo::File;
    const char* FlockWhileWaiting = nullptr;
    int BootBytes = 512;
};

class KerfmillWaits : public ::testing::TestWithParam<WaitCase> {};

TEST_P(KerfmillWaits, EndsAsTheCaseSays) {
    const WaitCase& c = GetParam();
    bool fifoBoot = c.Fifo && std::string(c.Fifo) == "BOOT.IMG";
    bool fifoTarget = c.Fifo && std::string(c.Fifo) == "TARGET.IMG";
    CaseFolder folder(fifoBoot ? NoFile : c.BootBytes, fifoTarget ? NoFile : 1024);
    std::string fifo = c.Fifo ? folder / c.Fifo : "";
    if (c.Fifo) {
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    }
    int writer = -1;
    if (c.Fifo && c.WriterFirst) {
        ASSERT_GE(writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC), 0);
    }
    RunOptions options = folder.Options();
    options.InChild = c.InChild;
    options.Output = c.Output;
    options.WhileRunning = [&](pid_t pid) {
        ASSERT_TRUE(WaitUntilBlockedIn(pid, c.WhenBlockedIn)) << "the program did not wait in " << c.WhenBlockedIn;
        if (c.FlockWhileWaiting) {
            RunResult flock = RunCommand(std::string("cd ") + folder.Folder().Path() + " && flock -n " +
                                         c.FlockWhileWaiting + " true");
            EXPECT_EQ(flock.Status, 1) << "another program's flock " << c.FlockWhileWaiting << " got the lock";
        }
        if (c.Signal != 0) {
            kill(pid, c.Signal);
            ASSERT_TRUE(WaitUntilSignalTaken(pid, c.Signal)) << "signal " << c.Signal << " was not taken";
        }
        if (c.FeedBytes >= 0) {
            if (writer < 0) writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            std::vector<uint8_t> bytes = BootImageBytes(c.FeedBytes);
            EXPECT_EQ(write(writer, bytes.data(), bytes.size()), c.FeedBytes);
            close(writer);
            writer = -1;
        }
    };
    RunResult run = RunTool(options);
    if (writer >= 0) close(writer);
    folder.Check(run, c.Ends);
}

const Outcome BreakDuringBoot{.Status = KeyboardBreakStatus, .Text = "lorimast read BOOT.IMG"};
const Outcome BreakDuringTarget{.Status = KeyboardBreakStatus, .Text = "lorimast read BOOT.IMG TARGET.IMG"};

// The program's files land from descriptor 10 on.
void TakeDescriptorsBelowTen() {
    for (int fd = 3; fd < 10; ++fd) dup2(open("/dev/null", O_RDONLY), fd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KerfmillWaits,
    ::testing::ValuesIn(std::vector<WaitCase>{
        // A break while a call blocks ends the run at once, no message, both
        // images as they were.
        {.Name = "break while reading a FIFO as boot image",
         .WhenBlockedIn = "pipe_read",
         .Ends = BreakDuringBoot,
         .Fifo = "BOOT.IMG"},
        {.Name = "break while reading a FIFO as target",
         .WhenBlockedIn = "pipe_read",
         .Ends = BreakDuringTarget,
         .Fifo = "TARGET.IMG"},
        {.Name = "break while a FIFO boot image waits for a writer",
         .WhenBlockedIn = "wait_for_partner",
         .Ends = BreakDuringBoot,
         .Fifo = "BOOT.IMG",
         .WriterFirst = false},
        {.Name = "break while a FIFO target waits for a writer",
         .WhenBlockedIn = "wait_for_partner",
         .Ends = BreakDuringTarget,
         .Fifo = "TARGET.IMG",
         .WriterFirst = false},
        // The sector is written; the text then waits on a pipe nobody reads,
        // and the break gives that write up instead of waiting for ever.
        {.Name = "break while the text waits on a full pipe",
         .WhenBlockedIn = "pipe_write",
         .Ends = {.Status = KeyboardBreakStatus, .MergedBytes = 512},
         .Output = OutputTo::FullPipe},
        // The stop's text too: the break, acted on while the vector is still
        // the run's, gives the write up and ends the run with 255.
        {.Name = "break while a stop's text waits on a full pipe",
         .WhenBlockedIn = "pipe_write",
         .Ends = {.Status = KeyboardBreakStatus},
         .Output = OutputTo::FullPipe,
         .BootBytes = 300},
        // A break blocked by the parent is let through for the run, as DOS lets
        // Ctrl-C end any wait.
        {.Name = "break blocked by the parent",
         .WhenBlockedIn = "pipe_read",
         .Ends = BreakDuringBoot,
         .Fifo = "BOOT.IMG",
         .InChild = [] { BlockSignal(SIGINT); }},
        {.Name = "break ignored by the parent stays ignored",
         .WhenBlockedIn = "pipe_read",
         .Ends = Complete,
         .Fifo = "BOOT.IMG",
         .FeedBytes = 512,
         .InChild = [] { signal(SIGINT, SIG_IGN); }},
        // A FIFO is read as cat reads it: the program waits for a writer that
        // starts after it, takes what it writes, and ends where it goes.
        {.Name = "FIFO boot image whose writer starts after the program",
         .WhenBlockedIn = "wait_for_partner",
         .Ends = Complete,
         .Fifo = "BOOT.IMG",
         .WriterFirst = false,
         .Signal = 0,
         .FeedBytes = 512},
        {.Name = "FIFO target whose writer starts after the program",
         .WhenBlockedIn = "wait_for_partner",
         .Ends = {.Status = SeekError, .Text = CompleteText, .Message = true},
         .Fifo = "TARGET.IMG",
         .WriterFirst = false,
         .Signal = 0,
         .FeedBytes = 512},
        {.Name = "FIFO boot image whose late writer leaves after 100 bytes",
         .WhenBlockedIn = "wait_for_partner",
         .Ends = {.Status = ShortReadError, .Text = "lorimast read BOOT.IMG", .Message = true},
         .Fifo = "BOOT.IMG",
         .WriterFirst = false,
         .Signal = 0,
         .FeedBytes = 100},
        {.Name = "FIFO boot image whose writer leaves after 100 bytes",
         .WhenBlockedIn = "pipe_read",
         .Ends = {.Status = ShortReadError, .Text = "lorimast read BOOT.IMG", .Message = true},
         .Fifo = "BOOT.IMG",
         .Signal = 0,
         .FeedBytes = 100},
        {.Name = "FIFO target whose writer leaves after 100 bytes",
         .WhenBlockedIn = "pipe_read",
         .Ends = {.Status = ShortReadError, .Text = "lorimast read BOOT.IMG TARGET.IMG", .Message = true},
         .Fifo = "TARGET.IMG",
         .Signal = 0,
         .FeedBytes = 100},
        // The program holds its lock on a file it has open, here while it waits
        // for the file's bytes.
        {.Name = "boot image locked while it is read",
         .WhenBlockedIn = "pipe_read",
         .Ends = Complete,
         .Fifo = "BOOT.IMG",
         .Signal = 0,
         .FeedBytes = 512,
         .FlockWhileWaiting = "--exclusive BOOT.IMG"},
        {.Name = "target locked while it is read",
         .WhenBlockedIn = "pipe_read",
         .Ends = {.Status = SeekError, .Text = CompleteText, .Message = true},
         .Fifo = "TARGET.IMG",
         .Signal = 0,
         .FeedBytes = 512,
         .FlockWhileWaiting = "--shared TARGET.IMG"},
        // A FIFO takes one descriptor, as a file does, whatever its number.
        {.Name = "FIFO boot image with one descriptor left",
         .WhenBlockedIn = "wait_for_partner",
         .Ends = Complete,
         .Fifo = "BOOT.IMG",
         .WriterFirst = false,
         .Signal = 0,
         .FeedBytes = 512,
         .InChild = [] { Limit(RLIMIT_NOFILE, FirstFileHandle + 1); }},
        {.Name = "FIFO boot image on a two-digit descriptor",
         .WhenBlockedIn = "pipe_read",
         .Ends = Complete,
         .Fifo = "BOOT.IMG",
         .Signal = 0,
         .FeedBytes = 512,
         .InChild = TakeDescriptorsBelowTen},
        // SIGFPE sent by another program is no divide fault of the tool's: it
        // does what the parent set up for it.
        {.Name = "SIGFPE from another program",
         .WhenBlockedIn = "pipe_read",
         .Ends = {.Status = -1, .EndSignal = SIGFPE},
         .Fifo = "BOOT.IMG",
         .Signal = SIGFPE},
        {.Name = "SIGFPE from another program, ignored by the parent",
         .WhenBlockedIn = "pipe_read",
         .Ends = Complete,
         .Fifo = "BOOT.IMG",
         .Signal = SIGFPE,
         .FeedBytes = 512,
         .InChild =
             [] {
                 signal(SIGFPE, SIG_IGN);
                 // A sanitised build's run-time would put its own handler in the
                 // place of what the parent set up.
                 setenv("ASAN_OPTIONS", "handle_sigfpe=0", 1);
             }},
        {.Name = "SIGFPE from another program, blocked by the parent",
         .WhenBlockedIn = "pipe_read",
         .Ends = Complete,
         .Fifo = "BOOT.IMG",
         .Signal = SIGFPE,
         .FeedBytes = 512,
         .InChild = [] { BlockSignal(SIGFPE); }},
    }),
    ByCaseName{});

// SIGFPE that the parent blocked is blocked again when the vectors are given
// back: sent while the stop's message waits on a full pipe, it stays
// pending, and the break that comes next ends the process as the parent's
// SIGINT does. The pipe holds one page and is filled so that the buffered
// text just fits, and the message's first character waits.
TEST(KerfmillSignals, BlockedSigfpeIsBlockedAgainOnceTheVectorsAreGivenBack) {
    CaseFolder folder(300);
    const std::string text = "lorimast read BOOT.IMG";
    RunOptions options = folder.Options();
    options.InChild = [&] {
        BlockSignal(SIGFPE);
        int fds[2];
        if (pipe(fds) != 0 || fcntl(fds[1], F_SETPIPE_SZ, 4096) != 4096) _exit(125);
        std::string filling(4096 - text.size(), 'x');
        if (write(fds[1], filling.data(), filling.size()) != static_cast<ssize_t>(filling.size())) _exit(125);
        dup2(fds[1], 1);  // the read end stays open in the program, unread
    };
    options.WhileRunning = [&](pid_t pid) {
        ASSERT_TRUE(WaitUntilBlockedIn(pid, "pipe_write")) << "the stop's message did not wait";
        kill(pid, SIGFPE);
        kill(pid, SIGINT);
    };
    RunResult run = RunTool(options);
    EXPECT_FALSE(run.TimedOut);
    EXPECT_EQ(run.Signal, SIGINT);
    EXPECT_EQ(ReadFile(folder / "TARGET.IMG"), TargetImageBytes(1024));
}

}  // namespace
