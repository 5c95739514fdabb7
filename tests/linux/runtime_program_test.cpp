#include <gtest/gtest.h>

#include "codes.h"
#include "process.h"

namespace {

TEST(RuntimeProgram, DivideFaultStopsWith200AtTheFaultingInstruction) {
    RunResult run = RunTool({.Program = DIVIDE_FAULT_PATH});
    EXPECT_EQ(run.Status, DivideFaultError);
    std::optional<StopMessage> stop = ParseStop(run.Output);
    ASSERT_TRUE(stop) << run.Output;
    EXPECT_EQ(stop->Code, DivideFaultError);
    EXPECT_EQ(stop->TextBefore, "before");
}

}  // namespace
