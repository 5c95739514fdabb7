// Shared between the files of the Linux platform layer only.
#pragma once

#include "platform.h"

// Acts on a keyboard break that arrived since the last service call, as DOS
// does: only when the program calls it.
void PollKeyboardBreak();

// What an operation failed at, for codes that depend on it.
enum class Operation { Open, Read, Write, Other };

DosError DosErrorFromErrno(int error, Operation operation, const char* path);
