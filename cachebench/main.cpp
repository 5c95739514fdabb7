#include "benchmark.h"
#include "runtime.h"

void ToolRun() {
    DosError error = SetUpBenchmarkMachine();
    if (error != 0) StopRun(error);
    BenchmarkRun();
}
