#include "rate.h"

namespace {

// A value is printable when rounding it to the nearest integer, ties to
// even, lands within 32 bits.
constexpr double LowestPrintable = -2147483648.5;
constexpr double FirstTooHigh = 2147483647.5;

// A 96-bit unsigned number as three 32-bit words, lowest first: wide enough
// for a 32-bit count times a 64-bit significand.
struct Wide {
    uint32_t Word[3];
};

bool BitOf(const Wide& value, unsigned bit) { return (value.Word[bit / 32] >> (bit % 32)) & 1; }

unsigned BitLength(const Wide& value) {
    for (unsigned bit = 96; bit > 0; --bit)
        if (BitOf(value, bit - 1)) return bit;
    return 0;
}

Wide ShiftRightOne(Wide value) {
    value.Word[0] = value.Word[0] >> 1 | value.Word[1] << 31;
    value.Word[1] = value.Word[1] >> 1 | value.Word[2] << 31;
    value.Word[2] >>= 1;
    return value;
}

void Increment(Wide& value) {
    for (uint32_t& word : value.Word)
        if (++word != 0) return;
}

// value / 2^shift, rounded to nearest with ties to even.
Wide ShiftRightRounded(Wide value, unsigned shift) {
    if (shift == 0) return value;
    bool half = BitOf(value, shift - 1);
    bool belowHalf = false;
    for (unsigned bit = 0; bit + 1 < shift; ++bit) belowHalf |= BitOf(value, bit);
    for (unsigned n = 0; n < shift; ++n) value = ShiftRightOne(value);
    if (half && (belowHalf || (value.Word[0] & 1))) Increment(value);
    return value;
}

// Keeps the top `bits` significant bits of value * 2^exponent, rounding as
// the floating-point unit does.
void RoundToPrecision(Wide& value, int& exponent, unsigned bits) {
    unsigned length = BitLength(value);
    if (length <= bits) return;
    value = ShiftRightRounded(value, length - bits);
    exponent += static_cast<int>(length - bits);
}

Wide Product(uint32_t count, uint64_t significand) {
    uint64_t low = static_cast<uint64_t>(count) * static_cast<uint32_t>(significand);
    uint64_t high = static_cast<uint64_t>(count) * static_cast<uint32_t>(significand >> 32) + (low >> 32);
    return Wide{{static_cast<uint32_t>(low), static_cast<uint32_t>(high), static_cast<uint32_t>(high >> 32)}};
}

}  // namespace

int32_t RateOnCoprocessor(int32_t chunks, ExitCode* stopCode) {
    // volatile so the product really is stored as a double, not kept in an
    // 80-bit register.
    volatile double rate = static_cast<double>(static_cast<long double>(chunks) * TickRate);
    if (!(rate >= LowestPrintable && rate < FirstTooHigh)) {
        *stopCode = InvalidOperationError;
        return 0;
    }
    *stopCode = 0;
    // FISTP rounds as the control word says, which is to nearest, ties to
    // even, as the x87 starts out.
    int32_t rounded;
    asm("fistpl %0" : "=m"(rounded) : "t"(static_cast<long double>(rate)) : "st");
    return rounded;
}

int32_t RateInSoftware(int32_t chunks, ExitCode* stopCode) {
    bool negative = chunks < 0;
    uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(chunks) : static_cast<uint32_t>(chunks);
    Wide value = Product(magnitude, TickRateSignificand);
    int exponent = TickRateExponent;
    RoundToPrecision(value, exponent, 64);  // the extended product
    RoundToPrecision(value, exponent, 53);  // stored as a double
    // At most 96 bits came in and 53 are left, so the exponent is still
    // negative and the integer part is a right shift away.
    value = ShiftRightRounded(value, static_cast<unsigned>(-exponent));
    uint32_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    if (value.Word[1] != 0 || value.Word[2] != 0 || value.Word[0] > limit) {
        *stopCode = FloatOverflowError;
        return 0;
    }
    *stopCode = 0;
    return negative ? static_cast<int32_t>(0u - value.Word[0]) : static_cast<int32_t>(value.Word[0]);
}
