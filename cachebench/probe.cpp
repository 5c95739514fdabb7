#include "probe.h"

#include "probe_machine.h"

volatile int32_t ChunkCount;

void ReadProbe(uint16_t blockSizeKb) { SweepUntilTick<ProbeMachine>(blockSizeKb); }
