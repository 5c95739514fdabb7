/*
 * Splits the launcher's closing line of hex words from the program's output.
 */
#include "launcher_line.h"

#include <regex>

std::optional<LauncherLine> ParseLauncherLine(const std::string& output, size_t count) {
    std::smatch found;
    // Anchored at the final CR LF; each word is four hex digits and a space, so words start every
    // 5 characters.
    const std::regex line("((?:[0-9A-F]{4} ){" + std::to_string(count) + "})\r\n$");
    if (!std::regex_search(output, found, line)) return std::nullopt;
    LauncherLine parsed{output.substr(0, found.position(0)), {}};
    std::string hex = found[1];
    for (size_t at = 0; at < hex.size(); at += 5)
        parsed.Words.push_back(static_cast<uint16_t>(std::stoul(hex.substr(at, 4), nullptr, 16)));
    return parsed;
}
