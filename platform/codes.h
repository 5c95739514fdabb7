// Every code a run can end with, in one table: DOS's error codes as its
// services return them, the run-time stop's own codes, and the exit
// statuses that are no stop's code. The platforms, the tools and the tests
// all name them from here; code that needs them all (the test that pins
// them to the documents) walks EVERY_CODE.
#pragma once

#include <stdint.h>

// The type that carries every code: what a service gives back (0 for
// success, else its failure's code), what the run-time stop reports, and
// each exit status.
using ExitCode = uint16_t;

// Each list calls X(Name, value) once for each of its codes.

// DOS error codes (INT 21h returns them with the carry flag set).
#define DOS_ERROR_CODES(X) \
    X(FileNotFound, 2)     \
    X(PathNotFound, 3)     \
    X(TooManyOpenFiles, 4) \
    X(AccessDenied, 5)     \
    X(InvalidHandle, 6)    \
    X(NotEnoughMemory, 8)  \
    X(SeekError, 25)       \
    X(SharingViolation, 32)

// A critical error (INT 24h) fails the call with 150 plus its number.
constexpr ExitCode CriticalErrorBase = 150;
#define CRITICAL_ERROR_CODES(X)                 \
    X(WriteProtected, CriticalErrorBase + 0x00) \
    X(WriteFault, CriticalErrorBase + 0x0A)     \
    X(ReadFault, CriticalErrorBase + 0x0B)      \
    X(GeneralFailure, CriticalErrorBase + 0x0C)

// The run-time stop's own codes: a read that brought fewer bytes than asked,
// a write that stored fewer, and the processor's and the x87's faults.
#define STOP_CODES(X)          \
    X(ShortReadError, 100)     \
    X(ShortWriteError, 101)    \
    X(DivideFaultError, 200)   \
    X(FloatOverflowError, 205) \
    X(InvalidOperationError, 207)

// Exit statuses that are no stop's code; OldProcessorStatus is DOS's only,
// for a processor older than an 80386.
#define EXIT_STATUSES(X)       \
    X(UsageStatus, 1)          \
    X(OldProcessorStatus, 252) \
    X(KeyboardBreakStatus, 255)

#define EVERY_CODE(X)       \
    DOS_ERROR_CODES(X)      \
    CRITICAL_ERROR_CODES(X) \
    STOP_CODES(X)           \
    EXIT_STATUSES(X)

#define DEFINE_EXIT_CODE(name, value) constexpr ExitCode name = value;
EVERY_CODE(DEFINE_EXIT_CODE)
#undef DEFINE_EXIT_CODE
