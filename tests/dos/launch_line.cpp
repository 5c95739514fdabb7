/*
 * Turns a LaunchSetup into LAUNCH.COM's setup word, and splits the launched program's output from
 * the four words printed after it.
 */
#include "launch_line.h"

#include <stdio.h>

#include "launcher_line.h"

namespace {

char KeyLetter(BreakKey key) {
    if (key == BreakKey::CtrlC) return 'C';
    if (key == BreakKey::CtrlBreak) return 'B';
    return 'R';
}

}  // namespace

std::string SetupWord(const LaunchSetup& setup) {
    std::string word = setup.Closed;
    if (setup.FillFileTable) word += 'F';
    if (setup.Occurrence != 0) {
        char call[8];
        // With handles "13" closed and Ctrl-Break at the 2nd call of function 3Fh, the word is
        // "13B3F2"; only the low hex digit of the occurrence is kept.
        snprintf(call, sizeof call, "%c%02X%X", KeyLetter(setup.Key), setup.Function, setup.Occurrence & 0xF);
        word += call;
    }
    return word.empty() ? "-" : word;
}

std::optional<Launched> ParseLaunch(const std::string& output) {
    std::optional<LauncherLine> line = ParseLauncherLine(output, 4);
    if (!line) return std::nullopt;
    const std::vector<uint16_t>& words = line->Words;
    return Launched{line->ProgramOutput, words[0], words[1], words[2], words[3]};
}
