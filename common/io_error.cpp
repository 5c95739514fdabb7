#include "io_error.h"

uint16_t PendingIoError;

void SetIoError(DosError code) {
    if (PendingIoError == 0) PendingIoError = code;
}
