// The exit statuses as users read them: the table of the README and the
// EXIT STATUS lists of the manual pages, taken apart for the tests that pin
// the codes to them.
#pragma once

#include <string>
#include <vector>

#include "files.h"
#include "text_pieces.h"

struct DocumentedStatus {
    std::vector<int> Statuses;  // "160, 161, 162" as {160, 161, 162}
    std::string Text;           // what the row says of them
};

enum class Tool { Cachebench, Kerfmill };

// "160, 161, 162" as numbers; empty when it is anything else.
inline std::vector<int> StatusList(const std::string& text) {
    std::vector<int> statuses;
    for (const std::string& number : PiecesEndedBy(text + ", ", ", ")) {
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return {};
        statuses.push_back(std::stoi(number));
    }
    return statuses;
}

inline std::string Trimmed(const std::string& text) {
    size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) return "";
    return text.substr(start, text.find_last_not_of(' ') + 1 - start);
}

// The part of `text` from the line `heading` up to the next line that starts
// with `nextHeading`.
inline std::string Section(const std::string& text, const std::string& heading, const std::string& nextHeading) {
    size_t start = text.find("\n" + heading + "\n");
    if (start == std::string::npos) return "";
    start += heading.size() + 2;
    size_t end = text.find("\n" + nextHeading, start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

// The README's "Exit statuses" table, the column of `tool`: "| 6 | text for
// cachebench | text for kerfmill |". A row that leaves the column empty is
// none of the tool's; a kerfmill text that starts "the same" adds to
// cachebench's.
inline std::vector<DocumentedStatus> ReadmeStatuses(const std::string& readme, Tool tool) {
    std::vector<DocumentedStatus> rows;
    for (const std::string& line : PiecesEndedBy(Section(readme, "## Exit statuses", "## "), "\n")) {
        std::vector<std::string> cells = PiecesEndedBy(line, "|");  // the first is before the first '|'
        if (cells.size() != 4) continue;
        std::vector<int> statuses = StatusList(Trimmed(cells[1]));
        std::string cachebench = Trimmed(cells[2]), kerfmill = Trimmed(cells[3]);
        if (kerfmill.rfind("the same", 0) == 0) kerfmill = cachebench + " " + kerfmill;
        std::string text = tool == Tool::Cachebench ? cachebench : kerfmill;
        if (!statuses.empty() && !text.empty()) rows.push_back({statuses, text});
    }
    return rows;
}

// A manual page's EXIT STATUS list: ".It 160, 161, 162" and the lines up to
// the next item, joined by spaces, each macro line without its macro.
inline std::vector<DocumentedStatus> ManualStatuses(const std::string& page) {
    std::vector<DocumentedStatus> rows;
    for (const std::string& line : PiecesEndedBy(Section(page, ".Sh EXIT STATUS", ".Sh "), "\n")) {
        if (line.rfind(".It ", 0) == 0) {
            rows.push_back({StatusList(line.substr(4)), ""});
        } else if (line == ".El") {
            break;
        } else if (!rows.empty()) {
            bool macro = line.rfind('.', 0) == 0;
            std::string words =
                macro ? (line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1)) : line;
            rows.back().Text += (rows.back().Text.empty() ? "" : " ") + words;
        }
    }
    return rows;
}
