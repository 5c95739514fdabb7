// What the tools and common/ need from DOS, the BIOS and the machine.
// Each platform folder implements these; nothing outside platform/ talks to
// the operating system directly.
#pragma once

#include <stdint.h>

#include "codes.h"

// A run of text that need not end in a NUL.
struct TextSpan {
    const char* Text;
    uint32_t Length;
};

// A place in the program's code, as segment:offset counted from the start of
// the load image.
struct CodeLocation {
    uint16_t Segment;
    uint16_t Offset;
};

constexpr uint16_t StandardOutput = 1;
// Handles 0 to 4 are DOS's own devices; a file the tool opens gets a higher
// one. Neither system guarantees it: a parent may close some of 0-4 before
// it starts the tool, and the next open then gets the lowest free handle,
// where text meant for standard output would land in a file. So each
// platform's start-up fills every gap, in order (each gap is then the lowest
// free handle when its open runs), with its null device opened read-only:
// text sent to a closed standard output fails as an invalid handle (6).
constexpr uint16_t FirstFileHandle = 5;

// What the tool will do with a file it opens. DOS opens every file for
// reading and writing in compatibility mode either way; on a system where
// other programs lock files, it tells which of their locks keep the tool out.
enum class OpenFor { Reading, Rewriting };

// INT 21h services.
ExitCode DosWrite(uint16_t handle, const void* data, uint16_t count, uint16_t* written);  // 40h
void DosPutChar(char c);                                                                  // 06h
bool DosIsCharacterDevice(uint16_t handle);                                               // 44h/00h
ExitCode DosOpen(TextSpan path, OpenFor intent, uint16_t* handle);                        // 3Dh, read/write
ExitCode DosRead(uint16_t handle, void* data, uint16_t count, uint16_t* got);             // 3Fh
ExitCode DosSeekFromStart(uint16_t handle, uint32_t position);                            // 42h method 0
ExitCode DosClose(uint16_t handle);                                                       // 3Eh
[[noreturn]] void DosExit(uint8_t status);                                                // 4Ch

// The command tail, in pieces that are joined by one space each: the DOS tail
// is one piece, a Linux argument vector one piece per argument.
uint32_t CommandTailPieceCount();
TextSpan CommandTailPiece(uint32_t index);

// The interrupt vectors a run takes over (00h divide fault, 23h keyboard
// break, 24h critical error) and gives back in the exit sequence. The
// platform calls a handler only while the vectors are taken over: the divide
// fault's never returns; the break's ends the run, except when the run is
// already ending, where it notes the break and returns so that the exit
// sequence goes on.
struct VectorHandlers {
    void (*KeyboardBreak)();
    void (*DivideFault)(CodeLocation faultingInstruction);
};
void TakeOverVectors(const VectorHandlers& handlers);
void GiveBackVectors();

// The frame of every run, which the platform's start-up code enters once the
// process is set up: common/'s run-time defines it. It sets up the run, calls
// the tool's own run and ends it; it returns never.
[[noreturn]] void RunProgram();

// Where a code address lies in the load image.
CodeLocation LocationOf(const void* codeAddress);

// cachebench's machine, which only the programs that measure link: each
// platform's benchmark_machine.cpp. It makes the tick word and conventional
// memory ready for the probe, which reads them through the platform's
// benchmark_machine.h, and sets up the floating-point arithmetic. A result
// other than 0 means the tick cannot run and is the code to stop with.
ExitCode SetUpBenchmarkMachine();
bool HasNumericCoprocessor();
