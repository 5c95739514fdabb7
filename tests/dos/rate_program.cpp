// RATETEST.EXE: the report's rate for the edge cases' chunk counts and the
// first count that overflows, worked out on
// the numeric coprocessor and in software, one line per count:
//   count x87-rate software-rate
// where a rate that cannot be printed shows as "stop" and the code of the
// run-time stop it would take. The first line tells whether the machine has
// a coprocessor; without one the x87 column is left out.
#include "benchmark_machine.h"
#include "console.h"
#include "rate.h"
#include "report_cases.h"
#include "runtime.h"

namespace {

void WriteRate(int32_t rate, ExitCode stopCode) {
    if (stopCode != 0)
        Write(" stop ", static_cast<int32_t>(stopCode));
    else
        Write(' ', rate);
}

}  // namespace

void ToolRun() {
    SetUpBenchmarkMachine();
    bool coprocessor = HasNumericCoprocessor();
    WriteLine(coprocessor ? "coprocessor" : "no coprocessor");
    for (int slot = 0; slot <= RateCaseCount; ++slot) {
        int32_t count = slot < RateCaseCount ? RateCases[slot].Chunks : FirstOverflowingChunks;
        Write(count);
        ExitCode stopCode = 0;
        if (coprocessor) {
            int32_t rate = RateOnCoprocessor(count, &stopCode);
            WriteRate(rate, stopCode);
        }
        int32_t rate = RateInSoftware(count, &stopCode);
        WriteRate(rate, stopCode);
        WriteLine();
    }
}
