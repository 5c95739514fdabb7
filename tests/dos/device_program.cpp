// DEVTEST.EXE: for handles 0, 1 and 2, whether DOS calls each a character
// device, as "1" or "0". Run with standard output in a file and the other
// two on the console, it prints "101"; text output flushes at every call
// only on a device.
#include "console.h"
#include "platform.h"
#include "runtime.h"

void ToolRun() {
    for (uint16_t handle = 0; handle < 3; ++handle) Write(DosIsCharacterDevice(handle) ? '1' : '0');
}
