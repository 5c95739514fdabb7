// The pending I/O error: the code of the first failed file or console
// operation. Text output looks at it to stop writing; the run-time stop
// ends the run with it.
#pragma once

#include "codes.h"
#include "platform.h"

// The code of the first failed operation; 0 when none. While it is set, text
// output does nothing.
extern ExitCode PendingIoError;

// Records a failed operation's code unless one is pending already: the first
// failure is the one that stopped the text and the one the stop reports;
// anything after it follows from it. A success (0) changes nothing.
void SetIoError(ExitCode code);
