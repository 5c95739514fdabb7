// What every launcher (launcher.inc) prints after the launched program's own
// output: a line of hexadecimal words, each followed by a space.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

struct LauncherLine {
    std::string ProgramOutput;
    std::vector<uint16_t> Words;
};

// The line of `count` words at the end of `output`; nothing when it is not
// there, which means the launcher did not get that far.
std::optional<LauncherLine> ParseLauncherLine(const std::string& output, size_t count);
