#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <random>

#include "benchmark.h"
#include "console.h"
#include "fake_platform.h"
#include "rate.h"
#include "report_cases.h"

namespace {

using ::testing::ExitedWithCode;

TEST(Rate, TickRateIsTheExtendedValueNearest18Point2) {
    const unsigned char expected[10] = {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x91, 0x03, 0x40};
    long double rate = TickRate;
    EXPECT_EQ(memcmp(&rate, expected, sizeof expected), 0);
    uint64_t significand;
    memcpy(&significand, expected, sizeof significand);
    EXPECT_EQ(significand, TickRateSignificand);
}

TEST(Rate, ReportLinesOnCoprocessorAndInSoftware) {
    for (bool coprocessor : {true, false}) {
        for (const RateCase& c : RateCases) {
            fake::Reset(false);
            fake::Coprocessor = coprocessor;
            WriteReportLine(4, c.Chunks);
            CloseStandardText();
            char line[32];
            snprintf(line, sizeof line, "  4 KB :%7d KB/s\r\n", static_cast<int>(c.Rate));
            EXPECT_EQ(fake::Output, line) << c.Chunks << (coprocessor ? " coprocessor" : " software");
        }
    }
}

TEST(Rate, SizesUseThreeColumnsAndWidenPastThem) {
    fake::Reset(false);
    WriteReportLine(640, 5);
    WriteReportLine(1024, 5);
    CloseStandardText();
    EXPECT_EQ(fake::Output, "640 KB :     91 KB/s\r\n1024 KB :     91 KB/s\r\n");
}

TEST(Rate, RateBeyond32BitsStops207OnCoprocessor205InSoftware) {
    EXPECT_EXIT(
        {
            fake::Reset(false);
            WriteReportLine(4, FirstOverflowingChunks);
        },
        ExitedWithCode(207), "^Runtime error 207 at ");
    EXPECT_EXIT(
        {
            fake::Reset(false);
            fake::Coprocessor = false;
            WriteReportLine(4, FirstOverflowingChunks);
        },
        ExitedWithCode(205), "^Runtime error 205 at ");
}

// The software path must print what the coprocessor prints, for any count.
TEST(Rate, SoftwareAgreesWithCoprocessor) {
    std::mt19937 random(12345);
    std::vector<int32_t> counts = {0, -1, FirstOverflowingChunks, -FirstOverflowingChunks, -FirstOverflowingChunks - 1,
                                   2147483647, -2147483647 - 1};
    for (const RateCase& c : RateCases) counts.push_back(c.Chunks);
    for (int i = 0; i < 200000; ++i) counts.push_back(static_cast<int32_t>(random()));
    for (int i = 0; i < 200000; ++i) counts.push_back(static_cast<int32_t>(random() % 120000000));
    for (int32_t count : counts) {
        uint16_t hardStop = 1, softStop = 1;
        int32_t hard = RateOnCoprocessor(count, &hardStop);
        int32_t soft = RateInSoftware(count, &softStop);
        ASSERT_EQ(hardStop != 0, softStop != 0) << count;
        if (hardStop == 0) {
            ASSERT_EQ(hard, soft) << count;
        }
    }
}

TEST(Rate, EqualsTheIntegerFormulaWhereItFits) {
    for (int64_t count = 0; count < FirstOverflowingChunks; count += 9973) {
        uint16_t stop = 1;
        EXPECT_EQ(RateOnCoprocessor(static_cast<int32_t>(count), &stop), (91 * count + 2) / 5) << count;
        EXPECT_EQ(stop, 0);
    }
}

}  // namespace
