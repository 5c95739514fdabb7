#include "console.h"

#include "io_error.h"

namespace {

constexpr uint16_t BufferSize = 128;

char OutputBuffer[BufferSize];
uint16_t BufferUsed;
bool OutputIsDevice;
bool OutputOpen;

// Hands the buffer to DOS and empties it. A device may take fewer bytes than
// offered; a file that stores fewer has run out of room. The buffer is
// emptied only once DOS has returned: a keyboard break acted on inside the
// call ends the run through the exit sequence, which must still find the
// text and write it out.
ExitCode WriteOutBuffer() {
    uint16_t offered = BufferUsed;
    if (offered == 0) return 0;
    uint16_t written = 0;
    ExitCode error = DosWrite(StandardOutput, OutputBuffer, offered, &written);
    BufferUsed = 0;
    if (error == 0 && written < offered && !OutputIsDevice) error = ShortWriteError;
    return error;
}

void FlushOutput() { SetIoError(WriteOutBuffer()); }

void PutByte(char c) {
    if (PendingIoError != 0) return;
    if (BufferUsed == BufferSize) FlushOutput();
    if (PendingIoError != 0) return;
    OutputBuffer[BufferUsed++] = c;
}

void PutPadding(uint32_t length, uint16_t width) {
    for (uint32_t n = length; n < width; ++n) PutByte(' ');
}

uint32_t LengthOf(const char* text) {
    uint32_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

}  // namespace

void OpenStandardText() {
    OutputIsDevice = DosIsCharacterDevice(StandardOutput);
    BufferUsed = 0;
    OutputOpen = true;
}

// Writes out what is still buffered, even with an error pending, and never
// stops the run: the caller decides what a pending error means.
void CloseStandardText() {
    if (!OutputOpen) return;
    OutputOpen = false;
    ExitCode error = WriteOutBuffer();
    SetIoError(error);
}

bool BeginOutputCall() { return OutputOpen && PendingIoError == 0; }

void EndOutputCall() {
    if (OutputIsDevice && PendingIoError == 0) FlushOutput();
}

void PutText(TextSpan text, uint16_t width) {
    PutPadding(text.Length, width);
    for (uint32_t i = 0; i < text.Length; ++i) PutByte(text.Text[i]);
}

void PutText(const char* text, uint16_t width) { PutText(TextSpan{text, LengthOf(text)}, width); }

void PutChar(char c, uint16_t width) { PutText(TextSpan{&c, 1}, width); }

void PutNumber(int32_t number, uint16_t width) {
    char digits[11];
    uint16_t start = sizeof digits;
    // Work on the magnitude as unsigned so that -2147483648 needs no care.
    uint32_t magnitude = number < 0 ? 0u - static_cast<uint32_t>(number) : static_cast<uint32_t>(number);
    do {
        digits[--start] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (number < 0) digits[--start] = '-';
    PutText(TextSpan{digits + start, static_cast<uint32_t>(sizeof digits - start)}, width);
}

void PutLineEnd() {
    PutByte('\r');
    PutByte('\n');
}
