// The last line of a WATCH.COM run (watch.S), after the watched program's
// own output.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <utility>

struct Watched {
    std::string ProgramOutput;
    uint16_t BlockParagraphs = 0;
    uint16_t BlockOwner = 0;
    uint16_t Psp = 0;
    std::pair<uint16_t, uint16_t> DivideVectorBefore;
    std::pair<uint16_t, uint16_t> DivideVectorAfter;
    // Critical errors that reached the watcher's own INT 24h handler.
    uint16_t CriticalErrorsWhileRunning = 0;
    uint16_t CriticalErrorsAtEnd = 0;
    uint16_t LastCriticalAx = 0;
    uint16_t LastCriticalDi = 0;
};

std::optional<Watched> ParseWatch(const std::string& output);
