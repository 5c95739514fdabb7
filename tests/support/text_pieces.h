// Text taken apart by the mark that ends each piece, for the tests' readers
// of outputs, records and screens.
#pragma once

#include <string>
#include <vector>

// The pieces of `text` that `end` closes, without it; text after the last
// mark, if any, is left out.
inline std::vector<std::string> PiecesEndedBy(const std::string& text, const std::string& end) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t at; (at = text.find(end, start)) != std::string::npos; start = at + end.size())
        pieces.push_back(text.substr(start, at - start));
    return pieces;
}
