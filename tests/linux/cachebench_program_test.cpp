// cachebench as a user runs it: redirected, on a terminal, interrupted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <regex>

#include "cachebench_texts.h"
#include "codes.h"
#include "files.h"
#include "process.h"
#include "report_cases.h"
#include "stop_message.h"
#include "test_names.h"

namespace {

using namespace std::chrono_literals;

// The whole report, with whatever rates this machine measured.
bool IsWholeReport(const std::string& text) {
    static const std::regex rate(": *([0-9]+) KB/s\r\n");
    std::vector<std::string> rates;
    for (std::sregex_iterator found(text.begin(), text.end(), rate), end; found != end; ++found)
        rates.push_back((*found)[1]);
    return rates.size() == static_cast<size_t>(BlockSizeCount) && text == WholeReport(rates);
}

// What a run may leave when it ends early: the report up to some byte, with
// each rate cut anywhere. Rates are put as "N" on both sides, so any text
// that repeats or drops a piece no longer lines up.
bool IsStartOfReport(const std::string& text) {
    const std::string shape = WholeReport(std::vector<std::string>(BlockSizeCount, "N"));
    std::string rates = std::regex_replace(text, std::regex(": *[0-9]*"), ":" + InColumns("N", 7));
    return shape.compare(0, rates.size(), rates) == 0;
}

// On a terminal each dot is shown as its size starts, not held back with the
// report. Held-back text would reach the terminal in one read, so the dots
// must come in reads of their own, before the read that brings the report.
// Only the order of the reads is checked: the measurement spaces the dots a
// tick apart, but a busy machine may delay the reader by as much.
TEST(CachebenchProgram, TerminalShowsEachDotBeforeItsMeasurement) {
    TerminalSession terminal(CACHEBENCH_PATH);
    ASSERT_TRUE(terminal.WaitFor("640 KB", 20s)) << terminal.Output();
    EXPECT_EQ(terminal.Finish(30s), 0);
    std::vector<size_t> dotReads;
    size_t reportRead = SIZE_MAX;
    const std::vector<std::string>& reads = terminal.Reads();
    for (size_t read = 0; read < reads.size(); ++read) {
        for (char c : reads[read])
            if (c == '.') dotReads.push_back(read);
        if (reportRead == SIZE_MAX && reads[read].find("KB/s") != std::string::npos) reportRead = read;
    }
    ASSERT_EQ(dotReads.size(), 9u) << terminal.Output();
    // Eight or more ticks lie between the first dot and the last, nine or
    // more between the first dot and the report.
    EXPECT_LT(dotReads.front(), dotReads.back());
    EXPECT_LT(dotReads.front(), reportRead);
    EXPECT_LE(dotReads.back(), reportRead);
    EXPECT_TRUE(IsWholeReport(terminal.Output())) << terminal.Output();
}

TEST(CachebenchProgram, CtrlCDuringTheMeasurementEndsWith255) {
    TerminalSession terminal(CACHEBENCH_PATH);
    ASSERT_TRUE(terminal.WaitFor("Read test..", 20s)) << terminal.Output();
    terminal.Type('\x03');
    int status = terminal.Finish(30s);
    std::string output = terminal.Output();
    EXPECT_EQ(status, KeyboardBreakStatus);
    EXPECT_EQ(output.rfind(Banner, 0), 0u) << output;
    EXPECT_EQ(output.find("Runtime error"), std::string::npos) << output;
    EXPECT_EQ(output.find("KB/s"), std::string::npos) << output;
}

// The first output call waits on a terminal whose output is stopped; Ctrl-C
// ends the run there, and the exit sequence writes that call's text, once.
TEST(CachebenchProgram, CtrlCWhileTheTerminalIsStoppedEndsWith255) {
    TerminalSession terminal(CACHEBENCH_PATH, true);
    ASSERT_TRUE(WaitUntilBlockedIn(terminal.Pid(), "wait_woken"));
    terminal.Type('\x03');
    EXPECT_EQ(terminal.Finish(30s), KeyboardBreakStatus);
    EXPECT_EQ(terminal.Output(), BannerTitle + "\r\n");
}

// The banner, the dots and their line end fill less than the 128-byte
// buffer, so redirected output makes no write before the report: a break
// during the measurement is acted on at the buffer's first write, and the
// exit sequence writes those 128 bytes, once.
constexpr size_t FirstBuffer = 128;

enum class Remains { WholeReport, FirstBuffer, Nothing, StopBeforeReport };

// A run as its parent and the system set it up, and what it must still
// give. Every run gets arguments, which it ignores.
struct ProgramCase {
    const char* Name;
    RunOptions Run;
    std::vector<std::string> Strace;  // strace options that make calls fail
    int Status = 0;
    Remains Leaves = Remains::WholeReport;
};
void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.Name; }

