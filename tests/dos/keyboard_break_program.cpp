// A tool run that DOS interrupts with a keyboard break. DOSBox never raises
// INT 23h itself, so the program does, as DOS would during a call: the run
// must end through the exit sequence with 255, its text written out and no
// message of its own.
#include "console.h"
#include "runtime.h"

void ToolRun() {
    Write("before");
    asm volatile("int $0x23" : : : "memory");
    Write("after");
}
