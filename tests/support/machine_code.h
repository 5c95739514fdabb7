// A built program's machine code, symbols and sections, read back with
// objdump (the one way the tests read an ELF image).
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

struct Instruction {
    uint32_t Address = 0;
    std::vector<uint8_t> Bytes;
    std::string Mnemonic;
    std::string Operands;
    std::string Comment;  // objdump's note after '#', such as the symbol an address falls in
    std::string Text() const { return Mnemonic + (Operands.empty() ? "" : " " + Operands); }
    uint32_t End() const { return Address + static_cast<uint32_t>(Bytes.size()); }
};

// objdump -d with `options` (for instance "-m i8086" for 16-bit code).
std::vector<Instruction> Disassemble(const std::string& objdump, const std::string& options, const std::string& image);

struct SymbolSpan {
    uint32_t Address = 0;
    uint32_t Size = 0;
};
// `symbol` as the demangled symbol table shows it: a C++ function by its
// signature, such as "CheckIo()" (a mangled name is demangled first).
std::optional<SymbolSpan> FindSymbol(const std::string& objdump, const std::string& image, const std::string& symbol);

struct SectionSpan {
    uint32_t Address = 0;  // the VMA
    uint32_t Size = 0;
};
std::optional<SectionSpan> FindSection(const std::string& objdump, const std::string& image, const std::string& name);

// Options for Disassemble: the code from `start` up to `end`, and the same
// as 16-bit code.
std::string AddressRange(uint32_t start, uint32_t end);
std::string RealModeRange(uint32_t start, uint32_t end);

// The target of a direct jump or call, as objdump shows it.
uint32_t JumpTarget(const Instruction& i);

// The paragraphs a DOS program's block takes while it runs, from its ELF
// image: the PSP, the code, the data (from DS:0 to the end of .bss) and the
// 1 KB stack.
uint32_t ProgramParagraphs(const std::string& objdump, const std::string& elf);
