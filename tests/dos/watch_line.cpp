/*
 * Turns a WATCH.COM run's output into a Watched record: no launcher line gives nullopt, otherwise
 * its eleven words fill the fields in order.
 */
#include "watch_line.h"

#include "launcher_line.h"

std::optional<Watched> ParseWatch(const std::string& output) {
    std::optional<LauncherLine> line = ParseLauncherLine(output, 11);
    if (!line) return std::nullopt;
    const std::vector<uint16_t>& words = line->Words;
    return Watched{line->ProgramOutput,  words[0], words[1], words[2], {words[3], words[4]},
                   {words[5], words[6]}, words[7], words[8], words[9], words[10]};
}
