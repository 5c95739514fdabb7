/*
 * If the machine set-up returns a code, the run stops with it; otherwise the benchmark runs.
 */
#include "benchmark.h"
#include "runtime.h"

void ToolRun() {
    ExitCode error = SetUpBenchmarkMachine();
    if (error != 0) StopRun(error);
    BenchmarkRun();
}
