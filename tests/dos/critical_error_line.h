// The last line of a CRITERR.COM run (critical_error.S), after the program's
// own output.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>

struct CriticalErrorRun {
    std::string ProgramOutput;
    uint16_t Answer = 0;  // the program's answer to INT 24h; FFFF when none came back
};

std::optional<CriticalErrorRun> ParseCriticalErrorRun(const std::string& output);
