// cachebench as a user runs it: redirected, on a terminal, interrupted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <regex>

#include "codes.h"
#include "process.h"
#include "report_cases.h"

namespace {

using namespace std::chrono_literals;

// The report's lines of sizes, each with `rate` standing for its rate.
std::string SizeLines(const std::string& rate) {
    std::string lines;
    for (uint16_t size : BlockSizesKb) {
        std::string kb = std::to_string(size);
        lines += std::string(3 - kb.size(), ' ') + kb + " KB :" + rate + " KB/s\r\n";
    }
    return lines;
}

const std::string ReportPattern = "Cache performance test\r\n"
                                  "[^\r\n]+\r\n"
                                  "\r\n"
                                  "Read test\\.{9}\r\n" +
                                  SizeLines(" *[0-9]+");

TEST(CachebenchProgram, RedirectedToAFileWritesTheWholeReport) {
    RunResult run = RunTool({.Program = CACHEBENCH_PATH, .Arguments = {"ignored", "arguments"}});
    EXPECT_EQ(run.Status, 0);
    EXPECT_TRUE(std::regex_match(run.Output, std::regex(ReportPattern))) << run.Output;
    // Every line ends CR LF; no bare LF anywhere.
    EXPECT_EQ(std::regex_search(run.Output, std::regex("[^\r]\n")), false);
}

TEST(CachebenchProgram, PipeGetsTheSameReport) {
    RunResult run = RunTool({.Program = CACHEBENCH_PATH, .Output = OutputTo::Pipe});
    EXPECT_EQ(run.Status, 0);
    EXPECT_TRUE(std::regex_match(run.Output, std::regex(ReportPattern))) << run.Output;
}

// The report cannot be written: the run says so through its exit status.
TEST(CachebenchProgram, LostReportIsNoSuccess) {
    for (OutputTo to : {OutputTo::DevFull, OutputTo::ClosedPipe}) {
        RunResult run = RunTool({.Program = CACHEBENCH_PATH, .Output = to});
        EXPECT_EQ(run.Signal, 0);
        EXPECT_EQ(run.Status, ShortWriteError);
    }
}

// On a terminal each dot is shown as its size starts, not held back with the
// report. Held-back text would reach the terminal in one read, so the dots
// must come in reads of their own, before the read that brings the report.
// Only the order of the reads is checked: the measurement spaces the dots a
// tick apart, but a busy machine may delay the reader by as much.
TEST(CachebenchProgram, TerminalShowsEachDotBeforeItsMeasurement) {
    TerminalSession terminal(CACHEBENCH_PATH);
    ASSERT_TRUE(terminal.WaitFor("640 KB", 20s)) << terminal.Output();
    EXPECT_EQ(terminal.Finish(), 0);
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
    EXPECT_TRUE(std::regex_match(terminal.Output(), std::regex(ReportPattern)));
}

TEST(CachebenchProgram, CtrlCDuringTheMeasurementEndsWith255) {
    TerminalSession terminal(CACHEBENCH_PATH);
    ASSERT_TRUE(terminal.WaitFor("Read test..", 20s)) << terminal.Output();
    terminal.Type('\x03');
    int status = terminal.Finish();
    std::string output = terminal.Output();
    EXPECT_EQ(status, KeyboardBreakStatus);
    EXPECT_NE(output.find("Cache performance test\r\n"), std::string::npos);
    EXPECT_EQ(output.find("Runtime error"), std::string::npos) << output;
    EXPECT_EQ(output.find("KB/s"), std::string::npos) << output;
}

// The first output call waits on a terminal whose output is stopped; Ctrl-C
// ends the run there, and the exit sequence writes that call's text, once.
TEST(CachebenchProgram, CtrlCWhileTheTerminalIsStoppedEndsWith255) {
    TerminalSession terminal(CACHEBENCH_PATH, true);
    ASSERT_TRUE(WaitUntilBlockedIn(terminal.Pid(), "wait_woken"));
    terminal.Type('\x03');
    EXPECT_EQ(terminal.Finish(), KeyboardBreakStatus);
    EXPECT_EQ(terminal.Output(), "Cache performance test\r\n");
}

// What a run may leave when it ends early: the report up to some byte, with
// each rate cut anywhere. Rates are put as "N" on both sides, so any text
// that repeats or drops a piece no longer lines up.
bool IsStartOfReport(const std::string& text) {
    const std::string shape =
        "Cache performance test\r\n"
        "Sweeps 4 KB to 640 KB of memory from address 0 against the BIOS clock tick\r\n"
        "\r\n"
        "Read test.........\r\n" +
        SizeLines("N");
    std::string rates = std::regex_replace(text, std::regex(": *[0-9]*"), ":N");
    return shape.compare(0, rates.size(), rates) == 0;
}

// The banner, the dots and their line end fill less than the 128-byte
// buffer, so redirected output makes no write before the report: a break
// during the measurement is acted on at the buffer's first write, and the
// exit sequence writes those 128 bytes, once.
constexpr size_t FirstBuffer = 128;

enum class Remains { WholeReport, FirstBuffer, Nothing, StopBeforeReport };

// What the parent or the system does to a run, and what the run must still
// give.
struct HostileCase {
    const char* Name;
    std::function<void()> InChild;
    std::vector<std::string> Strace;  // strace options that make calls fail
    OutputTo Output = OutputTo::File;
    std::function<void(pid_t)> WhileRunning;
    int Status = 0;
    Remains Leaves = Remains::WholeReport;
};

void BlockAlarm() {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarm, nullptr);
}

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

