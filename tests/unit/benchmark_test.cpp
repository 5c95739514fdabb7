#include <gtest/gtest.h>

#include <algorithm>

#include "benchmark.h"
#include "benchmark_machine.h"
#include "cachebench_texts.h"
#include "console.h"
#include "fake_platform.h"
#include "report_cases.h"

namespace {

TEST(BenchmarkRun, PrintsBannerDotsAndNineReportLines) {
    fake::Reset(false);
    BenchmarkMachine::Reset(3, false);
    BenchmarkRun();
    CloseStandardText();
    // Three chunks in every tick period: 54.6 KB/s.
    std::string expected = WholeReport(std::vector<std::string>(BlockSizeCount, "55"));
    EXPECT_EQ(fake::Output, expected);
    // One aligning call, then a synchronising and a measuring call per size.
    EXPECT_EQ(BenchmarkMachine::ChunksEntered, (1u + 2 * BlockSizeCount) * 3);
    EXPECT_EQ(ResultCount, BlockSizeCount);
    for (int slot = 0; slot < BlockSizeCount; ++slot) EXPECT_EQ(SizeKb[slot], BlockSizesKb[slot]);
}

// On a device every step reaches the screen on its own, so each dot shows
// before the measurement of its size.
TEST(BenchmarkRun, EachDotGoesOutOnItsOwnToADevice) {
    fake::Reset(true);
    BenchmarkMachine::Reset(2, false);
    BenchmarkRun();
    std::vector<uint16_t> dots(fake::WriteCalls.begin() + 4, fake::WriteCalls.begin() + 4 + BlockSizeCount);
    EXPECT_EQ(dots, std::vector<uint16_t>(BlockSizeCount, 1));
    EXPECT_EQ(fake::WriteCalls.size(), 4u + BlockSizeCount + 1 + BlockSizeCount);
}

// The output of a step never falls into a measurement: the dot of each size
// goes out before its synchronising call, and nothing between that and the
// measuring call.
TEST(BenchmarkRun, DotGoesOutBeforeTheTwoProbeCallsOfItsSize) {
    fake::Reset(true);
    BenchmarkMachine::Reset(2, false);
    BenchmarkRun();
    std::vector<std::string> calls = fake::Describe(fake::Calls);
    auto readTest = std::find(calls.begin(), calls.end(), "write 1 \"Read test\"");
    ASSERT_NE(readTest, calls.end());
    std::vector<std::string> expected{"write 1 \"Read test\"", "probe"};  // the aligning call
    for (int size = 0; size < BlockSizeCount; ++size)
        expected.insert(expected.end(), {"write 1 \".\"", "probe", "probe"});
    expected.push_back("write 1 \"\\r\\n\"");
    ASSERT_GE(calls.end() - readTest, static_cast<std::ptrdiff_t>(expected.size()));
    EXPECT_EQ(std::vector<std::string>(readTest, readTest + static_cast<std::ptrdiff_t>(expected.size())), expected);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "probe"), 1 + 2 * BlockSizeCount);
}

}  // namespace
