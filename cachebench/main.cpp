#include "benchmark.h"
#include "platform.h"
#include "runtime.h"

void ProgramRun() {
    DosError error = SetUpBenchmarkMachine();
    if (error != 0) StopRun(error);
    BenchmarkRun();
}