const std::vector<HostileCase>& HostileCases() {
    static const std::vector<HostileCase> cases = {
        {.Name = "standard output closed", .InChild = [] { close(1); },
         .Status = InvalidHandle, .Leaves = Remains::Nothing},
        {.Name = "standard output open for reading only", .InChild = [] { dup2(open(CACHEBENCH_PATH, O_RDONLY), 1); },
         .Status = InvalidHandle, .Leaves = Remains::Nothing},
        {.Name = "standard output the read end of a pipe",
         .InChild = [] {
             int fds[2];
             if (pipe(fds) == 0) dup2(fds[0], 1);
         },
         .Status = InvalidHandle, .Leaves = Remains::Nothing},
        {.Name = "handles 0 and 2-4 closed", .InChild = [] { for (int fd : {0, 2, 3, 4}) close(fd); }},
        {.Name = "file-size limit 0", .InChild = [] { Limit(RLIMIT_FSIZE, 0); }, .Status = ShortWriteError,
         .Leaves = Remains::Nothing},
        {.Name = "break ignored by the parent", .InChild = [] { signal(SIGINT, SIG_IGN); },
         .WhileRunning = BreakWhileMeasuring},
        {.Name = "break before the buffered text went out", .WhileRunning = BreakBeforeFirstWrite,
         .Status = KeyboardBreakStatus, .Leaves = Remains::FirstBuffer},
        {.Name = "break while the first write waits on a full pipe", .Output = OutputTo::FullPipe,
         .WhileRunning = BreakWhileTheFirstWriteWaits, .Status = KeyboardBreakStatus, .Leaves = Remains::FirstBuffer},
        {.Name = "full pipe left non-blocking by the parent", .InChild = MakeOutputNonBlocking,
         .Output = OutputTo::FullPipe, .WhileRunning = ReadWhenWaiting},
        // The tick: the run either gets it or stops before it measures.
        {.Name = "SIGALRM blocked by the parent", .InChild = BlockAlarm},
        {.Name = "no room for queued signals", .InChild = [] { Limit(RLIMIT_SIGPENDING, 0); },
         .Status = NotEnoughMemory, .Leaves = Remains::StopBeforeReport},
        {.Name = "timer cannot be made", .Strace = {"-e", "inject=timer_create:error=EAGAIN"},
         .Status = NotEnoughMemory, .Leaves = Remains::StopBeforeReport},
        {.Name = "timer cannot be set", .Strace = {"-e", "inject=timer_settime:error=EINVAL:when=1"},
         .Status = GeneralFailure, .Leaves = Remains::StopBeforeReport},
        {.Name = "SIGALRM cannot be unblocked", .Strace = {"-e", "inject=rt_sigprocmask:error=EINVAL"},
         .Status = GeneralFailure, .Leaves = Remains::StopBeforeReport},
        {.Name = "every re-arm of the timer fails", .Strace = {"-e", "inject=timer_settime:error=EINVAL:when=2+"}},
    };
    return cases;
}

TEST(CachebenchProgram, HostileParentAndSystem) {
    for (const HostileCase& c : HostileCases()) {
        RunOptions options{.Program = CACHEBENCH_PATH, .Output = c.Output, .InChild = c.InChild,
                           .WhileRunning = c.WhileRunning};
        if (!c.Strace.empty()) options = UnderStrace(options, c.Strace);
        RunResult run = RunTool(options);
        EXPECT_EQ(run.Signal, 0) << c.Name;
        EXPECT_EQ(run.Status, c.Status) << c.Name;
        switch (c.Leaves) {
        case Remains::WholeReport:
            EXPECT_TRUE(std::regex_match(run.Output, std::regex(ReportPattern))) << c.Name << ": " << run.Output;
            break;
        case Remains::FirstBuffer:
            EXPECT_EQ(run.Output.size(), FirstBuffer) << c.Name << ": " << run.Output;
            EXPECT_TRUE(IsStartOfReport(run.Output)) << c.Name << ": " << run.Output;
            break;
        case Remains::Nothing: EXPECT_EQ(run.Output, "") << c.Name; break;
        case Remains::StopBeforeReport: {
            std::optional<StopMessage> stop = ParseStop(run.Output);
            ASSERT_TRUE(stop) << c.Name << ": " << run.Output;
            EXPECT_EQ(stop->Code, c.Status) << c.Name;
            EXPECT_EQ(stop->TextBefore, "") << c.Name;
            break;
        }
        }
    }
}

}  // namespace
