/*
 * Tests how kerfmill splits its command tail and merges two boot sectors. Split stores the pieces
 * in fake::TailPieces, asks SplitCommandTail for up to four spans and turns them into strings,
 * adding "..." when the returned count is larger than that room. The merge test loads fixed images
 * into the global BootSector and TargetSector, runs MergeSectors and checks the result against
 * MergedTarget and a few single bytes.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "fake_platform.h"
#include "kerfmill_cases.h"
#include "merge.h"

namespace {

std::vector<std::string> Split(std::vector<std::string> pieces) {
    fake::TailPieces = pieces;
    TextSpan found[4];
    uint16_t count = SplitCommandTail(found, 4);
    std::vector<std::string> arguments;
    // The count is the total number of arguments found, which may exceed the room, so only the
    // first four spans are read.
    for (uint16_t i = 0; i < count && i < 4; ++i) arguments.emplace_back(found[i].Text, found[i].Length);
    if (count > 4) arguments.push_back("...");
    return arguments;
}

struct TailCase {
    const char* Name;
    std::vector<std::string> Pieces;
    std::vector<std::string> Arguments;
};

TEST(SplitCommandTail, RunsAboveSpaceAreArguments) {
    const TailCase cases[] = {
        {"empty", {}, {}},
        {"spaces only", {"   "}, {}},
        {"spaces around and between", {" a.img  b.img "}, {"a.img", "b.img"}},
        {"pieces apart", {"a.img", "b.img"}, {"a.img", "b.img"}},
        {"control characters separate",
         {"\ta\t\t",
          "\x01"
          "b\x1f"},
         {"a", "b"}},
        {"quotes are characters", {"\"a b\"", "c"}, {"\"a", "b\"", "c"}},
        {"DEL and 80h-FFh belong to an argument",
         {"a\x7f"
          "b",
          "\x7f", "\x80\xff", "!"},
         {"a\x7f"
          "b",
          "\x7f", "\x80\xff", "!"}},
        {"more than asked for", {"a b c d e"}, {"a", "b", "c", "d", "..."}},
    };
    for (const TailCase& c : cases) EXPECT_EQ(Split(c.Pieces), c.Arguments) << c.Name;
}

// 65538 arguments must not pass for two.
TEST(SplitCommandTail, CountDoesNotWrapRound) {
    std::string manyWords;
    // 65538 is 65536 + 2, so a 16-bit count that wrapped round would return 2; the result must
    // stay at UINT16_MAX while only two spans are filled.
    for (int i = 0; i < 65538; ++i) manyWords += "x ";
    fake::TailPieces = {manyWords};
    TextSpan found[2];
    EXPECT_EQ(SplitCommandTail(found, 2), UINT16_MAX);
}

TEST(MergeSectors, KeepsTheTargetsParametersAndStampsNameAndDrive) {
    std::vector<uint8_t> boot = BootImageBytes(512);
    std::vector<uint8_t> target = TargetImageBytes(512);
    memcpy(BootSector, boot.data(), 512);
    memcpy(TargetSector, target.data(), 512);
    MergeSectors();
    std::vector<uint8_t> merged(BootSector, BootSector + 512);
    EXPECT_EQ(merged, MergedTarget(boot, target));
    // Bytes 3 to 10 get the name and byte 36 gets FFh. Bytes 11 and 61 must come from the target,
    // and bytes 2 and 62 from the boot image.
    EXPECT_EQ(memcmp(BootSector + 3, "kerfmill", 8), 0);
    EXPECT_EQ(BootSector[36], 0xFF);
    EXPECT_EQ(BootSector[11], target[11]);
    EXPECT_EQ(BootSector[61], target[61]);
    EXPECT_EQ(BootSector[62], boot[62]);
    EXPECT_EQ(BootSector[2], boot[2]);
}

}  // namespace
