// The timed read probe: sweeps the block at physical 0 chunk by chunk and
// counts the 1 KB chunks read until the BIOS tick word changes.
#pragma once

#include <stdint.h>

#include <utility>

// The count of the last completed ReadProbe call.
extern volatile int32_t ChunkCount;

void ReadProbe(uint16_t blockSizeKb);

// 32 reads per chunk at 15 + 32k: each straddles the two paragraphs of its
// 32-byte span, so every paragraph of the chunk is touched exactly once.
template <class Machine, uint16_t... K>
inline void ReadChunk(typename Machine::Chunk chunk, std::integer_sequence<uint16_t, K...>) {
    Machine::EnterChunk(chunk);
    (Machine::template Read16<15 + 32 * K>(chunk), ...);
}

// The probe over any machine: the real one, or a fake in the tests. All its
// state stays in registers; inside the loop there is no call and no store.
template <class Machine>
void SweepUntilTick(uint16_t blockSizeKb) {
    Machine::ReachTickWord();
    ChunkCount = 0;
    uint32_t counter = 0;
    const uint16_t referenceTick = Machine::ReadTick();
    for (;;) {
        typename Machine::Chunk chunk = Machine::FirstChunk();
        for (uint16_t left = blockSizeKb; left != 0; --left) {
            ReadChunk<Machine>(chunk, std::make_integer_sequence<uint16_t, 32>{});
            ++counter;
            chunk = Machine::NextChunk(chunk);
            if (Machine::ReadTick() != referenceTick) {
                ChunkCount = static_cast<int32_t>(counter);
                return;
            }
        }
    }
}
