#include <gtest/gtest.h>

#include <algorithm>

#include "benchmark.h"
#include "console.h"
#include "fake_platform.h"
#include "probe_machine.h"

namespace {

TEST(BenchmarkRun, PrintsBannerDotsAndNineReportLines) {
    fake::Reset(false);
    ProbeMachine::Reset(3, false);
    BenchmarkRun();
    CloseStandardText();
    EXPECT_EQ(fake::Output,
              "Cache performance test\r\n"
              "Sweeps 4 KB to 640 KB of memory from address 0 against the BIOS clock tick\r\n"
              "\r\n"
              "Read test.........\r\n"
              "  4 KB :     55 KB/s\r\n"
              "  8 KB :     55 KB/s\r\n"
              " 16 KB :     55 KB/s\r\n"
              " 32 KB :     55 KB/s\r\n"
              " 64 KB :     55 KB/s\r\n"
              "128 KB :     55 KB/s\r\n"
              "256 KB :     55 KB/s\r\n"
              "512 KB :     55 KB/s\r\n"
              "640 KB :     55 KB/s\r\n");
    // One aligning call, then a synchronising and a measuring call per size.
    EXPECT_EQ(ProbeMachine::ChunksEntered, 19u * 3);
    EXPECT_EQ(ResultCount, 9);
    const uint16_t sizes[] = {4, 8, 16, 32, 64, 128, 256, 512, 640};
    for (int slot = 0; slot < 9; ++slot) EXPECT_EQ(SizeKb[slot], sizes[slot]);
}

// On a device every step reaches the screen on its own, so each dot shows
// before the measurement of its size.
TEST(BenchmarkRun, EachDotGoesOutOnItsOwnToADevice) {
    fake::Reset(true);
    ProbeMachine::Reset(2, false);
    BenchmarkRun();
    std::vector<uint16_t> dots(fake::WriteCalls.begin() + 4, fake::WriteCalls.begin() + 13);
    EXPECT_EQ(dots, std::vector<uint16_t>(9, 1));
    EXPECT_EQ(fake::WriteCalls.size(), 4u + 9 + 1 + 9);
}

// The output of a step never falls into a measurement: the dot of each size
// goes out before its synchronising call, and nothing between that and the
// measuring call.
TEST(BenchmarkRun, DotGoesOutBeforeTheTwoProbeCallsOfItsSize) {
    fake::Reset(true);
    ProbeMachine::Reset(2, false);
    BenchmarkRun();
    std::vector<std::string> calls = fake::Describe(fake::Calls);
    auto readTest = std::find(calls.begin(), calls.end(), "write 1 \"Read test\"");
    ASSERT_NE(readTest, calls.end());
    std::vector<std::string> expected{"write 1 \"Read test\"", "probe"};  // the aligning call
    for (int size = 0; size < 9; ++size) expected.insert(expected.end(), {"write 1 \".\"", "probe", "probe"});
    expected.push_back("write 1 \"\\r\\n\"");
    ASSERT_GE(calls.end() - readTest, static_cast<std::ptrdiff_t>(expected.size()));
    EXPECT_EQ(std::vector<std::string>(readTest, readTest + static_cast<std::ptrdiff_t>(expected.size())), expected);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "probe"), 19);
}

}  // namespace
