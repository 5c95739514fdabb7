#include "machine_code.h"

#include <stdio.h>

#include <regex>

#include "process.h"

namespace {

uint32_t Hex(const std::string& text) { return static_cast<uint32_t>(std::stoul(text, nullptr, 16)); }

}  // namespace

// objdump -d -w lines: "  addr:\tbytes \tmnemonic operands  # comment".
std::vector<Instruction> Disassemble(const std::string& objdump, const std::string& options, const std::string& image) {
    std::vector<Instruction> code;
    static const std::regex line(R"(^\s*([0-9a-f]+):\t([0-9a-f ]+)\t(\S+)\s*(.*)$)");
    std::string text = RunCommand(objdump + " -d -w " + options + " " + image).Output;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string row = text.substr(start, end - start);
        start = end + 1;
        std::smatch m;
        if (!std::regex_match(row, m, line)) continue;
        Instruction instruction;
        instruction.Address = Hex(m[1]);
        std::string bytes = m[2];
        while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
        for (size_t i = 0; i + 1 < bytes.size(); i += 3)
            instruction.Bytes.push_back(static_cast<uint8_t>(Hex(bytes.substr(i, 2))));
        instruction.Mnemonic = m[3];
        std::string operands = m[4];
        size_t hash = operands.find('#');
        if (hash != std::string::npos) {
            instruction.Comment = operands.substr(hash + 1);
            operands.erase(hash);
        }
        while (!operands.empty() && operands.back() == ' ') operands.pop_back();
        instruction.Operands = operands;
        code.push_back(instruction);
    }
    return code;
}

// objdump -t lines: "addr flags section\tsize name".
std::optional<SymbolSpan> FindSymbol(const std::string& objdump, const std::string& image, const std::string& symbol) {
    std::string table = RunCommand(objdump + " -t " + image).Output;
    std::smatch m;
    if (!std::regex_search(table, m, std::regex("(^|\n)([0-9a-f]+) [^\n]*\t([0-9a-f]+) (.* )?" + symbol + "(\n|$)")))
        return std::nullopt;
    return SymbolSpan{Hex(m[2]), Hex(m[3])};
}

// objdump -h lines: "index name size vma lma offset alignment".
std::optional<SectionSpan> FindSection(const std::string& objdump, const std::string& image, const std::string& name) {
    std::string table = RunCommand(objdump + " -h " + image).Output;
    std::string quoted = std::regex_replace(name, std::regex(R"([.])"), R"(\.)");
    std::smatch m;
    if (!std::regex_search(table, m, std::regex("\n *[0-9]+ " + quoted + " +([0-9a-f]+) +([0-9a-f]+) ")))
        return std::nullopt;
    return SectionSpan{Hex(m[2]), Hex(m[1])};
}

uint32_t JumpTarget(const Instruction& i) { return Hex(i.Operands); }

std::string RealModeRange(uint32_t start, uint32_t end) {
    char range[96];
    snprintf(range, sizeof range, "-m i8086 --start-address=0x%x --stop-address=0x%x", start, end);
    return range;
}
