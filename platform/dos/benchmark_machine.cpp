// cachebench's machine on DOS: the numeric coprocessor. Its memory block needs
// nothing here (the .EXE header asks DOS for exactly the PSP, code, data and
// stack: mz_exe.ld), nor does the tick word, which the probe reaches at each
// call (benchmark_machine.h).
#include "dos_internal.h"

namespace {

bool CoprocessorPresent;

// The BIOS's equipment word must list a coprocessor, and one must answer:
// FNINIT clears the status word and sets the control word to 037Fh. Without
// one, the no-wait stores leave the memory as it was. FNINIT also leaves
// every exception masked, rounding to nearest and a 64-bit significand.
bool CoprocessorAnswers() {
    constexpr uint16_t EquipmentCoprocessor = 0x0002;
    uint16_t equipment;
    asm volatile("int $0x11" : "=a"(equipment));
    if ((equipment & EquipmentCoprocessor) == 0) return false;
    volatile uint16_t status = 0x5A5A;
    asm volatile("fninit\n\tfnstsw %0" : "+m"(status));
    if ((status & 0xFF) != 0) return false;
    volatile uint16_t control = 0;
    asm volatile("fnstcw %0" : "=m"(control));
    return (control & 0x103F) == 0x003F;
}

}  // namespace

// No floating-point vector (02h, 34h-3Eh, 75h) is taken over: after FNINIT
// every coprocessor exception is masked, so none interrupts, and the code
// runs coprocessor instructions directly or none at all, never an
// emulator's interrupts.
ExitCode SetUpBenchmarkMachine() {
    CoprocessorPresent = CoprocessorAnswers();
    return 0;
}

bool HasNumericCoprocessor() { return CoprocessorPresent; }
