/*
 * Splits a CRITERR.COM run's output into the program's own text and its INT 24h answer, taken from
 * the first word of the parsed line; output that does not parse gives no result.
 */
#include "critical_error_line.h"

#include "launcher_line.h"

std::optional<CriticalErrorRun> ParseCriticalErrorRun(const std::string& output) {
    std::optional<LauncherLine> line = ParseLauncherLine(output, 1);
    if (!line) return std::nullopt;
    return CriticalErrorRun{line->ProgramOutput, line->Words[0]};
}
