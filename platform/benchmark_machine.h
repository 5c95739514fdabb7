// What cachebench needs from the machine beyond the shared services: the
// tick word and conventional memory ready for the probe (probe_machine.h,
// one per platform, reads them), and the floating-point arithmetic set up.
#pragma once

#include "platform.h"

// Not 0: the tick cannot run, and this is the code to stop with.
DosError SetUpBenchmarkMachine();
bool HasNumericCoprocessor();
