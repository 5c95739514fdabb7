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
