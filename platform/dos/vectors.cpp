// The interrupt vectors a run takes over (00h, 23h, 24h) and the code
// locations the run-time stop reports.
//
// DOS keeps the parent's INT 23h and INT 24h in the program segment prefix
// and sets them back from there when the program ends (4Ch), so the program
// holds both from its very first DOS call to its last and never gives them
// back itself. With BREAK ON, DOS looks for a break at every call; a break
// that met the parent's handler would end the program with status 0 as if
// it had run to its end. Only the divide vector is the program's to give
// back.
#include "codes.h"
#include "dos_internal.h"

// The entries in startup.S.
extern "C" void KeyboardBreakEntry();
extern "C" void CriticalErrorEntry();
extern "C" void DivideFaultEntry();

namespace {

constexpr uint8_t DivideVector = 0x00;
constexpr uint8_t KeyboardBreakVector = 0x23;
constexpr uint8_t CriticalErrorVector = 0x24;

struct FarAddress {
    uint16_t Offset;
    uint16_t Segment;
};

// What a break does depends on how far the run has got.
enum class RunPhase : uint8_t { Starting, Running, Ended };

VectorHandlers Handlers;
RunPhase Phase;
bool DivideVectorTaken;
FarAddress PreviousDivideVector;

FarAddress EntryAddress(void (*entry)()) {
    return FarAddress{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(entry)), CodeSegment()};
}

FarAddress GetVector(uint8_t number) {
    uint16_t function = static_cast<uint16_t>(0x3500 | number);
    uint16_t offset;
    uint16_t segment;
    // ES must be the data segment again before any C++ code runs.
    asm volatile(
        "pushw %%es\n\t"
        "int $0x21\n\t"
        "movw %%es, %1\n\t"
        "popw %%es"
        : "+a"(function), "=r"(segment), "=b"(offset)
        :
        : "memory");
    return FarAddress{offset, segment};
}

void SetVector(uint8_t number, FarAddress address) {
    uint16_t function = static_cast<uint16_t>(0x2500 | number);
    asm volatile(
        "pushw %%ds\n\t"
        "movw %2, %%ds\n\t"
        "int $0x21\n\t"
        "popw %%ds"
        : "+a"(function)
        : "d"(address.Offset), "r"(address.Segment)
        : "memory");
}

// The vector table at 0000:0000, written without DOS (whose 25h could
// already meet a break), with interrupts off so that no interrupt finds
// half an address.
void WriteVectorTable(uint8_t number, FarAddress address) {
    uint16_t slot = static_cast<uint16_t>(number * 4);
    asm volatile(
        "pushfw\n\t"
        "pushw %%es\n\t"
        "xorw %%ax, %%ax\n\t"
        "movw %%ax, %%es\n\t"
        "cli\n\t"
        "movw %1, %%es:(%%bx)\n\t"
        "movw %2, %%es:2(%%bx)\n\t"
        "popw %%es\n\t"
        "popfw"
        :
        : "b"(slot), "r"(address.Offset), "r"(address.Segment)
        : "ax", "memory");
}

}  // namespace

void TakeOverBreakAndCriticalError() {
    WriteVectorTable(KeyboardBreakVector, EntryAddress(KeyboardBreakEntry));
    WriteVectorTable(CriticalErrorVector, EntryAddress(CriticalErrorEntry));
}

// Before the run has its handlers, nothing is buffered and nothing is taken
// to give back, so the exit sequence comes down to 4Ch. Once the exit
// sequence gives the vectors back, it is past its text and has its status:
// the handler returns, and DOS goes on with the call.
extern "C" void DosOnKeyboardBreak() {
    if (Phase == RunPhase::Starting) DosExit(KeyboardBreakStatus);
    if (Phase == RunPhase::Running) Handlers.KeyboardBreak();
}

extern "C" [[noreturn]] void DosOnDivideFault(uint32_t segment, uint32_t offset) {
    Handlers.DivideFault(CodeLocation{static_cast<uint16_t>(segment - LoadSegment()), static_cast<uint16_t>(offset)});
    __builtin_unreachable();
}

void TakeOverVectors(const VectorHandlers& handlers) {
    Handlers = handlers;
    Phase = RunPhase::Running;
    PreviousDivideVector = GetVector(DivideVector);
    SetVector(DivideVector, EntryAddress(DivideFaultEntry));
    DivideVectorTaken = true;
}

void GiveBackVectors() {
    Phase = RunPhase::Ended;
    if (!DivideVectorTaken) return;
    DivideVectorTaken = false;
    SetVector(DivideVector, PreviousDivideVector);
}

CodeLocation LocationOf(const void* codeAddress) {
    return CodeLocation{static_cast<uint16_t>(CodeSegment() - LoadSegment()), OffsetOf(codeAddress)};
}
