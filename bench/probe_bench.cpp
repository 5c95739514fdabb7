// How close the probe comes to the bare cost of its reads: for each block
// size, chunks per tick and nanoseconds per chunk of the real probe on the
// real tick, next to a loop that does the same 32 loads and nothing else.
// Both are timed in the program's own processor time, which the tick
// counts, so time the program spends waiting for its processor is in
// neither.
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <utility>

#include "benchmark.h"
#include "benchmark_machine.h"
#include "console.h"
#include "probe.h"
#include "runtime.h"

namespace {

constexpr double TickNanos = TimerCountsPerTick * 1e9 / TimerHz;
constexpr int Repeats = 9;

double NowNanos(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
    timespec now;
    clock_gettime(clock, &now);
    return now.tv_sec * 1e9 + now.tv_nsec;
}

template <class T>
T Median(T (&values)[Repeats]) {
    std::sort(values, values + Repeats);
    return values[Repeats / 2];
}

int32_t ProbeChunksPerTick(uint16_t sizeKb) {
    ReadProbe(sizeKb);
    ReadProbe(sizeKb);
    return ChunkCount;
}

// The reads alone: sweeps the block as the probe does, with no count and no
// tick test, for about one tick's worth of chunks.
double ReferenceNanosPerChunk(uint16_t sizeKb, int32_t chunks) {
    int32_t sweeps = std::max<int32_t>(1, chunks / sizeKb);
    double start = NowNanos();
    for (int32_t s = 0; s < sweeps; ++s) {
        BenchmarkMachine::Chunk chunk = BenchmarkMachine::FirstChunk();
        for (uint16_t left = sizeKb; left != 0; --left) {
            ReadChunk<BenchmarkMachine>(chunk, std::make_integer_sequence<uint16_t, 32>{});
            chunk = BenchmarkMachine::NextChunk(chunk);
        }
    }
    return (NowNanos() - start) / (static_cast<double>(sweeps) * sizeKb);
}

struct Figures {
    double ChunksPerTick, ProbeNanos, ReferenceNanos, Ratio;
};

// Probe and reference run back to back in each round, so a slow moment on a
// shared machine hits one round, not one side; the medians are of rounds.
Figures Measure(uint16_t sizeKb) {
    double chunks[Repeats], probe[Repeats], reference[Repeats], ratio[Repeats];
    for (int r = 0; r < Repeats; ++r) {
        int32_t count = ProbeChunksPerTick(sizeKb);
        chunks[r] = count;
        probe[r] = TickNanos / count;
        reference[r] = ReferenceNanosPerChunk(sizeKb, count);
        ratio[r] = reference[r] / probe[r];
    }
    return Figures{Median(chunks), Median(probe), Median(reference), Median(ratio)};
}

void Print(const char* line) { Write(line); }

}  // namespace

void ToolRun() {
    // Without its tick the probe would never return.
    ExitCode error = SetUpBenchmarkMachine();
    if (error != 0) StopRun(error);
    char line[160];
    Print("size KB  probe chunks/tick  probe ns/chunk  reference ns/chunk  probe/reference\n");
    for (uint16_t size : BlockSizesKb) {
        Figures f = Measure(size);
        snprintf(line, sizeof line, "%7u  %17.0f  %14.3f  %18.3f  %15.3f\n", size, f.ChunksPerTick, f.ProbeNanos,
                 f.ReferenceNanos, f.Ratio);
        Print(line);
    }
    // A whole run: one aligning call, then two calls for each of nine sizes.
    double start = NowNanos();
    double wallStart = NowNanos(CLOCK_MONOTONIC);
    ReadProbe(4);
    for (uint16_t size : BlockSizesKb) {
        ReadProbe(size);
        ReadProbe(size);
    }
    snprintf(line, sizeof line, "measuring part of a run: %.1f tick periods of its own time, %.1f of the wall clock\n",
             (NowNanos() - start) / TickNanos, (NowNanos(CLOCK_MONOTONIC) - wallStart) / TickNanos);
    Print(line);
}
