#include "runtime.h"

#include "console.h"
#include "io_error.h"

namespace {

bool Stopping;
bool Exiting;
bool BrokenWhileExiting;
ExitCode StopCode;
CodeLocation StopLocation;

void PutStopChars(const char* text) {
    while (*text != '\0') DosPutChar(*text++);
}

void PutStopDigits(uint16_t value, uint16_t base, uint8_t count) {
    char digits[5];
    for (uint8_t i = count; i > 0; --i) {
        digits[i - 1] = "0123456789ABCDEF"[value % base];
        value /= base;
    }
    for (uint8_t i = 0; i < count; ++i) DosPutChar(digits[i]);
}

// "Runtime error NNN at SSSS:OOOO." and CR LF, one character at a time so it
// follows any redirection and comes after all buffered text.
void WriteStopMessage() {
    PutStopChars("Runtime error ");
    PutStopDigits(StopCode & 0xFF, 10, 3);
    PutStopChars(" at ");
    PutStopDigits(StopLocation.Segment, 16, 4);
    DosPutChar(':');
    PutStopDigits(StopLocation.Offset, 16, 4);
    PutStopChars(".\r\n");
}

[[noreturn]] void ExitSequence(uint8_t status) {
    Exiting = true;
    CloseStandardText();
    GiveBackVectors();
    if (BrokenWhileExiting) DosExit(KeyboardBreakStatus);
    if (Stopping) WriteStopMessage();
    DosExit(status);
}

// A break while the exit sequence writes out the text lets that text go on
// (or lets the platform give up a write that cannot go on), and the run
// then ends as any break ends it: 255, no message.
void OnKeyboardBreak() {
    if (Exiting) {
        BrokenWhileExiting = true;
        return;
    }
    ExitSequence(KeyboardBreakStatus);
}

void OnDivideFault(CodeLocation faultingInstruction) { StopRunAt(DivideFaultError, faultingInstruction); }

}  // namespace

// A run that lost some of its text has not done its job, so it does not end
// as if it had: the pending error, including one from the last write of
// buffered text, ends it through the stop.
__attribute__((noinline)) void EndRun(uint8_t status) {
    Exiting = true;
    CloseStandardText();
    CheckIo();
    ExitSequence(status);
}

// The exit sequence writes out what is still buffered and ignores a failure
// to do so.
void EndRunWithProductStored(uint8_t status) { ExitSequence(status); }

__attribute__((noinline)) void CheckIo() {
    if (PendingIoError != 0) StopRunAt(PendingIoError, LocationOf(__builtin_return_address(0)));
}

__attribute__((noinline)) void StopRun(ExitCode code) { StopRunAt(code, LocationOf(__builtin_return_address(0))); }

void StopRunAt(ExitCode code, CodeLocation where) {
    Stopping = true;
    StopCode = code;
    StopLocation = where;
    ExitSequence(static_cast<uint8_t>(code));
}

void RunProgram() {
    OpenStandardText();
    TakeOverVectors(VectorHandlers{OnKeyboardBreak, OnDivideFault});
    ToolRun();
    EndRun(0);
}
