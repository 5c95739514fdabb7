// The benchmark run: banner, one measurement per block size, rate report.
#pragma once

#include <stdint.h>

constexpr uint16_t ResultSlots = 16;

// The measurements, in measuring order; slots 9 to 15 stay unused.
extern uint16_t SizeKb[ResultSlots];
extern int32_t Chunks[ResultSlots];
extern uint16_t ResultCount;

void BenchmarkRun();

// One report line: size, " KB :", the rate and " KB/s". A rate that does not
// fit 32 bits ends the run through the run-time stop.
void WriteReportLine(uint16_t sizeKb, int32_t chunks);
