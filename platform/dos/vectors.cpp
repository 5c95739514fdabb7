// The interrupt vectors a run takes over (00h, 23h, 24h) and the code
// locations the run-time stop reports.
#include "dos_internal.h"

// The entries in startup.S.
extern "C" void KeyboardBreakEntry();
extern "C" void CriticalErrorEntry();
extern "C" void DivideFaultEntry();

namespace {

struct FarAddress {
    uint16_t Offset;
    uint16_t Segment;
};

struct TakenVector {
    uint8_t Number;
    void (*Entry)();
    FarAddress Previous;
};

TakenVector TakenVectors[] = {
    {0x00, DivideFaultEntry, {}},
    {0x23, KeyboardBreakEntry, {}},
    {0x24, CriticalErrorEntry, {}},
};

VectorHandlers Handlers;
bool VectorsTaken;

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

}  // namespace

extern "C" void DosOnKeyboardBreak() { Handlers.KeyboardBreak(); }

extern "C" [[noreturn]] void DosOnDivideFault(uint32_t segment, uint32_t offset) {
    Handlers.DivideFault(CodeLocation{static_cast<uint16_t>(segment - LoadSegment()), static_cast<uint16_t>(offset)});
    __builtin_unreachable();
}

void TakeOverVectors(const VectorHandlers& handlers) {
    Handlers = handlers;
    for (TakenVector& vector : TakenVectors) {
        vector.Previous = GetVector(vector.Number);
        SetVector(vector.Number, FarAddress{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(vector.Entry)), CodeSegment()});
    }
    VectorsTaken = true;
}

void GiveBackVectors() {
    if (!VectorsTaken) return;
    VectorsTaken = false;
    for (const TakenVector& vector : TakenVectors) SetVector(vector.Number, vector.Previous);
}

CodeLocation LocationOf(const void* codeAddress) {
    return CodeLocation{static_cast<uint16_t>(CodeSegment() - LoadSegment()), OffsetOf(codeAddress)};
}
