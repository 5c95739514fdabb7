/*
 * Runs the probe over block sizes from 4 KB to 640 KB and stores each size and its chunk count in
 * matching slots, then prints one rate line per slot. Measuring must finish first, because the
 * report walks the slots it filled.
 */
#include "benchmark.h"

#include "console.h"
#include "probe.h"
#include "rate.h"
#include "runtime.h"

uint16_t SizeKb[ResultSlots];
int32_t Chunks[ResultSlots];
uint16_t ResultCount;

namespace {

uint16_t CurrentSizeKb;

constexpr uint16_t FirstSizeKb = 4;
constexpr uint16_t LastSizeKb = 640;

void MeasureAllSizes() {
    CurrentSizeKb = FirstSizeKb;
    ResultCount = 0;
    ReadProbe(FirstSizeKb);  // aligns the run to a tick; the count is dropped
    for (;;) {
        // The dot goes out before the synchronising call, so printing never
        // falls into the measured tick.
        Write('.');
        // The first call of the pair ends on a tick change, so the second counts chunks over one
        // whole tick period.
        ReadProbe(CurrentSizeKb);
        ReadProbe(CurrentSizeKb);
        SizeKb[ResultCount] = CurrentSizeKb;
        Chunks[ResultCount] = ChunkCount;
        ++ResultCount;
        CurrentSizeKb = static_cast<uint16_t>(CurrentSizeKb * 2);
        // 512 doubles to 1024, which becomes 640; 640 then doubles to 1280, which ends the loop
        // after nine sizes.
        if (CurrentSizeKb == 1024) CurrentSizeKb = LastSizeKb;
        if (CurrentSizeKb == 2 * LastSizeKb) return;
    }
}

void WriteReport() {
    for (uint16_t slot = 0;; ++slot) {
        WriteReportLine(SizeKb[slot], Chunks[slot]);
        // Measuring always fills the 640 KB slot last, so this test ends the walk.
        if (SizeKb[slot] == LastSizeKb) return;
    }
}

}  // namespace

void WriteReportLine(uint16_t sizeKb, int32_t chunks) {
    ExitCode stopCode = 0;
    int32_t rate = HasNumericCoprocessor() ? RateOnCoprocessor(chunks, &stopCode) : RateInSoftware(chunks, &stopCode);
    if (stopCode != 0) StopRun(stopCode);
    WriteLine(InField(static_cast<int32_t>(sizeKb), 3), " KB :", InField(rate, 7), " KB/s");
}

void BenchmarkRun() {
    WriteLine("Cache performance test");
    WriteLine("Sweeps 4 KB to 640 KB of memory from address 0 against the BIOS clock tick");
    WriteLine();
    Write("Read test");
    MeasureAllSizes();
    WriteLine();
    WriteReport();
}
