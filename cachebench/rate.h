// Chunks per tick period to KB/s, as the report prints it.
#pragma once

#include <stdint.h>

#include "codes.h"

// Ticks per second, the extended value nearest 18.2: bytes 9A 99 99 99 99 99
// 99 91 03 40 in memory.
constexpr long double TickRate = 18.2L;

// The same value as a 64-bit significand and a power of two:
// TickRate = TickRateSignificand * 2^TickRateExponent.
constexpr uint64_t TickRateSignificand = 0x919999999999999Aull;
constexpr int TickRateExponent = 4 - 63;

// chunks * TickRate taken with a 64-bit significand, stored as a double and
// rounded to the nearest 32-bit integer, ties to even. When the rate does not
// fit, *stopCode is set to the stop the conversion raises; otherwise it is 0.
int32_t RateOnCoprocessor(int32_t chunks, ExitCode* stopCode);

// The same arithmetic in integers, for a machine without a coprocessor.
int32_t RateInSoftware(int32_t chunks, ExitCode* stopCode);
