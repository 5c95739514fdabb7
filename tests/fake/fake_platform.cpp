/*
 * Implements the platform calls over global test state that the tests set and read. Writes append
 * to fake::Output, storing at most AcceptAtMost bytes or failing with WriteError, and each offered
 * count is logged in WriteCalls. File open, read, seek and close always fail with fixed codes.
 * Exit copies the collected output to standard error and ends the process. Reset restores the
 * defaults between tests.
 */
#include "fake_platform.h"

#include <unistd.h>

#include "console.h"
#include "runtime.h"

namespace fake {

std::string Output;
std::vector<uint16_t> WriteCalls;
bool OutputIsDevice;
uint16_t AcceptAtMost;
DosError WriteError;
bool Coprocessor = true;
std::vector<std::string> TailPieces;
VectorHandlers Handlers;

void Reset(bool outputIsDevice) {
    Output.clear();
    WriteCalls.clear();
    OutputIsDevice = outputIsDevice;
    AcceptAtMost = 0xFFFF;
    WriteError = 0;
    Coprocessor = true;
    PendingIoError = 0;
    CloseStandardText();
    OpenStandardText();
}

}  // namespace fake

DosError DosWrite(uint16_t, const void* data, uint16_t count, uint16_t* written) {
    fake::WriteCalls.push_back(count);
    *written = 0;
    // A set error returns before anything is stored, so written stays at zero.
    if (fake::WriteError != 0) return fake::WriteError;
    *written = count < fake::AcceptAtMost ? count : fake::AcceptAtMost;
    fake::Output.append(static_cast<const char*>(data), *written);
    return 0;
}

void DosPutChar(char c) { fake::Output.push_back(c); }

bool DosIsCharacterDevice(uint16_t) { return fake::OutputIsDevice; }

DosError DosOpen(TextSpan, uint16_t*) { return 2; }
DosError DosRead(uint16_t, void*, uint16_t, uint16_t* got) {
    *got = 0;
    return 6;
}
DosError DosSeekFromStart(uint16_t, uint32_t) { return 6; }
DosError DosClose(uint16_t) { return 6; }

// Death tests read what the run printed on standard error.
void DosExit(uint8_t status) {
    // If this copy fails, the run ends with 254 instead of the requested status.
    if (write(2, fake::Output.data(), fake::Output.size()) < 0) _exit(254);
    _exit(status);
}

uint32_t CommandTailPieceCount() { return static_cast<uint32_t>(fake::TailPieces.size()); }

TextSpan CommandTailPiece(uint32_t index) {
    const std::string& piece = fake::TailPieces[index];
    return TextSpan{piece.data(), static_cast<uint32_t>(piece.size())};
}

void TakeOverVectors(const VectorHandlers& handlers) { fake::Handlers = handlers; }
void GiveBackVectors() {}

// Every address maps to one fixed location, so tests can expect that exact location.
CodeLocation LocationOf(const void*) { return CodeLocation{0x1234, 0x5678}; }

void SetUpBenchmarkMachine() {}
bool HasNumericCoprocessor() { return fake::Coprocessor; }
