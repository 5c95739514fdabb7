// A machine whose tick changes after a chosen number of chunks, and which
// records the address of every read and, among the service calls of the fake
// platform, the start of every probe call.
#pragma once

#include <stdint.h>

#include <vector>

#include "fake_platform.h"

struct BenchmarkMachine {
    using Chunk = uint32_t;  // the chunk's physical address

    static inline uint32_t ChunksPerTick = 1;
    static inline uint64_t ChunksEntered = 0;
    static inline bool Recording = false;
    static inline std::vector<uint32_t> Reads;
    static inline std::vector<uint32_t> ChunkStarts;
    // Cleared between calls to stand for a resident program that changes the
    // segment register the real machine reaches the tick word through.
    static inline bool TickWordReachable = false;
    static inline uint32_t UnreachableTickReads = 0;

    static void Reset(uint32_t chunksPerTick, bool recording) {
        ChunksPerTick = chunksPerTick;
        ChunksEntered = 0;
        Recording = recording;
        Reads.clear();
        ChunkStarts.clear();
        TickWordReachable = false;
        UnreachableTickReads = 0;
    }

    static Chunk FirstChunk() { return 0; }
    static Chunk NextChunk(Chunk chunk) { return chunk + 1024; }
    static void EnterChunk(Chunk chunk) {
        ++ChunksEntered;
        if (Recording) ChunkStarts.push_back(chunk);
    }
    template <uint16_t Offset>
    static void Read16(Chunk chunk) {
        if (Recording) Reads.push_back(chunk + Offset);
    }
    // The probe does this first at every call.
    static void ReachTickWord() {
        TickWordReachable = true;
        fake::RecordProbeCall();
    }
    // The tick advances once every ChunksPerTick chunks.
    static uint16_t ReadTick() {
        if (!TickWordReachable) ++UnreachableTickReads;
        return static_cast<uint16_t>(ChunksEntered / ChunksPerTick);
    }
};
