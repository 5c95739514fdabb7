#include "launch_line.h"

#include "launcher_line.h"

std::optional<Launched> ParseLaunch(const std::string& output) {
    std::optional<LauncherLine> line = ParseLauncherLine(output, 2);
    if (!line) return std::nullopt;
    return Launched{line->ProgramOutput, line->Words[0], line->Words[1]};
}
