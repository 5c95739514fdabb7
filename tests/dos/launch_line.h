// LAUNCH.COM (launch.S): the word that sets up a launch, and the last line
// of its run, after the launched program's own output.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>

// How a break reaches the program: Ctrl-C in the keyboard buffer, or
// Ctrl-Break through INT 1Bh, for DOS to find; or INT 23h raised at the
// call's entry, as DOS raises it when it acts on one.
enum class BreakKey { CtrlC, CtrlBreak, RaisedInt23 };

// LAUNCH.COM's SETUP word: the handles to close (their digits), whether to
// fill DOS's file table, and a break typed at the `occurrence`-th call (1 to
// 15) of DOS function `function`, when `occurrence` is not 0.
struct LaunchSetup {
    const char* Closed = "";
    bool FillFileTable = false;
    BreakKey Key = BreakKey::CtrlC;
    uint8_t Function = 0;
    uint8_t Occurrence = 0;
};
std::string SetupWord(const LaunchSetup& setup);

struct Launched {
    std::string ProgramOutput;
    uint16_t ReadWriteOpens = 0;
    uint16_t LowestHandle = 0;
    uint16_t FailedOpens = 0;
    uint16_t BreaksTyped = 0;
};

std::optional<Launched> ParseLaunch(const std::string& output);
