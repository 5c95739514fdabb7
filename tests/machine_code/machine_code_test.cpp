// The machine code of the built programs, read back with objdump:
// - the probe loop: per chunk its 32 block reads, one count, one advance,
//   one tick read and compare, one loop step, and a single taken branch, in
//   the DOS build (-Os, 16-bit) as in the Linux one; in the DOS build, FS
//   loaded with 0 before the first tick read;
// - the DOS start-up's processor check: 8086 instructions only; run with an
//   8086's or an 80286's FLAGS it ends with 252, with an 80386's it goes on;
// - the DOS programs' .EXE header: what memory it asks DOS for.
//
// Run as: machine_code_tests [gtest flags] OBJDUMP IMAGE...
// The suite named by --gtest_filter reads the images it is given; DosExe
// takes each program's .EXE followed by the ELF image it was taken from.
#include <gtest/gtest.h>

#include <stdio.h>

#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "codes.h"
#include "files.h"
#include "machine_code.h"
#include "process.h"

namespace {

std::string Objdump;
std::vector<std::string> Images;

std::vector<Instruction> Disassemble(const std::string& options, const std::string& image) {
    return ::Disassemble(Objdump, options, image);
}

std::optional<uint32_t> SymbolAddress(const std::string& image, const std::string& symbol) {
    std::optional<SymbolSpan> found = FindSymbol(Objdump, image, symbol);
    if (!found) return std::nullopt;
    return found->Address;
}

std::string Listing(const std::vector<Instruction>& code) {
    std::string text;
    char address[16];
    for (const Instruction& instruction : code) {
        snprintf(address, sizeof address, "%8x:  ", instruction.Address);
        text += address + instruction.Text() + "\n";
    }
    return text;
}

bool IsJump(const Instruction& i) { return i.Mnemonic[0] == 'j'; }
bool IsConditionalJump(const Instruction& i) { return IsJump(i) && i.Mnemonic != "jmp"; }

// A memory operand: base/index in parentheses, a segment override, or an
// absolute address (a bare number, which 16-bit code uses for its data).
bool IsMemoryOperand(const std::string& operand) {
    return operand.find('(') != std::string::npos || operand.find(':') != std::string::npos ||
           (!operand.empty() && operand[0] != '$' && operand[0] != '%');
}

std::vector<std::string> SplitOperands(const std::string& operands) {
    std::vector<std::string> parts;
    int depth = 0;
    std::string part;
    for (char c : operands) {
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == ',' && depth == 0) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// lea only works out an address.
bool TouchesMemory(const Instruction& i) {
    if (IsJump(i) || i.Mnemonic.rfind("nop", 0) == 0 || i.Mnemonic.rfind("lea", 0) == 0) return false;
    for (const std::string& operand : SplitOperands(i.Operands))
        if (IsMemoryOperand(operand)) return true;
    return false;
}

// One step along the code: an instruction, and whether it was reached, or
// left, by a taken jump.
struct Step {
    size_t Index;
    bool TakenJump;
};

// The shortest way from instruction `from` back to itself, following
// fall-through and jumps: the loop's path for one chunk when `from` is a
// block read. Each entry is an instruction of the path, and whether leaving
// it was a taken jump.
std::vector<Step> ShortestCycle(const std::vector<Instruction>& code, size_t from) {
    std::map<uint32_t, size_t> byAddress;
    for (size_t i = 0; i < code.size(); ++i) byAddress[code[i].Address] = i;
    auto successors = [&](size_t i) {
        std::vector<Step> next;
        const Instruction& instruction = code[i];
        if (instruction.Mnemonic.rfind("ret", 0) == 0) return next;
        if (IsJump(instruction)) {
            auto target = byAddress.find(JumpTarget(instruction));
            if (target != byAddress.end()) next.push_back({target->second, true});
            if (!IsConditionalJump(instruction)) return next;
        }
        if (i + 1 < code.size()) next.push_back({i + 1, false});
        return next;
    };
    // Breadth first from `from`; `came` holds the step that reached each.
    std::map<size_t, Step> came;
    std::vector<size_t> frontier{from};
    bool found = false;
    while (!frontier.empty() && !found) {
        std::vector<size_t> next;
        for (size_t i : frontier) {
            for (Step step : successors(i)) {
                if (came.count(step.Index) != 0) continue;
                came[step.Index] = Step{i, step.TakenJump};
                if (step.Index == from) found = true;
                next.push_back(step.Index);
            }
        }
        frontier = next;
    }
    std::vector<Step> cycle;
    if (!found) return cycle;
    size_t at = from;
    do {
        Step back = came.at(at);
        cycle.insert(cycle.begin(), Step{back.Index, back.TakenJump});
        at = back.Index;
    } while (at != from);
    return cycle;
}

struct LoopBuild {
    const char* Name;
    const char* ObjdumpOptions;
    std::regex BlockRead;     // one of the 32 reads; group 1 is its offset
    std::regex TickRead;      // the 16-bit read of the BIOS tick word
    std::regex ChunkEntry;    // loading the chunk's segment, where there is one
    const char* TickSegment;  // the segment register the tick is read through, where there is one
    size_t OtherWork;         // instructions beside the reads, the tick read, the chunk's entry and the jumps
};

// A tick read through a register, "(%r11)": the register holds the tick
// word's address, loaded once, by a lea of BiosTickWord, and never written
// again in the routine.
void CheckTickAddressRegister(const std::vector<Instruction>& code, const Instruction& tickRead) {
    static const std::regex throughRegister(R"(^\((%r[a-z0-9]+)\),)");
    std::smatch m;
    if (!std::regex_search(tickRead.Operands, m, throughRegister)) return;
    std::vector<const Instruction*> writes;
    for (const Instruction& i : code) {
        std::vector<std::string> operands = SplitOperands(i.Operands);
        if (!operands.empty() && operands.back() == m[1].str()) writes.push_back(&i);
    }
    ASSERT_EQ(writes.size(), 1u) << m[1] << " is written more than once:\n" << Listing(code);
    EXPECT_EQ(writes[0]->Mnemonic, "lea") << writes[0]->Text();
    EXPECT_NE(writes[0]->Comment.find("<BiosTickWord>"), std::string::npos) << writes[0]->Text();
}

// The 16-bit register behind an operand such as %eax, %ax or %al: "ax".
std::string RegisterFamily(std::string operand) {
    if (operand.size() < 3 || operand[0] != '%') return "";
    operand.erase(0, 1);
    if (operand.size() == 3 && operand[0] == 'e') operand.erase(0, 1);
    if (operand.size() == 2 && (operand[1] == 'l' || operand[1] == 'h') && operand[0] >= 'a' && operand[0] <= 'd')
        operand[1] = 'x';
    return operand;
}

// The tick is read through a segment register that whatever ran before the
// call may have left anywhere, so ReadProbe loads it with 0 before its first
// tick read: the last write of the register it is loaded from, before that
// load, is a zeroing.
void CheckTickSegmentLoad(const LoopBuild& build, const std::vector<Instruction>& code) {
    if (build.TickSegment == nullptr) return;
    std::string segment = std::string("%") + build.TickSegment;
    size_t firstTickRead = code.size(), load = code.size();
    for (size_t i = 0; i < code.size() && firstTickRead == code.size(); ++i) {
        std::vector<std::string> operands = SplitOperands(code[i].Operands);
        if (code[i].Mnemonic == "mov" && operands.size() == 2 && operands[1] == segment) load = i;
        if (std::regex_search(code[i].Text() + " #" + code[i].Comment, build.TickRead)) firstTickRead = i;
    }
    ASSERT_LT(load, firstTickRead) << segment << " is not loaded before the first tick read:\n" << Listing(code);
    std::string source = RegisterFamily(SplitOperands(code[load].Operands)[0]);
    ASSERT_FALSE(source.empty()) << code[load].Text();
    for (size_t i = load; i-- > 0;) {
        std::vector<std::string> operands = SplitOperands(code[i].Operands);
        if (operands.empty() || RegisterFamily(operands.back()) != source) continue;
        bool zeroing = (code[i].Mnemonic == "xor" && operands.size() == 2 && operands[0] == operands[1]) ||
                       (code[i].Mnemonic == "mov" && operands[0] == "$0x0");
        EXPECT_TRUE(zeroing) << segment << " is loaded from " << code[i].Text();
        return;
    }
    ADD_FAILURE() << segment << " is loaded from a register the code never sets:\n" << Listing(code);
}

void CheckProbeLoop(const LoopBuild& build, const std::string& image) {
    std::optional<SymbolSpan> probe = FindSymbol(Objdump, image, "ReadProbe(unsigned short)");
    ASSERT_TRUE(probe) << "no ReadProbe in " << image;
    std::vector<Instruction> code = Disassemble(
        std::string(build.ObjdumpOptions) + " " + AddressRange(probe->Address, probe->Address + probe->Size), image);
    ASSERT_FALSE(code.empty()) << "ReadProbe does not decode in " << image;
    size_t firstRead = code.size();
    for (size_t i = 0; i < code.size() && firstRead == code.size(); ++i)
        if (std::regex_search(code[i].Text(), build.BlockRead)) firstRead = i;
    ASSERT_LT(firstRead, code.size()) << "no block read in ReadProbe:\n" << Listing(code);
    CheckTickSegmentLoad(build, code);

    std::vector<Step> cycle = ShortestCycle(code, firstRead);
    ASSERT_FALSE(cycle.empty()) << "the block reads are not in a loop:\n" << Listing(code);
    std::vector<Instruction> loop;
    for (Step step : cycle) loop.push_back(code[step.Index]);
    printf("%s probe loop, one chunk (%zu instructions):\n%s", build.Name, loop.size(), Listing(loop).c_str());
    SCOPED_TRACE(Listing(loop));

    std::vector<uint32_t> readOffsets;
    int tickReads = 0, chunkEntries = 0, conditionalJumps = 0, takenJumps = 0;
    std::vector<std::string> otherWork;
    for (size_t k = 0; k < cycle.size(); ++k) {
        const Instruction& instruction = loop[k];
        std::smatch m;
        std::string text = instruction.Text();
        if (cycle[k].TakenJump) ++takenJumps;
        if (std::regex_search(text, m, build.BlockRead)) {
            readOffsets.push_back(static_cast<uint32_t>(std::stoul(m[1], nullptr, 16)));
        } else if (std::regex_search(text + " #" + instruction.Comment, build.TickRead)) {
            ++tickReads;
            CheckTickAddressRegister(code, instruction);
        } else if (std::regex_search(text, build.ChunkEntry)) {
            ++chunkEntries;
        } else if (IsConditionalJump(instruction)) {
            ++conditionalJumps;
        } else {
            EXPECT_NE(instruction.Mnemonic, "jmp") << text;
            EXPECT_EQ(instruction.Mnemonic.find("call"), std::string::npos) << text;
            EXPECT_FALSE(TouchesMemory(instruction)) << "memory access beside the block and tick reads: " << text;
            otherWork.push_back(text);
        }
    }
    std::vector<uint32_t> expectedOffsets;
    for (uint32_t k = 0; k < 32; ++k) expectedOffsets.push_back(15 + 32 * k);
    EXPECT_EQ(readOffsets, expectedOffsets);
    EXPECT_EQ(tickReads, 1);
    EXPECT_LE(chunkEntries, 1);
    // The tick test and the loop step; only the step back is taken.
    EXPECT_EQ(conditionalJumps, 2);
    EXPECT_EQ(takenJumps, 1);
    EXPECT_EQ(otherWork.size(), build.OtherWork) << ::testing::PrintToString(otherWork);
}

TEST(ProbeLoop, DosBuild) {
    LoopBuild build{"DOS", "-m i8086", std::regex(R"(^mov %gs:0x([0-9a-f]+),%[a-z]+$)"),
                    std::regex(R"(^mov %fs:0x46c,%[a-z]+ )"), std::regex(R"(^mov %[a-z]+,%gs$)"), "fs",
                    // The count, the advance, the tick compare and the loop step's count.
                    4};
    ASSERT_FALSE(Images.empty());
    for (const std::string& image : Images) {
        SCOPED_TRACE(image);
        CheckProbeLoop(build, image);
    }
}

TEST(ProbeLoop, LinuxBuild) {
    LoopBuild build{"Linux", "", std::regex(R"(^movzwl 0x([0-9a-f]+)\(%r(?!ip\))[a-z0-9]+\),%[a-z0-9]+$)"),
                    // Straight from BiosTickWord, or through a register that holds its address.
                    std::regex(R"(^movzwl (.*\(%rip\),%[a-z0-9]+ #.*<BiosTickWord>|\(%r[a-z0-9]+\),%[a-z0-9]+ #$))"),
                    std::regex("^$"), nullptr,
#ifdef __clang__
                    // clang 14 counts the chunk and the sizes left in four
                    // instructions where g++ takes two.
                    6
#else
                    // The count, the advance, the tick compare and the loop step's count.
                    4
#endif
    };
    ASSERT_FALSE(Images.empty());
    for (const std::string& image : Images) {
        SCOPED_TRACE(image);
        CheckProbeLoop(build, image);
    }
}

// Prefixes an 8086 knows; FS and GS overrides (64h, 65h) and the operand and
// address size prefixes (66h, 67h) are 80386 ones.
const std::set<uint8_t> Prefixes8086{0x26, 0x2E, 0x36, 0x3E, 0xF0, 0xF2, 0xF3};
const std::set<uint8_t> PrefixesLater{0x64, 0x65, 0x66, 0x67};

// First opcode bytes that mean nothing or something else to an 8086: the
// two-byte opcodes (0Fh), PUSHA/POPA/BOUND/ARPL, PUSH and IMUL with an
// immediate, INS/OUTS (60h-6Fh), shifts by an immediate count (C0h, C1h),
// ENTER and LEAVE (C8h, C9h).
bool IsLaterOpcode(uint8_t opcode) {
    return opcode == 0x0F || (opcode >= 0x60 && opcode <= 0x6F) || opcode == 0xC0 || opcode == 0xC1 || opcode == 0xC8 ||
           opcode == 0xC9;
}

// The processor check's range, from ProcessorCheck to ProcessorCheckEnd, as
// 8086 code.
std::vector<Instruction> DecodeProcessorCheck(const std::string& image, uint32_t* start, uint32_t* end) {
    std::optional<uint32_t> from = SymbolAddress(image, "ProcessorCheck");
    std::optional<uint32_t> to = SymbolAddress(image, "ProcessorCheckEnd");
    if (!from || !to) return {};
    *start = *from;
    *end = *to;
    return Disassemble(RealModeRange(*start, *end), image);
}

void CheckRunsFirstAndIs8086Code(const std::string& image) {
    uint32_t start = 0, end = 0;
    std::vector<Instruction> code = DecodeProcessorCheck(image, &start, &end);
    std::optional<uint32_t> entry = SymbolAddress(image, "DosStart");
    ASSERT_TRUE(end != 0 && entry);
    EXPECT_EQ(start, *entry) << "the check is not the first thing the program runs";
    printf("%s, processor check:\n%s", image.c_str(), Listing(code).c_str());
    ASSERT_FALSE(code.empty());
    EXPECT_EQ(code.back().Address + code.back().Bytes.size(), end) << "the range does not decode whole";
    for (const Instruction& instruction : code) {
        std::string text = instruction.Text();
        EXPECT_EQ(text.find("(bad)"), std::string::npos);
        size_t k = 0;
        while (k < instruction.Bytes.size() && Prefixes8086.count(instruction.Bytes[k]) != 0) ++k;
        if (k == instruction.Bytes.size()) {
            ADD_FAILURE() << "prefixes only: " << text;
            continue;
        }
        EXPECT_EQ(PrefixesLater.count(instruction.Bytes[k]), 0u) << "80386 prefix: " << text;
        EXPECT_FALSE(IsLaterOpcode(instruction.Bytes[k])) << "not an 8086 instruction: " << text;
        if (IsJump(instruction)) {
            uint32_t target = JumpTarget(instruction);
            bool inside = target >= start && target < end;
            // The one way on is the jump to the 386 code past the check.
            EXPECT_TRUE(inside || instruction.Mnemonic == "jmp") << text;
        }
    }
}

TEST(ProcessorCheck, RunsFirstAndIs8086Code) {
    ASSERT_FALSE(Images.empty());
    for (const std::string& image : Images) {
        SCOPED_TRACE(image);
        CheckRunsFirstAndIs8086Code(image);
    }
}

// How a processor treats FLAGS bits 12-15 when POPF loads them.
struct FlagsModel {
    const char* Name;
    uint16_t StuckSet;    // always read back as 1
    uint16_t StuckClear;  // always read back as 0
};

// Where a run of the check ended: at DOS function 4Ch with a status, or by
// jumping on past the range.
struct CheckOutcome {
    std::optional<int> ExitStatus;
    std::optional<uint32_t> WentOnTo;
    uint16_t Flags = 0;
    // The keyboard break's vector (INT 23h) as DOS finds it at each call,
    // segment and offset, read from the vector table the check may write.
    std::vector<std::pair<uint16_t, uint16_t>> BreakVectorAtCalls;
    std::string Problem;  // an instruction this interpreter does not know, or a run that never ends
};

// The parent's keyboard break vector, in the vector table when the program
// starts.
constexpr uint16_t ParentBreakSegment = 0xF000, ParentBreakOffset = 0x1234;

// Runs the decoded check, from `from` (0: its start), on a processor that
// treats FLAGS as `model` does: the few instructions the check is made of,
// over 16-bit registers, a stack, the zero flag and word stores to memory.
CheckOutcome RunCheck(const std::vector<Instruction>& code, uint32_t start, uint32_t end, const FlagsModel& model,
                      uint16_t callerFlags, uint32_t from = 0) {
    auto loadFlags = [&](uint16_t value) {
        return static_cast<uint16_t>((value | model.StuckSet) & ~model.StuckClear);
    };
    std::map<std::string, uint16_t> registers{{"cs", 0x1234}, {"ds", 0x1200}, {"es", 0x1200}};
    std::map<uint32_t, uint16_t> memory{{0x23 * 4, ParentBreakOffset}, {0x23 * 4 + 2, ParentBreakSegment}};
    // "%es:0x8c": a word in memory, at the segment register's base.
    auto address = [&](const std::string& operand) -> std::optional<uint32_t> {
        size_t colon = operand.find(':');
        if (colon == std::string::npos) return std::nullopt;
        uint32_t base = static_cast<uint32_t>(registers[RegisterFamily(operand.substr(0, colon))]) << 4;
        return base + static_cast<uint32_t>(std::stoul(operand.substr(colon + 1), nullptr, 16));
    };
    std::vector<uint16_t> stack;
    uint16_t flags = loadFlags(callerFlags);
    bool zero = false;
    auto get = [&](const std::string& operand) -> uint16_t {
        if (operand[0] == '$') return static_cast<uint16_t>(std::stoul(operand.substr(1), nullptr, 16));
        std::string family = RegisterFamily(operand);
        uint16_t value = registers[family];
        if (operand.back() == 'h') return value >> 8;
        if (operand.back() == 'l') return value & 0xFF;
        return value;
    };
    auto set = [&](const std::string& operand, uint16_t value) {
        if (std::optional<uint32_t> at = address(operand)) {
            memory[*at] = value;
            return;
        }
        uint16_t& r = registers[RegisterFamily(operand)];
        if (operand.back() == 'h')
            r = static_cast<uint16_t>((r & 0x00FF) | value << 8);
        else if (operand.back() == 'l')
            r = static_cast<uint16_t>((r & 0xFF00) | (value & 0xFF));
        else
            r = value;
    };
    auto pop = [&]() -> std::optional<uint16_t> {
        if (stack.empty()) return std::nullopt;
        uint16_t value = stack.back();
        stack.pop_back();
        return value;
    };
    std::map<uint32_t, size_t> byAddress;
    for (size_t i = 0; i < code.size(); ++i) byAddress[code[i].Address] = i;
    CheckOutcome outcome;
    size_t at = byAddress.count(from) != 0 ? byAddress[from] : 0;
    for (int steps = 0; steps < 1000 && at < code.size(); ++steps) {
        const Instruction& i = code[at++];
        std::vector<std::string> ops = SplitOperands(i.Operands);
        const std::string& m = i.Mnemonic;
        std::optional<uint16_t> popped;
        if (m == "pushf") {
            stack.push_back(flags);
        } else if (m == "popf" && (popped = pop())) {
            flags = loadFlags(*popped);
        } else if (m == "push" && ops.size() == 1) {
            stack.push_back(get(ops[0]));
        } else if (m == "pop" && ops.size() == 1 && (popped = pop())) {
            set(ops[0], *popped);
        } else if ((m == "mov" || m == "movw") && ops.size() == 2) {
            set(ops[1], get(ops[0]));
        } else if ((m == "and" || m == "or" || m == "xor") && ops.size() == 2) {
            uint16_t value = m == "and"  ? get(ops[1]) & get(ops[0])
                             : m == "or" ? get(ops[1]) | get(ops[0])
                                         : get(ops[1]) ^ get(ops[0]);
            set(ops[1], value);
            zero = value == 0;
        } else if (m == "test" && ops.size() == 2) {
            zero = (get(ops[0]) & get(ops[1])) == 0;
        } else if (m == "cmp" && ops.size() == 2) {
            zero = get(ops[0]) == get(ops[1]);
        } else if (IsJump(i) && (m == "jmp" || m == "je" || m == "jne")) {
            if (m == "je" && !zero) continue;
            if (m == "jne" && zero) continue;
            uint32_t target = JumpTarget(i);
            if (target < start || target >= end) {
                outcome.WentOnTo = target;
                outcome.Flags = flags;
                return outcome;
            }
            if (byAddress.count(target) == 0) break;
            at = byAddress[target];
        } else if (m == "int" && i.Operands == "$0x21") {
            outcome.BreakVectorAtCalls.emplace_back(memory[0x23 * 4 + 2], memory[0x23 * 4]);
            if (get("%ah") != 0x4C) continue;
            outcome.ExitStatus = get("%al");
            return outcome;
        } else {
            outcome.Problem = "the interpreter does not know " + i.Text();
            return outcome;
        }
    }
    outcome.Problem = "the check runs off its range or does not end";
    return outcome;
}

// An 8086 or 80186 keeps FLAGS bits 12-15 set, an 80286 in real mode keeps
// them clear: both end with 252 before any 80386 instruction, and every DOS
// call on the way finds the check's own break handler in the vector, which
// ends the run with 255 (the parent's would end it with 0). An 80386 goes
// on with the caller's FLAGS back, in real mode and under a virtual-8086
// monitor that lets it set NT but not IOPL.
void CheckOnEachProcessor(const std::string& image) {
    const FlagsModel older[] = {{"8086", 0xF000, 0}, {"80286", 0, 0xF000}};
    const FlagsModel newer[] = {{"80386", 0, 0x8000}, {"80386 in virtual-8086 mode", 0, 0xB000}};
    uint32_t start = 0, end = 0;
    std::vector<Instruction> code = DecodeProcessorCheck(image, &start, &end);
    ASSERT_FALSE(code.empty());
    std::optional<uint32_t> found = SymbolAddress(image, "ProcessorFound");
    for (uint16_t callerFlags : {0x0002, 0x0202, 0x3246}) {
        for (const FlagsModel& model : older) {
            CheckOutcome outcome = RunCheck(code, start, end, model, callerFlags);
            EXPECT_EQ(outcome.Problem, "") << model.Name;
            EXPECT_EQ(outcome.ExitStatus, OldProcessorStatus) << model.Name << ", FLAGS " << std::hex << callerFlags;
            ASSERT_FALSE(outcome.BreakVectorAtCalls.empty()) << model.Name;
            for (auto [segment, offset] : outcome.BreakVectorAtCalls) {
                EXPECT_EQ(segment, 0x1234) << model.Name << ": the break vector is not the check's";
                EXPECT_TRUE(offset >= start && offset < end) << model.Name << ": break handler at " << offset;
                CheckOutcome onBreak = RunCheck(code, start, end, model, callerFlags, offset);
                EXPECT_EQ(onBreak.Problem, "") << model.Name << ", break";
                EXPECT_EQ(onBreak.ExitStatus, KeyboardBreakStatus) << model.Name << ", break";
            }
        }
        for (const FlagsModel& model : newer) {
            CheckOutcome outcome = RunCheck(code, start, end, model, callerFlags);
            EXPECT_EQ(outcome.Problem, "") << model.Name;
            EXPECT_FALSE(outcome.ExitStatus) << model.Name << ", FLAGS " << std::hex << callerFlags;
            EXPECT_EQ(outcome.WentOnTo, found) << model.Name;
            uint16_t expectedFlags = static_cast<uint16_t>(callerFlags & ~model.StuckClear);
            EXPECT_EQ(outcome.Flags, expectedFlags) << model.Name << ": the caller's FLAGS are not back";
        }
    }
}

TEST(ProcessorCheck, OlderProcessorsEndWith252AndAn80386GoesOn) {
    ASSERT_FALSE(Images.empty());
    for (const std::string& image : Images) {
        SCOPED_TRACE(image);
        CheckOnEachProcessor(image);
    }
}

// What the .EXE header asks of DOS: the load image, and past it a minimum
// and a maximum of extra paragraphs that are the same, so that DOS gives the
// program exactly its block (PSP, code, data, 1 KB stack) or does not start
// it. A minimum below the maximum would still get the block wherever
// conventional memory is free, as on the test machines, but start the
// program short of its stack where it is not.
TEST(DosExe, HeaderAsksForExactlyTheProgramsBlock) {
    ASSERT_FALSE(Images.empty());
    ASSERT_EQ(Images.size() % 2, 0u) << "each .EXE comes with its ELF image";
    for (size_t i = 0; i < Images.size(); i += 2) {
        const std::string& exePath = Images[i];
        const std::string& elfPath = Images[i + 1];
        SCOPED_TRACE(exePath);
        std::vector<uint8_t> exe = ReadFile(exePath);
        ASSERT_GE(exe.size(), 0x1Cu);
        auto word = [&](size_t at) { return static_cast<uint32_t>(exe[at] | exe[at + 1] << 8); };
        ASSERT_EQ(word(0x00), 0x5A4Du);
        uint32_t lastPageBytes = word(0x02), fileBytes = word(0x04) * 512;
        if (lastPageBytes != 0) fileBytes -= 512 - lastPageBytes;
        EXPECT_EQ(fileBytes, exe.size());
        uint32_t imageBytes = fileBytes - word(0x08) * 16;
        EXPECT_EQ(imageBytes % 16, 0u);
        uint32_t minimum = word(0x0A), maximum = word(0x0C);
        EXPECT_EQ(minimum, maximum);
        EXPECT_EQ(0x10 + imageBytes / 16 + minimum, ProgramParagraphs(Objdump, elfPath));
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 3) {
        fprintf(stderr, "usage: %s [gtest flags] OBJDUMP IMAGE...\n", argv[0]);
        return 2;
    }
    Objdump = argv[1];
    for (int i = 2; i < argc; ++i) Images.push_back(argv[i]);
    return RUN_ALL_TESTS();
}
