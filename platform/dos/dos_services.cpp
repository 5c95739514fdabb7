// The INT 21h services the tools use, the command tail, and the entry from
// the start-up code.
#include "codes.h"
#include "dos_internal.h"
#include "start_codes.h"
#include "runtime.h"

// Written by CriticalErrorEntry, which runs inside DOS during a call.
extern "C" volatile uint16_t CriticalErrorNumber;
extern "C" volatile uint8_t CriticalErrorSeen;
volatile uint16_t CriticalErrorNumber;
volatile uint8_t CriticalErrorSeen;

static_assert(OLD_PROCESSOR_STATUS == OldProcessorStatus, "startup.S ends an old processor's run with another status");

namespace {

constexpr uint16_t FirstFileHandle = 5;
constexpr uint16_t TailOffset = 0x80;  // length byte, then the text
constexpr uint16_t TailBytes = 128;
constexpr uint8_t LongestTail = 127;

uint16_t ProgramSegment;
char CommandTail[TailBytes];
uint8_t CommandTailLength;
bool StandardOutputClosed;
char PathBuffer[TailBytes];  // no argument is longer than the tail

constexpr uint16_t Function(uint8_t number, uint8_t low = 0) {
    return static_cast<uint16_t>(number << 8 | low);
}

// The PSP lies outside the data segment, where no C++ pointer reaches.
void CopyCommandTail() {
    uint16_t destination = OffsetOf(CommandTail);
    uint16_t source = TailOffset;
    uint16_t count = TailBytes;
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

// DOS keeps none of handles 0-4 for itself: a parent may close some before
// it starts the program, and DOS then gives the lowest one to the next file
// opened, where text meant for standard output would land. Each gap gets
// NUL, read-only; filled in order, each gap is the lowest free handle when
// its open runs. NUL takes writes or refuses them with 5, so a standard
// output found closed is remembered and fails every write as the closed
// handle it was (6). A gap that NUL cannot fill means DOS has no room for
// another open file, so no file of the tool can take it either.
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

DosError CallDos(DosRegisters& registers) {
    CriticalErrorSeen = 0;
    bool failed;
    asm volatile("int $0x21"
                 : "=@ccc"(failed), "+a"(registers.Ax), "+b"(registers.Bx), "+c"(registers.Cx), "+d"(registers.Dx)
                 :
                 : "memory", "si", "di");
    if (!failed) return 0;
    if (CriticalErrorSeen != 0) return static_cast<DosError>(CriticalErrorBase + (CriticalErrorNumber & 0xFF));
    return registers.Ax;
}

uint16_t PspSegment() { return ProgramSegment; }

extern "C" [[noreturn]] void DosMain(uint32_t pspSegment) {
    ProgramSegment = static_cast<uint16_t>(pspSegment);
    CopyCommandTail();
    FillStandardHandles();
    RunProgram();
}

// DOS hands the program its tail as one piece of text.
uint32_t CommandTailPieceCount() { return 1; }

TextSpan CommandTailPiece(uint32_t) { return TextSpan{CommandTail + 1, CommandTailLength}; }

DosError DosWrite(uint16_t handle, const void* data, uint16_t count, uint16_t* written) {
    if (handle == StandardOutput && StandardOutputClosed) {
        *written = 0;
        return InvalidHandle;
    }
    DosRegisters call{Function(0x40), handle, count, OffsetOf(data)};
    DosError error = CallDos(call);
    *written = error == 0 ? call.Ax : 0;
    return error;
}

void DosPutChar(char c) {
    DosRegisters call{Function(0x06), 0, 0, static_cast<uint8_t>(c)};
    CallDos(call);
}

// A handle that DOS does not know counts as a device, so that its first
// text goes to DOS at once and fails there.
bool DosIsCharacterDevice(uint16_t handle) {
    constexpr uint16_t IsDevice = 0x80;
    DosRegisters call{Function(0x44, 0x00), handle, 0, 0};
    return CallDos(call) != 0 || (call.Dx & IsDevice) != 0;
}

// The whole argument goes to DOS: a cut one could name another file, and
// DOS refuses a path too long for it with its own code.
DosError DosOpen(TextSpan path, uint16_t* handle) {
    constexpr uint8_t ReadWriteCompatible = 0x02;
    uint16_t length = static_cast<uint16_t>(path.Length);
    for (uint16_t at = 0; at < length; ++at) PathBuffer[at] = path.Text[at];
    PathBuffer[length] = '\0';
    DosRegisters call{Function(0x3D, ReadWriteCompatible), 0, 0, OffsetOf(PathBuffer)};
    DosError error = CallDos(call);
    if (error == 0) *handle = call.Ax;
    return error;
}

DosError DosRead(uint16_t handle, void* data, uint16_t count, uint16_t* got) {
    DosRegisters call{Function(0x3F), handle, count, OffsetOf(data)};
    DosError error = CallDos(call);
    *got = error == 0 ? call.Ax : 0;
    return error;
}

DosError DosSeekFromStart(uint16_t handle, uint32_t position) {
    DosRegisters call{Function(0x42, 0x00), handle, static_cast<uint16_t>(position >> 16), static_cast<uint16_t>(position)};
    return CallDos(call);
}

DosError DosClose(uint16_t handle) {
    DosRegisters call{Function(0x3E), handle, 0, 0};
    return CallDos(call);
}

void DosExit(uint8_t status) {
    DosRegisters call{Function(0x4C, status), 0, 0, 0};
    CallDos(call);
    __builtin_unreachable();
}
