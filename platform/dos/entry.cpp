// The entry from the start-up code, the command tail, and the standard
// handles as the program finds them.
#include "codes.h"
#include "dos_internal.h"
#include "start_codes.h"

static_assert(OLD_PROCESSOR_STATUS == OldProcessorStatus, "startup.S ends an old processor's run with another status");
static_assert(KEYBOARD_BREAK_STATUS == KeyboardBreakStatus, "startup.S ends a break with another status");

bool StandardOutputClosed;

namespace {

constexpr uint16_t TailOffset = 0x80;  // length byte, then the text
constexpr uint8_t LongestTail = 127;

uint16_t ProgramSegment;
char CommandTail[CommandTailBytes];
uint8_t CommandTailLength;

// The PSP lies outside the data segment, where no C++ pointer reaches.
void CopyCommandTail() {
    uint16_t destination = OffsetOf(CommandTail);
    uint16_t source = TailOffset;
    uint16_t count = CommandTailBytes;
    asm volatile(
        "pushw %%ds\n\t"
        "movw %3, %%ds\n\t"
        "rep movsb\n\t"
        "popw %%ds"
        : "+D"(destination), "+S"(source), "+c"(count)
        : "r"(ProgramSegment)
        : "memory");
    uint8_t length = static_cast<uint8_t>(CommandTail[0]);
    CommandTailLength = length > LongestTail ? LongestTail : length;
}

// The gaps in handles 0-4 (see FirstFileHandle) get NUL. NUL takes writes
// or refuses them with 5, so a standard output found closed is remembered
// and fails every write as the closed handle it was (6). A gap that NUL
// cannot fill means DOS has no room for another open file, so no file of
// the tool can take it either.
void FillStandardHandles() {
    const char nul[] = "NUL";  // on the stack, which is the data segment
    for (uint16_t handle = 0; handle < FirstFileHandle; ++handle) {
        DosRegisters query{Function(0x44, 0x00), handle, 0, 0};
        if (CallDos(query) != InvalidHandle) continue;
        if (handle == StandardOutput) StandardOutputClosed = true;
        DosRegisters open{Function(0x3D, 0x00), 0, 0, OffsetOf(nul)};
        CallDos(open);
    }
}

}  // namespace

uint16_t PspSegment() { return ProgramSegment; }

extern "C" [[noreturn]] void DosMain(uint32_t pspSegment) {
    TakeOverBreakAndCriticalError();
    ProgramSegment = static_cast<uint16_t>(pspSegment);
    CopyCommandTail();
    FillStandardHandles();
    RunProgram();
}

// DOS hands the program its tail as one piece of text.
uint32_t CommandTailPieceCount() { return 1; }

TextSpan CommandTailPiece(uint32_t) { return TextSpan{CommandTail + 1, CommandTailLength}; }
