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
    for (uint16_t i = 0; i < count && i < 4; ++i) arguments.emplace_back(found[i].Text, found[i].Length);
    if (count > 4) arguments.push_back("...");
    return arguments;
}

TEST(SplitCommandTail, RunsAboveSpaceAreArguments) {
    using Words = std::vector<std::string>;
    EXPECT_EQ(Split({}), Words{});
    EXPECT_EQ(Split({"   "}), Words{});
    EXPECT_EQ(Split({" a.img  b.img "}), (Words{"a.img", "b.img"}));
    EXPECT_EQ(Split({"a.img", "b.img"}), (Words{"a.img", "b.img"}));
    EXPECT_EQ(Split({"\ta\t\t", "\x01" "b\x1f"}), (Words{"a", "b"}));
    EXPECT_EQ(Split({"\"a b\"", "c"}), (Words{"\"a", "b\"", "c"}));
    EXPECT_EQ(Split({"\x80\xff", "!"}), (Words{"\x80\xff", "!"}));
    EXPECT_EQ(Split({"a b c d e"}), (Words{"a", "b", "c", "d", "..."}));
}

// 65538 arguments must not pass for two.
TEST(SplitCommandTail, CountDoesNotWrapRound) {
    std::string manyWords;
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
    EXPECT_EQ(memcmp(BootSector + 3, "kerfmill", 8), 0);
    EXPECT_EQ(BootSector[36], 0xFF);
    EXPECT_EQ(BootSector[11], target[11]);
    EXPECT_EQ(BootSector[61], target[61]);
    EXPECT_EQ(BootSector[62], boot[62]);
    EXPECT_EQ(BootSector[2], boot[2]);
}

}  // namespace
