/*
 * Checks how the console writer formats numbers, texts, characters and spans in fields, and how
 * that text reaches standard output through DosWrite. Each test resets the recording platform as a
 * device or a file, writes, and then inspects fake::Output and fake::WriteCalls. On a file the
 * text waits in a 128-byte buffer until the buffer fills or CloseStandardText runs, while a device
 * gets each call at once. The error tests check that PendingIoError keeps the first failure and
 * that later writes make no calls.
 */
#include <gtest/gtest.h>

#include "codes.h"
#include "console.h"
#include "fake_platform.h"
#include "io_error.h"

namespace {

// Closing before reading Output matters because on a file, text shorter than a buffer reaches
// DosWrite only at the close.
std::string Printed(bool device, void (*print)()) {
    fake::Reset(device);
    print();
    CloseStandardText();
    return fake::Output;
}

struct ItemCase {
    const char* Name;
    void (*Print)();
    const char* Expected;
};

TEST(Console, ItemsAndFieldWidths) {
    const ItemCase cases[] = {
        {"number padded", [] { Write(InField(int32_t{42}, 5)); }, "   42"},
        {"number wider than its field", [] { Write(InField(int32_t{123456}, 3)); }, "123456"},
        {"negative number", [] { Write(InField(int32_t{-7}, 4)); }, "  -7"},
        {"lowest number", [] { Write(int32_t{-2147483647 - 1}); }, "-2147483648"},
        {"zero", [] { Write(int32_t{0}); }, "0"},
        {"text padded", [] { Write(InField("ab", 4)); }, "  ab"},
        {"text longer than its field", [] { Write(InField("abcdef", 2)); }, "abcdef"},
        {"character padded", [] { Write(InField('x', 3)); }, "  x"},
        {"span",
         [] {
             Write(TextSpan{"abcdef", 3}, '!');
         },
         "abc!"},
        {"line end is CR LF", [] { WriteLine("a", 'b', int32_t{3}); }, "ab3\r\n"},
        {"empty line", [] { WriteLine(); }, "\r\n"},
        {"no line end without WriteLine",
         [] {
             Write("a");
             Write("b");
         },
         "ab"},
    };
    // Every case runs with a file as output, so each expectation relies on the close writing out
    // the buffer.
    for (const ItemCase& c : cases) EXPECT_EQ(Printed(false, c.Print), c.Expected) << c.Name;
}

TEST(Console, DeviceGetsEveryCallAtOnce) {
    fake::Reset(true);
    Write("Read test");
    EXPECT_EQ(fake::Output, "Read test");
    Write('.');
    Write('.');
    EXPECT_EQ(fake::WriteCalls, (std::vector<uint16_t>{9, 1, 1}));
}

TEST(Console, FileGetsFullBuffersAndTheRestAtClose) {
    fake::Reset(false);
    // 30 × 5 = 150 bytes: 128 of them fill the buffer and go out during the loop, and the
    // remaining 22 wait for the close.
    for (int i = 0; i < 30; ++i) Write("12345");  // 150 bytes
    EXPECT_EQ(fake::WriteCalls, (std::vector<uint16_t>{128}));
    CloseStandardText();
    EXPECT_EQ(fake::WriteCalls, (std::vector<uint16_t>{128, 22}));
    EXPECT_EQ(fake::Output.size(), 150u);
}

TEST(Console, LongCallOnDeviceGoesOutInBufferfuls) {
    fake::Reset(true);
    Write(std::string(300, 'x').c_str());
    // A device still gets at most one buffer per call, so 300 bytes become 128, 128 and 44.
    EXPECT_EQ(fake::WriteCalls, (std::vector<uint16_t>{128, 128, 44}));
}

TEST(Console, ShortWriteToFileIsError101AndStopsOutput) {
    fake::Reset(false);
    // The first 128-byte write moves only 100 bytes, which on a file is ShortWriteError; after
    // that no DosWrite follows, not even at the close.
    fake::AcceptAtMost = 100;
    for (int i = 0; i < 30; ++i) Write("12345");
    EXPECT_EQ(PendingIoError, ShortWriteError);
    Write("more");
    CloseStandardText();
    EXPECT_EQ(fake::Output.size(), 100u);
    EXPECT_EQ(fake::WriteCalls.size(), 1u);
}

TEST(Console, ShortWriteToDeviceIsNoError) {
    fake::Reset(true);
    // A device keeps only "ab" of "abcdef" without any error, and the next write still goes out.
    fake::AcceptAtMost = 2;
    Write("abcdef");
    Write("gh");
    EXPECT_EQ(PendingIoError, 0);
    EXPECT_EQ(fake::Output, "abgh");
}

TEST(Console, FailedWriteRecordsItsCodeAndSilencesLaterCalls) {
    fake::Reset(true);
    // DosWrite appends nothing when it fails, so Output stays empty, and the recorded code stops
    // the second write from making a call at all.
    fake::WriteError = WriteFault;
    Write("abc");
    EXPECT_EQ(PendingIoError, WriteFault);
    fake::WriteError = 0;
    Write("def");
    EXPECT_EQ(fake::WriteCalls.size(), 1u);
    EXPECT_EQ(fake::Output, "");
}

TEST(Console, CloseWritesBufferedTextEvenWithAnErrorPending) {
    fake::Reset(false);
    Write("kept");
    // The pending error drops "dropped", yet the close still writes out the "kept" already in the
    // buffer.
    SetIoError(2);
    Write("dropped");
    CloseStandardText();
    EXPECT_EQ(fake::Output, "kept");
    EXPECT_EQ(PendingIoError, 2);
}

// The first failure is the one the run ends with; the close's own failure
// that follows it does not replace it.
TEST(Console, FailedCloseKeepsTheErrorAlreadyPending) {
    fake::Reset(false);
    Write("kept");
    SetIoError(2);
    // This makes the flush at the close fail with 5 on top of the pending 2.
    fake::WriteError = 5;
    CloseStandardText();
    EXPECT_EQ(PendingIoError, 2);
}

}  // namespace
