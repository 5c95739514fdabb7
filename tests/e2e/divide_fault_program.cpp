// A tool run that divides by zero, to see the processor fault end it.
#include "console.h"
#include "runtime.h"

volatile int Divisor;

void ProgramRun() {
    Write("before");
    Write(static_cast<int32_t>(100 / Divisor));
}
