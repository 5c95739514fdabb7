/*
 * Runs the divide-fault program and expects exit status 200, with "before" printed ahead of the
 * stop message and its hex location.
 */
#include <gtest/gtest.h>

#include <regex>

#include "process.h"

namespace {

TEST(RuntimeProgram, DivideFaultStopsWith200AtTheFaultingInstruction) {
    RunResult run = RunTool({.Program = DIVIDE_FAULT_PATH});
    EXPECT_EQ(run.Status, 200);
    EXPECT_TRUE(std::regex_match(run.Output, std::regex("beforeRuntime error 200 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
        << run.Output;
}

}  // namespace
