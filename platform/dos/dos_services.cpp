// The INT 21h services the tools use.
#include "codes.h"
#include "dos_internal.h"

// Written by CriticalErrorEntry, which runs inside DOS during a call.
extern "C" volatile uint16_t CriticalErrorNumber;
extern "C" volatile uint8_t CriticalErrorSeen;
volatile uint16_t CriticalErrorNumber;
volatile uint8_t CriticalErrorSeen;

namespace {

// No argument is longer than the command tail.
char PathBuffer[CommandTailBytes];

}  // namespace

ExitCode CallDos(DosRegisters& registers) {
    CriticalErrorSeen = 0;
    bool failed;
    asm volatile("int $0x21"
                 : "=@ccc"(failed), "+a"(registers.Ax), "+b"(registers.Bx), "+c"(registers.Cx), "+d"(registers.Dx)
                 :
                 : "memory", "si", "di");
    if (!failed) return 0;
    if (CriticalErrorSeen != 0) return static_cast<ExitCode>(CriticalErrorBase + (CriticalErrorNumber & 0xFF));
    return registers.Ax;
}

ExitCode DosWrite(uint16_t handle, const void* data, uint16_t count, uint16_t* written) {
    if (handle == StandardOutput && StandardOutputClosed) {
        *written = 0;
        return InvalidHandle;
    }
    DosRegisters call{Function(0x40), handle, count, OffsetOf(data)};
    ExitCode error = CallDos(call);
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
ExitCode DosOpen(TextSpan path, OpenFor, uint16_t* handle) {
    constexpr uint8_t ReadWriteCompatible = 0x02;
    uint16_t length = static_cast<uint16_t>(path.Length);
    for (uint16_t at = 0; at < length; ++at) PathBuffer[at] = path.Text[at];
    PathBuffer[length] = '\0';
    DosRegisters call{Function(0x3D, ReadWriteCompatible), 0, 0, OffsetOf(PathBuffer)};
    ExitCode error = CallDos(call);
    if (error == 0) *handle = call.Ax;
    return error;
}

ExitCode DosRead(uint16_t handle, void* data, uint16_t count, uint16_t* got) {
    DosRegisters call{Function(0x3F), handle, count, OffsetOf(data)};
    ExitCode error = CallDos(call);
    *got = error == 0 ? call.Ax : 0;
    return error;
}

ExitCode DosSeekFromStart(uint16_t handle, uint32_t position) {
    DosRegisters call{Function(0x42, 0x00), handle, static_cast<uint16_t>(position >> 16),
                      static_cast<uint16_t>(position)};
    return CallDos(call);
}

ExitCode DosClose(uint16_t handle) {
    DosRegisters call{Function(0x3E), handle, 0, 0};
    return CallDos(call);
}

void DosExit(uint8_t status) {
    DosRegisters call{Function(0x4C, status), 0, 0, 0};
    CallDos(call);
    __builtin_unreachable();
}
