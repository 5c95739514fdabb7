#include "io_error.h"

uint16_t PendingIoError;

void SetIoError(DosError code) {
    if (code != 0) PendingIoError = code;
}
