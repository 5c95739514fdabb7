#include <gtest/gtest.h>

#include <signal.h>

#include "codes.h"
#include "process.h"
#include "stop_message.h"

namespace {

// What the parent did to SIGFPE before starting the program; a divide
// fault of the program's own code stops it with 200 whatever that was.
struct ParentsFault {
    const char* Name;
    std::function<void()> InChild;
};

class DivideFault : public ::testing::TestWithParam<ParentsFault> {};

TEST_P(DivideFault, StopsWith200AtTheFaultingInstruction) {
    RunResult run = RunTool({.Program = DIVIDE_FAULT_PATH, .InChild = GetParam().InChild, .LimitSeconds = 60});
    EXPECT_EQ(run.Signal, 0);
    EXPECT_EQ(run.Status, DivideFaultError);
    std::optional<StopMessage> stop = ParseStop(run.Output);
    ASSERT_TRUE(stop) << run.Output;
    EXPECT_EQ(stop->Code, DivideFaultError);
    EXPECT_EQ(stop->TextBefore, "before");
}

INSTANTIATE_TEST_SUITE_P(Parents, DivideFault,
                         ::testing::Values(ParentsFault{"left_as_it_is", nullptr},
                                           ParentsFault{"ignored", [] { signal(SIGFPE, SIG_IGN); }},
                                           ParentsFault{"blocked", [] { BlockSignal(SIGFPE); }}),
                         [](const ::testing::TestParamInfo<ParentsFault>& info) {
                             return std::string(info.param.Name);
                         });

}  // namespace
