// cachebench's machine on DOS, as the probe sees it: the BIOS tick word
// through FS = 0 and each 1 KB chunk through GS = its segment, read with
// single instructions so the loop makes no call and no read is dropped.
#pragma once

#include <stdint.h>

#include "platform.h"

struct BenchmarkMachine {
    // A chunk is its segment: chunk j of the block is at j * 64 paragraphs.
    using Chunk = uint16_t;

    static Chunk FirstChunk() { return 0; }
    static Chunk NextChunk(Chunk chunk) { return static_cast<Chunk>(chunk + 64); }
    static void EnterChunk(Chunk chunk) { asm volatile("movw %0, %%gs" : : "r"(chunk)); }

    // The value is dropped; only the access counts.
    template <uint16_t Offset>
    static void Read16(Chunk) {
        asm volatile("movw %%gs:%c0, %%ax" : : "i"(Offset) : "ax");
    }

    // 0040:006C is 0000:046C, read through FS = 0. FS is set at every call:
    // a driver or resident program that runs between calls may change it,
    // and the probe would then wait for a word that never changes.
    static void ReachTickWord() { asm volatile("movw %0, %%fs" : : "r"(static_cast<uint16_t>(0))); }
    static uint16_t ReadTick() {
        uint16_t tick;
        asm volatile("movw %%fs:0x46C, %0" : "=r"(tick));
        return tick;
    }
};
