/*
 * Tests how a run ends. StopRunAt puts out any buffered text, then the runtime error message, and
 * exits with the code's low eight bits. CheckIo stops only when an I/O error is pending.
 * RunProgram ends through a normal exit, the stop, a keyboard break or a divide fault. Each case
 * runs inside fake::RunToExit, which returns the exit status and all output, and the expected
 * output is matched as a regular expression so that a location can be a pattern.
 */
#include <gtest/gtest.h>

#include <stdio.h>

#include <regex>

#include "codes.h"
#include "console.h"
#include "fake_platform.h"
#include "io_error.h"
#include "runtime.h"

namespace {

struct StopCase {
    uint16_t Code;
    CodeLocation Where;
    int Status;
    const char* Message;
};

TEST(RunTimeStop, MessageFollowsTheBufferedText) {
    const StopCase cases[] = {
        {2, {0x0000, 0x2836}, 2, "Runtime error 002 at 0000:2836\\.\r\n"},
        {InvalidOperationError, {0x1000, 0xABCD}, InvalidOperationError, "Runtime error 207 at 1000:ABCD\\.\r\n"},
        {300, {0xFFFF, 0x0001}, 44, "Runtime error 044 at FFFF:0001\\.\r\n"},  // low eight bits
    };
    // Write leaves "open line" buffered, so the stop must put it out before its own message.
    for (const StopCase& c : cases) {
        fake::ExitRecord end = fake::RunToExit([&] {
            fake::Reset(false);
            Write("open line");
            StopRunAt(c.Code, c.Where);
        });
        EXPECT_EQ(end.Status, c.Status) << c.Code;
        EXPECT_TRUE(std::regex_match(end.Output, std::regex(std::string("open line") + c.Message)))
            << c.Code << ": " << end.Output;
    }
}

TEST(RunTimeStop, CheckIoStopsOnlyWithAnErrorPending) {
    fake::ExitRecord end = fake::RunToExit([] {
        fake::Reset(false);
        CheckIo();  // nothing pending: returns
        SetIoError(5);
        CheckIo();
    });
    EXPECT_EQ(end.Status, 5);
    // The place CheckIo is called from is not fixed, so any segment:offset of four upper-case hex
    // digits each is accepted.
    EXPECT_TRUE(std::regex_match(end.Output, std::regex("Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
        << end.Output;
}

// The run-time stop's message for `code` at `location` (a pattern).
std::string StopMessage(uint16_t code, const std::string& location) {
    char start[32];
    // %03u pads to three digits, so code 5 prints as 005; the escaped dot keeps the final period
    // literal in the pattern.
    snprintf(start, sizeof start, "Runtime error %03u at ", static_cast<unsigned>(code));
    return start + location + "\\.\r\n";
}

// RunProgram calls ToolRun, which runs the row's own.
void (*ChosenToolRun)();

struct EndCase {
    const char* Name;
    void (*Run)();
    uint16_t AcceptAtMost;  // bytes a write to standard output stores
    int Status;
    const char* Text;    // what the run wrote
    const char* StopAt;  // the stop's location (a pattern); nullptr: no message
};

TEST(ExitSequence, EveryEndOfARun) {
    const char* const anywhere = "[0-9A-F]{4}:[0-9A-F]{4}";
    const EndCase cases[] = {
        {"normal end prints nothing more", [] { Write("done"); }, 0xFFFF, 0, "done", nullptr},
        {"text lost on the way ends through the stop", [] { Write("lost"); }, 1, ShortWriteError, "l", anywhere},
        {"text lost at the final write-out after the product is stored ends with the status",
         [] {
             Write("lost");
             EndRunWithProductStored(0);
         },
         1, 0, "l", nullptr},
        {"keyboard break ends with no message",
         [] {
             Write("so far");
             fake::Handlers.KeyboardBreak();
             Write("never");
         },
         0xFFFF, KeyboardBreakStatus, "so far", nullptr},
        {"divide fault stops at the fault",
         [] {
             fake::Handlers.DivideFault(CodeLocation{0x0001, 0x0002});
         },
         0xFFFF, DivideFaultError, "", "0001:0002"},
    };
    for (const EndCase& c : cases) {
        std::string output = c.Text;
        // Text is also used as part of the regex; none of the texts here contain special
        // characters.
        if (c.StopAt != nullptr) output += StopMessage(static_cast<uint16_t>(c.Status), c.StopAt);
        ChosenToolRun = c.Run;
        fake::ExitRecord end = fake::RunToExit([&] {
            fake::Reset(false);
            // This is set after the reset. With a value of 1, a write stores only its first byte,
            // so "lost" leaves "l".
            fake::AcceptAtMost = c.AcceptAtMost;
            RunProgram();
        });
        EXPECT_EQ(end.Status, c.Status) << c.Name;
        EXPECT_TRUE(std::regex_match(end.Output, std::regex(output))) << c.Name << ": " << end.Output;
    }
}

}  // namespace

// Defined outside the anonymous namespace so that it links as the ToolRun that RunProgram calls;
// ChosenToolRun must be set before RunProgram runs.
void ToolRun() { ChosenToolRun(); }
