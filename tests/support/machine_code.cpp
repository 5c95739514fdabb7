/*
 * Runs objdump on a built image and turns its text into values. Disassemble parses each
 * disassembly row into an Instruction, FindSymbol and FindSection look up an address and a size,
 * and ProgramParagraphs adds up a DOS program's memory from two of its sections. Rows that do not
 * match a reader's regular expression are skipped, and every number is read as hexadecimal by Hex.
 */
#include "machine_code.h"

#include <stdio.h>

#include <regex>
#include <stdexcept>

#include "process.h"
#include "text_pieces.h"

namespace {

// std::stoul throws when the text starts with no hex digit, and parsing stops at the first
// character that is not a hex digit.
uint32_t Hex(const std::string& text) { return static_cast<uint32_t>(std::stoul(text, nullptr, 16)); }

}  // namespace

// objdump -d -w lines: "  addr:\tbytes \tmnemonic operands  # comment".
std::vector<Instruction> Disassemble(const std::string& objdump, const std::string& options, const std::string& image) {
    std::vector<Instruction> code;
    static const std::regex line(R"(^\s*([0-9a-f]+):\t([0-9a-f ]+)\t(\S+)\s*(.*)$)");
    for (const std::string& row : PiecesEndedBy(RunCommand(objdump + " -d -w " + options + " " + image).Output, "\n")) {
        std::smatch m;
        if (!std::regex_match(row, m, line)) continue;
        Instruction instruction;
        instruction.Address = Hex(m[1]);
        std::string bytes = m[2];
        while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
        // Once the trailing spaces are gone, byte pairs sit three characters apart. "55 89 e5" has
        // size 8, so i takes 0, 3 and 6 and gives three bytes.
        for (size_t i = 0; i + 1 < bytes.size(); i += 3)
            instruction.Bytes.push_back(static_cast<uint8_t>(Hex(bytes.substr(i, 2))));
        instruction.Mnemonic = m[3];
        std::string operands = m[4];
        // Only the first '#' splits the row, and the comment keeps the text after it untrimmed.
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

// objdump -t -C lines: "addr flags section\tsize [.hidden ]name", the name
// demangled, so C++ functions go by their signatures.
std::optional<SymbolSpan> FindSymbol(const std::string& objdump, const std::string& image, const std::string& symbol) {
    static const std::regex line(R"(^([0-9a-f]+) .*\t([0-9a-f]+) +(\.hidden +)?(.+)$)");
    for (const std::string& row : PiecesEndedBy(RunCommand(objdump + " -t -C " + image).Output, "\n")) {
        std::smatch m;
        if (std::regex_match(row, m, line) && m[4] == symbol) return SymbolSpan{Hex(m[1]), Hex(m[2])};
    }
    return std::nullopt;
}

// objdump -h lines: "index name size vma lma offset alignment".
std::optional<SectionSpan> FindSection(const std::string& objdump, const std::string& image, const std::string& name) {
    std::string table = RunCommand(objdump + " -h " + image).Output;
    // The dots are escaped so that ".bss" cannot match a name with some other character in a dot's
    // place.
    std::string quoted = std::regex_replace(name, std::regex(R"([.])"), R"(\.)");
    std::smatch m;
    if (!std::regex_search(table, m, std::regex("\n *[0-9]+ " + quoted + " +([0-9a-f]+) +([0-9a-f]+) ")))
        return std::nullopt;
    // In the -h table the size column comes before the VMA, so the groups are swapped here.
    return SectionSpan{Hex(m[2]), Hex(m[1])};
}

// Operands such as "1a2b <main+0x4>" give 0x1a2b, because Hex stops at the space.
uint32_t JumpTarget(const Instruction& i) { return Hex(i.Operands); }

std::string AddressRange(uint32_t start, uint32_t end) {
    char range[80];
    snprintf(range, sizeof range, "--start-address=0x%x --stop-address=0x%x", start, end);
    return range;
}

uint32_t ProgramParagraphs(const std::string& objdump, const std::string& elf) {
    auto paragraphs = [](uint32_t bytes) { return (bytes + 15) / 16; };
    auto section = [&](const char* name) {
        std::optional<SectionSpan> found = FindSection(objdump, elf, name);
        if (!found) throw std::runtime_error(elf + " has no section " + name);
        return *found;
    };
    SectionSpan bss = section(".bss");
    uint32_t pspParagraphs = 0x10;
    uint32_t code = paragraphs(section(".text").Size);
    // Data counts from address 0 to the end of .bss, rounded up as (bytes + 15) / 16. For example,
    // .bss at 0x200 with 0x40 bytes gives 0x240, which is 36 paragraphs.
    uint32_t data = paragraphs(bss.Address + bss.Size);
    uint32_t stack = 1024 / 16;
    return pspParagraphs + code + data + stack;
}

std::string RealModeRange(uint32_t start, uint32_t end) { return "-m i8086 " + AddressRange(start, end); }
