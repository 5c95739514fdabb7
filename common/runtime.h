// The run-time stop and the exit sequence shared by both tools.
#pragma once

#include "codes.h"
#include "io_error.h"
#include "platform.h"

// Takes the run-time stop with the pending I/O error, if there is one. The
// stop reports the address this call returns to, so every call site is a
// location of its own.
void CheckIo();

// Takes the run-time stop with `code`, reported at the caller's return point.
[[noreturn]] void StopRun(ExitCode code);

[[noreturn]] void StopRunAt(ExitCode code, CodeLocation where);

// The end of a complete run: ends with `status`, or through the stop when
// text was lost on the way.
[[noreturn]] void EndRun(uint8_t status);

// The end of a complete run whose product is stored outside its text
// (kerfmill's sector): ends with `status` even when the final write-out of
// the buffered text fails, as a status other than 0 would tell a script
// that the product was not stored. Text lost before is the caller's to check.
[[noreturn]] void EndRunWithProductStored(uint8_t status);

// The frame of every run is RunProgram (platform.h), which calls this. Each
// tool defines it: its own run, between the frame's start and its normal end.
void ToolRun();
