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

DosError DosErrorFromErrno(int error, Operation operation, const char* path);

// The part of a file the tool reads and rewrites: its first sector. Other
// programs' byte-range locks past it do not keep the tool out.
constexpr unsigned long long FirstSectorBytes = 512;

// The lock families whose probe another lock refused.
struct LockFamilies {
    bool Flock;
    bool Record;  // POSIX record locks and open file description locks
};

// Whether every lock on the open file `fd` that refused the tool's probe
// (any lock when rewriting, a write lock when reading) is its caller's: held
// by the tool, by the process that started it or one further up, or through
// a descriptor one of them holds. false when /proc cannot tell.
bool LocksAreTheCallers(int fd, bool rewriting, LockFamilies refusedBy);
