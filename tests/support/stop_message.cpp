/*
 * ParseStop takes apart a stop message only at the very end of the output, reading its number as
 * decimal and its location as hex, and keeps the text before it. LocationText prints a location
 * back in the same form.
 */
#include "stop_message.h"

#include <stdio.h>

#include <regex>

std::optional<StopMessage> ParseStop(const std::string& output) {
    static const std::regex message("Runtime error ([0-9]{3}) at ([0-9A-F]{4}):([0-9A-F]{4})\\.\r\n$");
    std::smatch found;
    if (!std::regex_search(output, found, message)) return std::nullopt;
    return StopMessage{std::stoi(found[1]), static_cast<uint16_t>(std::stoul(found[2], nullptr, 16)),
                       static_cast<uint16_t>(std::stoul(found[3], nullptr, 16)), output.substr(0, found.position(0))};
}

std::string LocationText(const StopMessage& stop) {
    char location[10];
    snprintf(location, sizeof location, "%04X:%04X", stop.Segment, stop.Offset);
    return location;
}
