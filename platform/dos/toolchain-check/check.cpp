// What the DOS programs need of the compiler: 16-bit code, inline assembly
// with a segment override, and the standard headers they include.
#include <stdint.h>

#include <utility>

extern "C" void DosStart() {}

uint16_t ReadTick() {
    uint16_t tick;
    asm volatile("movw %%fs:0x46C, %0" : "=r"(tick));
    return static_cast<uint16_t>(tick + std::integer_sequence<int, 1, 2>::size());
}
