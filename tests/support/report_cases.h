// The report's sizes (BlockSizesKb, from benchmark.h) and the chunk counts
// at the edges of its rates, for the tests on every platform and for the DOS
// test programs (freestanding: no library beyond stdint.h).
#pragma once

#include <stdint.h>

#include "benchmark.h"

// Chunks per tick period and the rate in KB/s the report prints for them:
// the small counts, the step from 7 to 8 digits, and the largest rate that
// fits 32 bits.
struct RateCase {
    int32_t Chunks;
    int32_t Rate;
};
inline constexpr RateCase RateCases[] = {
    {1, 18}, {2, 36}, {3, 55}, {4, 73}, {5, 91}, {549450, 9999990}, {549451, 10000008}, {117993607, 2147483647},
};
inline constexpr int RateCaseCount = sizeof RateCases / sizeof RateCases[0];
// The first count whose rate does not fit 32 bits.
inline constexpr int32_t FirstOverflowingChunks = 117993608;
