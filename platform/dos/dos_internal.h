// Shared between the files of the DOS platform layer only.
#pragma once

#include "platform.h"

// The registers a DOS call takes and gives back; DS and ES stay the data
// segment, so buffers are passed by their offset in it.
struct DosRegisters {
    uint16_t Ax;
    uint16_t Bx;
    uint16_t Cx;
    uint16_t Dx;
};

constexpr uint16_t Function(uint8_t number, uint8_t low = 0) { return static_cast<uint16_t>(number << 8 | low); }

// INT 21h. Returns 0 when the call succeeded, otherwise its error: DOS's
// code, or 150 plus the critical-error number when INT 24h failed the call.
ExitCode CallDos(DosRegisters& registers);

// The command tail in the program segment prefix: a length byte, then at
// most 127 characters.
constexpr uint16_t CommandTailBytes = 128;

// Set at start when the parent left standard output closed: its writes then
// fail as on the closed handle it was (6), whatever fills the gap.
extern bool StandardOutputClosed;

// Points INT 23h and INT 24h at the program's entries for the rest of the
// process; DosMain calls it before any DOS call.
void TakeOverBreakAndCriticalError();

// Where DOS loaded the program, from DosMain on.
uint16_t PspSegment();
inline uint16_t LoadSegment() { return static_cast<uint16_t>(PspSegment() + 0x10); }

inline uint16_t OffsetOf(const void* address) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(address)); }

inline uint16_t CodeSegment() {
    uint16_t segment;
    asm("movw %%cs, %0" : "=r"(segment));
    return segment;
}
