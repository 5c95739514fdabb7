// A tool run that divides by zero, to see the processor fault end it.
#include "console.h"
#include "runtime.h"

volatile uint32_t Divisor;

void ToolRun() {
    Write("before");
    // The division is written out so no compiler check gets in before the
    // processor's own.
    uint32_t quotient = 100, remainder = 0, divisor = Divisor;
    asm volatile("divl %2" : "+a"(quotient), "+d"(remainder) : "r"(divisor));
    Write(static_cast<int32_t>(quotient));
}
