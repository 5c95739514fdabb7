// Shared between the files of the Linux platform layer only.
#pragma once

#include "platform.h"

// Acts on a keyboard break that arrived since the last service call, as DOS
// does: only when the program calls it. Returns only when none arrived, or
// when the run is already ending; true in that second case.
bool ActOnKeyboardBreak();

// Whether a break is waiting to be acted on.
bool KeyboardBreakWaiting();

// What an operation failed at, for codes that depend on it.
enum class Operation { Open, Read, Write, Other };

ExitCode DosErrorFromErrno(int error, Operation operation, const char* path);

// The part of a file the tool reads and rewrites: its first sector. Other
// programs' byte-range locks past it do not keep the tool out.
constexpr unsigned long long FirstSectorBytes = 512;

// The lock families whose probe another lock refused.
struct LockFamilies {
    bool Flock;
    bool Record;  // POSIX record locks and open file description locks
};

// Who holds the locks on the open file `fd` that refused the tool's probe
// (any lock when rewriting, a write lock when reading): its callers (the
// tool, the process that started it or one further up, or a descriptor one
// of them has open), another program (also whenever /proc cannot show
// otherwise), or unknown when the check ran out of descriptors.
enum class LockOwner { Callers, Another, Unknown };
LockOwner OwnerOfLocks(int fd, bool rewriting, LockFamilies refusedBy);

// Writes the decimal digits of `number` (not negative) at *end and moves
// *end past them; for /proc paths, built without a formatting library.
inline void AppendDecimal(char** end, long number) {
    char digits[24];
    int count = 0;
    do digits[count++] = static_cast<char>('0' + number % 10);
    while ((number /= 10) != 0);
    while (count > 0) *(*end)++ = digits[--count];
}
