// The last line of a LAUNCH.COM run (launch.S), after the launched
// program's own output.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>

struct Launched {
    std::string ProgramOutput;
    uint16_t ReadWriteOpens = 0;
    uint16_t LowestHandle = 0;
};

std::optional<Launched> ParseLaunch(const std::string& output);
