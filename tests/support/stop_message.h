// The run-time stop's message as a test reads it from a program's output.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>

// "text" + "Runtime error NNN at SSSS:OOOO." CR LF, taken apart; nullopt when
// the output does not end that way.
struct StopMessage {
    int Code = -1;
    uint16_t Segment = 0;
    uint16_t Offset = 0;
    std::string TextBefore;
};
std::optional<StopMessage> ParseStop(const std::string& output);
// The stop's location as the message gives it: "SSSS:OOOO".
std::string LocationText(const StopMessage& stop);
