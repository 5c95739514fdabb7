// cachebench as a user runs it: redirected, on a terminal, interrupted.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>

#include "process.h"

namespace {

using namespace std::chrono_literals;

const char* const ReportPattern =
    "Cache performance test\r\n"
    "[^\r\n]+\r\n"
    "\r\n"
    "Read test\\.{9}\r\n"
    "  4 KB : *[0-9]+ KB/s\r\n"
    "  8 KB : *[0-9]+ KB/s\r\n"
    " 16 KB : *[0-9]+ KB/s\r\n"
    " 32 KB : *[0-9]+ KB/s\r\n"
    " 64 KB : *[0-9]+ KB/s\r\n"
    "128 KB : *[0-9]+ KB/s\r\n"
    "256 KB : *[0-9]+ KB/s\r\n"
    "512 KB : *[0-9]+ KB/s\r\n"
    "640 KB : *[0-9]+ KB/s\r\n";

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
        EXPECT_EQ(run.Status, 101);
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
    EXPECT_EQ(status, 255);
    EXPECT_NE(output.find("Cache performance test\r\n"), std::string::npos);
    EXPECT_EQ(output.find("Runtime error"), std::string::npos) << output;
    EXPECT_EQ(output.find("KB/s"), std::string::npos) << output;
}

}  // namespace
