/*
 * Holds the pending I/O error, which is set only while none is already recorded.
 */
#include "io_error.h"

ExitCode PendingIoError;

void SetIoError(ExitCode code) {
    if (PendingIoError == 0) PendingIoError = code;
}
