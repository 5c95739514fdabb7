// Test names from case names, for the case tables' rows.
#pragma once

#include <ctype.h>

#include <string>

// A test name from a case name: letters and digits, the rest as '_'.
inline std::string AsTestName(const std::string& caseName) {
    std::string name = caseName;
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// For INSTANTIATE_TEST_SUITE_P: a row named by its case's Name.
struct ByCaseName {
    template <class ParamInfo>
    std::string operator()(const ParamInfo& info) const {
        return AsTestName(info.param.Name);
    }
};