// The tick is running once the program handles SIGALRM: it measures.
void BreakWhileMeasuring(pid_t pid) {
    ASSERT_TRUE(WaitUntilCaught(pid, SIGALRM));
    kill(pid, SIGINT);
    ASSERT_TRUE(WaitUntilSignalTaken(pid, SIGINT));
}

// Stopped while it measures, the program has not written yet; the break
// then waits for its first write.
void BreakBeforeFirstWrite(pid_t pid) {
    ASSERT_TRUE(WaitUntilCaught(pid, SIGALRM));
    ASSERT_TRUE(StopProcess(pid));
    EXPECT_EQ(FilePosition(pid, 1), 0) << "the report was written before the break could come";
    kill(pid, SIGINT);
    kill(pid, SIGCONT);
}

// The buffer's first write waits on a full pipe; after the break the exit
// sequence writes the same bytes again and waits too, until the pipe is read.
void BreakWhileTheFirstWriteWaits(pid_t pid) {
    ASSERT_TRUE(WaitUntilBlockedIn(pid, "pipe_write"));
    kill(pid, SIGINT);
    ASSERT_TRUE(WaitUntilSignalTaken(pid, SIGINT));
    ASSERT_TRUE(WaitUntilBlockedIn(pid, "pipe_write"));
}

void MakeOutputNonBlocking() { fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK); }

// A write that cannot go on waits, as on DOS, until the pipe is read.
void ReadWhenWaiting(pid_t pid) { ASSERT_TRUE(WaitUntilBlockedIn(pid, "poll")); }

