// cachebench's machine on Linux, as the probe sees it: the stand-in tick word
// and conventional memory (benchmark_machine.cpp), read with plain loads so
// the loop makes no call.
#pragma once

#include <stdint.h>

#include "platform.h"

constexpr uint32_t ConventionalMemoryBytes = 640u * 1024u;

// The PC's timer: 1,193,182 Hz divided by 65,536, about 18.2 ticks a second.
constexpr int64_t TimerHz = 1193182;
constexpr int64_t TimerCountsPerTick = 65536;

extern volatile uint16_t BiosTickWord;
extern unsigned char ConventionalMemory[ConventionalMemoryBytes];

struct BenchmarkMachine {
    using Chunk = const unsigned char*;

    static Chunk FirstChunk() { return ConventionalMemory; }
    static Chunk NextChunk(Chunk chunk) { return chunk + 1024; }
    static void EnterChunk(Chunk) {}

    // A real 16-bit load whose value is dropped; asm so that it cannot be
    // optimised away or merged with its neighbours.
    template <uint16_t Offset>
    static void Read16(Chunk chunk) {
        asm volatile("movzwl %c1(%0), %%eax" : : "r"(chunk), "i"(Offset) : "eax");
    }

    static void ReachTickWord() {}
    static uint16_t ReadTick() { return BiosTickWord; }
};
