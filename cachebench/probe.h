// The timed read probe: sweeps the block at physical 0 chunk by chunk and
// counts the 1 KB chunks read until the BIOS tick word changes.
#pragma once

#include <stdint.h>

#include <concepts>
#include <utility>

// The count of the last completed ReadProbe call.
extern volatile int32_t ChunkCount;

void ReadProbe(uint16_t blockSizeKb);

// What the probe needs of a machine: a way to walk the block's 1 KB chunks
// from physical address 0, a 16-bit read at a fixed offset in the chunk it
// is in, and the BIOS tick word, which must be made reachable before it is
// read. Each platform's benchmark_machine.h provides one; the tests a fake.
template <class Machine>
concept BenchmarkMachineModel = requires(typename Machine::Chunk chunk) {
    { Machine::FirstChunk() } -> std::same_as<typename Machine::Chunk>;
    { Machine::NextChunk(chunk) } -> std::same_as<typename Machine::Chunk>;
    Machine::EnterChunk(chunk);
    Machine::template Read16<0>(chunk);
    Machine::ReachTickWord();
    { Machine::ReadTick() } -> std::same_as<uint16_t>;
};

// 32 reads per chunk at 15 + 32k: each straddles the two paragraphs of its
// 32-byte span, so every paragraph of the chunk is touched exactly once.
template <BenchmarkMachineModel Machine, uint16_t... K>
inline void ReadChunk(typename Machine::Chunk chunk, std::integer_sequence<uint16_t, K...>) {
    Machine::EnterChunk(chunk);
    (Machine::template Read16<15 + 32 * K>(chunk), ...);
}

// The probe over any machine: the real one, or a fake in the tests. All its
// state stays in registers; inside the loop there is no call and no store.
// It is inlined into ReadProbe, the one routine that holds the loop.
//
// A chunk's work is its 32 reads, the count, the advance, the tick read and
// compare and the loop step, with one taken branch: the step back to the
// next chunk. The path that goes on is written first and the step marked
// likely because a size-optimised build (the DOS one) lays the code out in
// source order; written the other way round it jumps out of the straight
// path and back. A test reads the loop back from both builds.
template <BenchmarkMachineModel Machine>
[[gnu::always_inline]] inline void SweepUntilTick(uint16_t blockSizeKb) {
    Machine::ReachTickWord();
    ChunkCount = 0;
    uint32_t counter = 0;
    const uint16_t referenceTick = Machine::ReadTick();
    for (;;) {
        typename Machine::Chunk chunk = Machine::FirstChunk();
        uint32_t left = blockSizeKb;
        for (;;) {
            ReadChunk<Machine>(chunk, std::make_integer_sequence<uint16_t, 32>{});
            ++counter;
            chunk = Machine::NextChunk(chunk);
            if (Machine::ReadTick() == referenceTick) {
                if (--left != 0) [[likely]]
                    continue;
                break;  // the sweep starts again at chunk 0
            }
            ChunkCount = static_cast<int32_t>(counter);
            return;
        }
    }
}
