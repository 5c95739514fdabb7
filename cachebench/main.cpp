#include "benchmark.h"
#include "platform.h"
#include "runtime.h"

void ProgramRun() {
    SetUpBenchmarkMachine();
    BenchmarkRun();
}
