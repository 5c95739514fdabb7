/*
 * Defines the probe's shared chunk count and the one routine that holds the inlined sweep loop.
 */
#include "probe.h"

#include "benchmark_machine.h"

volatile int32_t ChunkCount;

void ReadProbe(uint16_t blockSizeKb) { SweepUntilTick<BenchmarkMachine>(blockSizeKb); }