const std::vector<ProgramCase>& ProgramCases() {
    static const std::vector<ProgramCase> cases = {
        {.Name = "standard output a file", .Run = {}},
        {.Name = "standard output a pipe", .Run = {.Output = OutputTo::Pipe}},
        // The report cannot be written: the run says so through its status.
        {.Name = "standard output /dev/full",
         .Run = {.Output = OutputTo::DevFull},
         .Status = ShortWriteError,
         .Leaves = Remains::Nothing},
        {.Name = "standard output a pipe its reader closed",
         .Run = {.Output = OutputTo::ClosedPipe},
         .Status = ShortWriteError,
         .Leaves = Remains::Nothing},
        {.Name = "standard output closed",
         .Run = {.InChild = [] { close(1); }},
         .Status = InvalidHandle,
         .Leaves = Remains::Nothing},
        {.Name = "standard output open for reading only",
         .Run = {.InChild = [] { dup2(open(CACHEBENCH_PATH, O_RDONLY), 1); }},
         .Status = InvalidHandle,
         .Leaves = Remains::Nothing},
        {.Name = "standard output the read end of a pipe",
         .Run = {.InChild =
                     [] {
                         int fds[2];
                         if (pipe(fds) == 0) dup2(fds[0], 1);
                     }},
         .Status = InvalidHandle,
         .Leaves = Remains::Nothing},
        {.Name = "handles 0 and 2-4 closed",
         .Run = {.InChild =
                     [] {
                         for (int fd : {0, 2, 3, 4}) close(fd);
                     }}},
        {.Name = "file-size limit 0",
         .Run = {.InChild = [] { Limit(RLIMIT_FSIZE, 0); }},
         .Status = ShortWriteError,
         .Leaves = Remains::Nothing},
        {.Name = "break ignored by the parent",
         .Run = {.InChild = [] { signal(SIGINT, SIG_IGN); }, .WhileRunning = BreakWhileMeasuring}},
        {.Name = "break before the buffered text went out",
         .Run = {.WhileRunning = BreakBeforeFirstWrite},
         .Status = KeyboardBreakStatus,
         .Leaves = Remains::FirstBuffer},
        {.Name = "break while the first write waits on a full pipe",
         .Run = {.Output = OutputTo::FullPipe, .WhileRunning = BreakWhileTheFirstWriteWaits},
         .Status = KeyboardBreakStatus,
         .Leaves = Remains::FirstBuffer},
        {.Name = "full pipe left non-blocking by the parent",
         .Run = {.Output = OutputTo::FullPipe, .InChild = MakeOutputNonBlocking, .WhileRunning = ReadWhenWaiting}},
        // The tick: the run either gets it or stops before it measures.
        {.Name = "SIGALRM blocked by the parent", .Run = {.InChild = [] { BlockSignal(SIGALRM); }}},
        {.Name = "no room for queued signals",
         .Run = {.InChild = [] { Limit(RLIMIT_SIGPENDING, 0); }},
         .Status = NotEnoughMemory,
         .Leaves = Remains::StopBeforeReport},
        {.Name = "timer cannot be made",
         .Run = {},
         .Strace = {"-e", "inject=timer_create:error=EAGAIN"},
         .Status = NotEnoughMemory,
         .Leaves = Remains::StopBeforeReport},
        {.Name = "timer cannot be set",
         .Run = {},
         .Strace = {"-e", "inject=timer_settime:error=EINVAL:when=1"},
         .Status = GeneralFailure,
         .Leaves = Remains::StopBeforeReport},
        {.Name = "its own processor time cannot be read",
         .Run = {},
         .Strace = {"-e", "inject=clock_gettime:error=EINVAL"},
         .Status = GeneralFailure,
         .Leaves = Remains::StopBeforeReport},
        {.Name = "SIGALRM cannot be unblocked",
         .Run = {},
         .Strace = {"-e", "inject=rt_sigprocmask:error=EINVAL"},
         .Status = GeneralFailure,
         .Leaves = Remains::StopBeforeReport},
        {.Name = "every re-arm of the timer fails",
         .Run = {},
         .Strace = {"-e", "inject=timer_settime:error=EINVAL:when=2+"}},
    };
    return cases;
}

class CachebenchRun : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(CachebenchRun, EndsAsItShould) {
    const ProgramCase& c = GetParam();
    RunOptions options = c.Run;
    options.Program = CACHEBENCH_PATH;
    options.Arguments = {"ignored", "arguments"};
    if (!c.Strace.empty()) options = UnderStrace(options, c.Strace);
    RunResult run = RunTool(options);
    EXPECT_EQ(run.Signal, 0);
    EXPECT_EQ(run.Status, c.Status);
    switch (c.Leaves) {
    case Remains::WholeReport: EXPECT_TRUE(IsWholeReport(run.Output)) << run.Output; break;
    case Remains::FirstBuffer:
        EXPECT_EQ(run.Output.size(), FirstBuffer) << run.Output;
        EXPECT_TRUE(IsStartOfReport(run.Output)) << run.Output;
        break;
    case Remains::Nothing: EXPECT_EQ(run.Output, ""); break;
    case Remains::StopBeforeReport: {
        std::optional<StopMessage> stop = ParseStop(run.Output);
        ASSERT_TRUE(stop) << run.Output;
        EXPECT_EQ(stop->Code, c.Status);
        EXPECT_EQ(stop->TextBefore, "");
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CachebenchRun, ::testing::ValuesIn(ProgramCases()), ByCaseName{});

}  // namespace
