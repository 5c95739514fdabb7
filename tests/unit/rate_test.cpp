/*
 * Checks the tick-rate constant byte for byte, and how WriteReportLine turns a chunk count into a
 * KB/s report line. A parameterized suite runs these checks once on the coprocessor arithmetic and
 * once on the software arithmetic. The fake platform captures output and exit status, and
 * RunToExit catches the stop when a rate is too large for 32 bits. Direct calls to
 * RateOnCoprocessor and RateInSoftware check that the two agree on many counts and that the result
 * equals (91 * count + 2) / 5 whenever no stop is reported.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <random>

#include "benchmark.h"
#include "cachebench_texts.h"
#include "codes.h"
#include "console.h"
#include "fake_platform.h"
#include "rate.h"
#include "report_cases.h"

namespace {

TEST(Rate, TickRateIsTheExtendedValueNearest18Point2) {
    const unsigned char expected[10] = {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x91, 0x03, 0x40};
    long double rate = TickRate;
    EXPECT_EQ(memcmp(&rate, expected, sizeof expected), 0);
    uint64_t significand;
    // The first eight bytes, read in host byte order, must equal the separate significand
    // constant.
    memcpy(&significand, expected, sizeof significand);
    EXPECT_EQ(significand, TickRateSignificand);
}

// The rate is worked out on a coprocessor when there is one, in software
// otherwise: the same report, but each stops with its own code on a rate
// too large for 32 bits.
struct Arithmetic {
    const char* Name;
    bool Coprocessor;
    uint16_t OverflowCode;
};
// Lets gtest print a parameter by its name in failure messages.
void PrintTo(const Arithmetic& arithmetic, std::ostream* out) { *out << arithmetic.Name; }

class RateOn : public ::testing::TestWithParam<Arithmetic> {
  protected:
    static void StartRun() {
        fake::Reset(false);
        // The arithmetic is chosen after the reset, so each run starts from a fresh fake platform
        // with only this choice made.
        fake::Coprocessor = GetParam().Coprocessor;
    }
};

INSTANTIATE_TEST_SUITE_P(Arithmetic, RateOn,
                         ::testing::Values(Arithmetic{"Coprocessor", true, InvalidOperationError},
                                           Arithmetic{"Software", false, FloatOverflowError}),
                         [](const ::testing::TestParamInfo<Arithmetic>& info) { return info.param.Name; });

TEST_P(RateOn, ReportLines) {
    for (const RateCase& c : RateCases) {
        StartRun();
        WriteReportLine(4, c.Chunks);
        // Flushes the buffered text, so fake::Output holds the whole line before it is compared.
        CloseStandardText();
        EXPECT_EQ(fake::Output, ReportLine(4, c.Rate) + "\r\n") << c.Chunks << " chunks";
    }
}

TEST_P(RateOn, RateBeyond32BitsStops) {
    fake::ExitRecord end = fake::RunToExit([] {
        StartRun();
        WriteReportLine(4, FirstOverflowingChunks);
    });
    EXPECT_EQ(end.Status, GetParam().OverflowCode);
    // rfind at position 0 tests whether the output starts with this text; the location after "at"
    // is not checked.
    EXPECT_EQ(end.Output.rfind("Runtime error " + std::to_string(GetParam().OverflowCode) + " at ", 0), 0u)
        << end.Output;
}

// The layout itself, as users read it: a size wider than its field widens
// the line.
TEST(Rate, SizesUseThreeColumnsAndWidenPastThem) {
    fake::Reset(false);
    // 3 chunks give (91 * 3 + 2) / 5 = 55, and 5 chunks give 457 / 5 = 91 after truncation.
    WriteReportLine(4, 3);
    WriteReportLine(640, 5);
    WriteReportLine(1024, 5);
    CloseStandardText();
    EXPECT_EQ(fake::Output, "  4 KB :     55 KB/s\r\n640 KB :     91 KB/s\r\n1024 KB :     91 KB/s\r\n");
}

// The software path must print what the coprocessor prints, for any count.
TEST(Rate, SoftwareAgreesWithCoprocessor) {
    std::mt19937 random(12345);
    std::vector<int32_t> counts = {0,
                                   -1,
                                   FirstOverflowingChunks,
                                   -FirstOverflowingChunks,
                                   -FirstOverflowingChunks - 1,
                                   2147483647,
                                   -2147483647 - 1};
    for (const RateCase& c : RateCases) counts.push_back(c.Chunks);
    for (int i = 0; i < 200000; ++i) counts.push_back(static_cast<int32_t>(random()));
    for (int i = 0; i < 200000; ++i) counts.push_back(static_cast<int32_t>(random() % 120000000));
    // Every count is tried; the first few that disagree are named.
    std::vector<int32_t> disagreeing;
    for (int32_t count : counts) {
        // Both stop flags start at 1, so a call that returns without stopping must clear its flag
        // to 0.
        uint16_t hardStop = 1, softStop = 1;
        int32_t hard = RateOnCoprocessor(count, &hardStop);
        int32_t soft = RateInSoftware(count, &softStop);
        // The two must both stop or both go on. Results are compared only when neither stopped,
        // and differing stop codes are allowed.
        bool agree = (hardStop != 0) == (softStop != 0) && (hardStop != 0 || hard == soft);
        if (!agree) disagreeing.push_back(count);
    }
    // Keeps at most ten counts so that a failure message stays short.
    disagreeing.resize(std::min<size_t>(disagreeing.size(), 10));
    EXPECT_EQ(disagreeing, std::vector<int32_t>{}) << "counts on which software and coprocessor disagree";
}

TEST(Rate, EqualsTheIntegerFormulaWhereItFits) {
    for (int64_t count = 0; count < FirstOverflowingChunks; count += 9973) {
        uint16_t stop = 1;
        // The int64_t count keeps 91 * count from overflowing; for example, count 5 gives 457 / 5
        // = 91.
        EXPECT_EQ(RateOnCoprocessor(static_cast<int32_t>(count), &stop), (91 * count + 2) / 5) << count;
        EXPECT_EQ(stop, 0);
    }
}

}  // namespace
