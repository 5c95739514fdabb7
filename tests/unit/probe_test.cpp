/*
 * Tests ReadProbe against the BenchmarkMachine fake, which records each chunk start and each read
 * and counts the chunks entered. Each test resets the fake, then checks how the probe sweeps
 * chunks, where it reads inside a chunk, the top of the largest block, and how ChunkCount follows
 * a change of the tick.
 */
#include <gtest/gtest.h>

#include "benchmark_machine.h"
#include "probe.h"

namespace {

// Gives 32 offsets: 15, then every 32 bytes up to 15 + 32 * 31 = 1007 inside a 1024-byte chunk.
std::vector<uint32_t> ChunkOffsets() {
    std::vector<uint32_t> offsets;
    for (uint32_t k = 0; k < 32; ++k) offsets.push_back(15 + 32 * k);
    return offsets;
}

TEST(ReadProbe, SweepsTheBlockFromZeroAgainAndAgain) {
    BenchmarkMachine::Reset(10, true);
    ReadProbe(4);
    EXPECT_EQ(ChunkCount, 10);
    EXPECT_EQ(BenchmarkMachine::ChunkStarts,
              (std::vector<uint32_t>{0, 1024, 2048, 3072, 0, 1024, 2048, 3072, 0, 1024}));
}

TEST(ReadProbe, ReadsEveryParagraphOnceAtOddOffsets) {
    BenchmarkMachine::Reset(2, true);
    ReadProbe(8);
    std::vector<uint32_t> expected;
    for (uint32_t chunk : {0u, 1024u})
        for (uint32_t offset : ChunkOffsets()) expected.push_back(chunk + offset);
    EXPECT_EQ(BenchmarkMachine::Reads, expected);
    EXPECT_EQ(BenchmarkMachine::Reads[32], 1024u + 15);
    EXPECT_EQ(BenchmarkMachine::Reads.back(), 1024u + 1007);
}

TEST(ReadProbe, LargestBlockStaysBelow640K) {
    BenchmarkMachine::Reset(640, true);
    ReadProbe(640);
    EXPECT_EQ(ChunkCount, 640);
    // A 16-bit read at 9FFEFh covers 9FFEFh and 9FFF0h.
    EXPECT_EQ(BenchmarkMachine::Reads.back() + 1, 0x9FFF0u);
    EXPECT_EQ(BenchmarkMachine::ChunkStarts.back(), 639u * 1024);
}

TEST(ReadProbe, CountsTheChunkDuringWhichTheTickChanged) {
    BenchmarkMachine::Reset(1, false);
    ReadProbe(640);
    EXPECT_EQ(ChunkCount, 1);
}

TEST(ReadProbe, SecondCallCountsOneWholeTickPeriod) {
    BenchmarkMachine::Reset(7, false);
    BenchmarkMachine::ChunksEntered = 3;  // called part way into a tick
    ReadProbe(16);
    // The tick changes every 7 chunks here. A call entered 3 chunks in counts only the remaining
    // 4. The next call spans a whole period, so 3 + 4 + 7 = 14 chunks have been entered.
    EXPECT_EQ(ChunkCount, 4);
    ReadProbe(16);
    EXPECT_EQ(ChunkCount, 7);
    EXPECT_EQ(BenchmarkMachine::ChunksEntered, 14u);
}

TEST(ReadProbe, ReachesTheTickWordAfreshAtEveryCall) {
    BenchmarkMachine::Reset(5, false);
    ReadProbe(4);
    BenchmarkMachine::TickWordReachable = false;  // changed by whatever ran in between
    ReadProbe(4);
    // The count is still right and no read hit the unreachable word, so each call must reach the
    // tick word again rather than reuse the earlier call's way to it.
    EXPECT_EQ(ChunkCount, 5);
    EXPECT_EQ(BenchmarkMachine::UnreachableTickReads, 0u);
}

}  // namespace
