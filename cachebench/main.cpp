#include "benchmark.h"
#include "benchmark_machine.h"
#include "runtime.h"

void ToolRun() {
    DosError error = SetUpBenchmarkMachine();
    if (error != 0) StopRun(error);
    BenchmarkRun();
}
