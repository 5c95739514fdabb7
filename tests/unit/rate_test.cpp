#include <gtest/gtest.h>

#include <string.h>

#include <random>

#include "benchmark.h"
#include "console.h"
#include "fake_platform.h"
#include "rate.h"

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

struct ReportCase {
    int32_t Chunks;
    const char* Line;  // for a 4 KB slot
};

const ReportCase ReportCases[] = {
    {1, "  4 KB :     18 KB/s\r\n"},
    {2, "  4 KB :     36 KB/s\r\n"},
    {3, "  4 KB :     55 KB/s\r\n"},
    {4, "  4 KB :     73 KB/s\r\n"},
    {5, "  4 KB :     91 KB/s\r\n"},
    {549450, "  4 KB :9999990 KB/s\r\n"},
    {549451, "  4 KB :10000008 KB/s\r\n"},
    {117993607, "  4 KB :2147483647 KB/s\r\n"},
};

TEST(Rate, ReportLinesOnCoprocessorAndInSoftware) {
    for (bool coprocessor : {true, false}) {
        for (const ReportCase& c : ReportCases) {
            fake::Reset(false);
            fake::Coprocessor = coprocessor;
            WriteReportLine(4, c.Chunks);
            CloseStandardText();
            EXPECT_EQ(fake::Output, c.Line) << c.Chunks << (coprocessor ? " coprocessor" : " software");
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
            WriteReportLine(4, 117993608);
        },
        ExitedWithCode(207), "^Runtime error 207 at ");
    EXPECT_EXIT(
        {
            fake::Reset(false);
            fake::Coprocessor = false;
            WriteReportLine(4, 117993608);
        },
        ExitedWithCode(205), "^Runtime error 205 at ");
}

// The software path must print what the coprocessor prints, for any count.
TEST(Rate, SoftwareAgreesWithCoprocessor) {
    std::mt19937 random(12345);
    std::vector<int32_t> counts = {0, 1, -1, 117993607, 117993608, -117993608, -117993609,
                                   2147483647, -2147483647 - 1, 549450, 549451};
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
    for (int64_t count = 0; count <= 117993607; count += 9973) {
        uint16_t stop = 1;
        EXPECT_EQ(RateOnCoprocessor(static_cast<int32_t>(count), &stop), (91 * count + 2) / 5) << count;
        EXPECT_EQ(stop, 0);
    }
}

}  // namespace
