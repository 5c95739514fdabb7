// The benchmark run: banner, one measurement per block size, rate report.
#pragma once

#include <stdint.h>

// The block sizes a run measures, in KB, in the order the report gives them:
// from 4 KB doubling, and 640 KB for the 1024 that would follow 512.
inline constexpr uint16_t BlockSizesKb[] = {4, 8, 16, 32, 64, 128, 256, 512, 640};
inline constexpr int BlockSizeCount = sizeof BlockSizesKb / sizeof BlockSizesKb[0];

// Sixteen slots for nine sizes: neither loop is bounded by the table
// (measuring ends when the size doubles past 640 KB, the report after the
// 640 KB line), so it need only hold the nine, and the spare slots leave
// room for more sizes without changing the table.
constexpr uint16_t ResultSlots = 16;

// The measurements, in measuring order; slots 9 to 15 stay unused.
extern uint16_t SizeKb[ResultSlots];
extern int32_t Chunks[ResultSlots];
// The measuring's progress: the slots filled so far, which is also the slot
// the next size goes into. The report needs no count; it ends on 640 KB.
extern uint16_t ResultCount;

void BenchmarkRun();

// One report line: size, " KB :", the rate and " KB/s". A rate that does not
// fit 32 bits ends the run through the run-time stop.
void WriteReportLine(uint16_t sizeKb, int32_t chunks);
