#include <gtest/gtest.h>

#include "console.h"
#include "fake_platform.h"
#include "io_error.h"
#include "runtime.h"

namespace {

using ::testing::ExitedWithCode;

struct StopCase {
    uint16_t Code;
    CodeLocation Where;
    int Status;
    const char* Message;
};

TEST(RunTimeStop, MessageFollowsTheBufferedText) {
    const StopCase cases[] = {
        {2, {0x0000, 0x2836}, 2, "Runtime error 002 at 0000:2836\\.\r\n"},
        {207, {0x1000, 0xABCD}, 207, "Runtime error 207 at 1000:ABCD\\.\r\n"},
        {300, {0xFFFF, 0x0001}, 44, "Runtime error 044 at FFFF:0001\\.\r\n"},  // low eight bits
    };
    for (const StopCase& c : cases) {
        EXPECT_EXIT(
            {
                fake::Reset(false);
                Write("open line");
                StopRunAt(c.Code, c.Where);
            },
            ExitedWithCode(c.Status), std::string("^open line") + c.Message + "$")
            << c.Code;
    }
}

TEST(RunTimeStop, CheckIoStopsOnlyWithAnErrorPending) {
    fake::Reset(false);
    CheckIo();  // nothing pending: returns
    EXPECT_EXIT(
        {
            SetIoError(5);
            CheckIo();
        },
        ExitedWithCode(5), "^Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$");
}

// RunProgram with a tool run chosen by each test.
void (*ChosenToolRun)();

TEST(ExitSequence, NormalEndPrintsNothingMore) {
    ChosenToolRun = [] { Write("done"); };
    EXPECT_EXIT(
        {
            fake::Reset(false);
            RunProgram();
        },
        ExitedWithCode(0), "^done$");
}

TEST(ExitSequence, TextLostOnTheWayEndsThroughTheStop) {
    ChosenToolRun = [] { Write("lost"); };
    EXPECT_EXIT(
        {
            fake::Reset(false);
            fake::AcceptAtMost = 1;
            RunProgram();
        },
        ExitedWithCode(101), "^lRuntime error 101 at");
}

TEST(ExitSequence, KeyboardBreakEndsWith255AndNoMessage) {
    ChosenToolRun = [] {
        Write("so far");
        fake::Handlers.KeyboardBreak();
        Write("never");
    };
    EXPECT_EXIT(
        {
            fake::Reset(false);
            RunProgram();
        },
        ExitedWithCode(255), "^so far$");
}

TEST(ExitSequence, DivideFaultStopsWith200AtTheFault) {
    ChosenToolRun = [] { fake::Handlers.DivideFault(CodeLocation{0x0001, 0x0002}); };
    EXPECT_EXIT(
        {
            fake::Reset(false);
            RunProgram();
        },
        ExitedWithCode(200), "^Runtime error 200 at 0001:0002\\.\r\n$");
}

}  // namespace

void ToolRun() { ChosenToolRun(); }
