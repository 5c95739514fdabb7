/*
 * Helpers shared by the DOS program tests: they build a machine for a backend, look up ELF
 * symbols, split DOS text and screens into lines, check the cachebench report's layout, and find
 * where kerfmill calls CheckIo. Symbol throws when objdump finds nothing, so its callers always
 * get a span.
 */
#include "dos_test_support.h"

#include <cctype>
#include <regex>
#include <stdexcept>

#include "cachebench_texts.h"
#include "report_cases.h"
#include "text_pieces.h"

std::unique_ptr<DosMachine> MakeMachine(Backend backend, FreeDosMachine::Options options) {
    // Any backend other than DosBox gets a FreeDOS machine with the given options.
    if (backend == Backend::DosBox) return std::make_unique<DosBoxMachine>();
    return std::make_unique<FreeDosMachine>(std::move(options));
}

SymbolSpan Symbol(const std::string& elf, const char* name) {
    std::optional<SymbolSpan> found = FindSymbol(OBJDUMP_PROGRAM, elf, name);
    if (!found) throw std::runtime_error(std::string("no symbol ") + name);
    return *found;
}

std::string InDosNotation(std::string text) {
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines = PiecesEndedBy(text, "\r\n");
    size_t ended = text.rfind("\r\n");
    size_t rest = ended == std::string::npos ? 0 : ended + 2;
    // An unended tail becomes a line of its own: "A\r\nB" gives "A" and "B", while "A\r\n" gives
    // only "A".
    if (rest != text.size()) lines.push_back(text.substr(rest));
    return lines;
}

std::vector<std::string> ScreenLines(const std::string& screen) { return PiecesEndedBy(screen, "\n"); }

// An empty screen also counts as blank.
bool ScreenIsBlank(const std::string& screen) { return screen.find_first_not_of('\n') == std::string::npos; }

namespace {

// A rate that some whole number of chunks per tick gives: (91 n + 2) div 5.
bool IsRateOfWholeChunks(int64_t rate) {
    // This estimates n, and the loop tries its neighbours to absorb the rounding. For n=3 the rate
    // is (273+2)/5=55, and 55*5/91 gives 3 back.
    int64_t chunks = rate * 5 / 91;
    for (int64_t n = chunks - 1; n <= chunks + 1; ++n)
        if (n >= 1 && (91 * n + 2) / 5 == rate) return true;
    return false;
}

}  // namespace

void ExpectReportLayout(const std::string& report) {
    ASSERT_GE(report.size(), 2u);
    ASSERT_EQ(report.substr(report.size() - 2), "\r\n") << "the last line is not ended";
    std::vector<std::string> lines = Lines(report);
    // The report has a banner, a non-empty line, a blank line and the read-test header, then one
    // line per block size.
    ASSERT_EQ(lines.size(), 4u + BlockSizeCount) << report;
    EXPECT_EQ(lines[0], BannerTitle);
    EXPECT_FALSE(lines[1].empty());
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], ReadTestLine);
    for (int i = 0; i < BlockSizeCount; ++i) {
        const std::string& line = lines[4 + i];
        std::smatch found;
        ASSERT_TRUE(std::regex_match(line, found, std::regex(" *[0-9]+ KB : *([0-9]+) KB/s"))) << line;
        EXPECT_EQ(line, ReportLine(BlockSizesKb[i], found[1].str()));
        EXPECT_TRUE(IsRateOfWholeChunks(std::stoll(found[1]))) << line;
    }
}

std::vector<uint16_t> KerfmillCheckPlaces() {
    uint32_t checkIo = Symbol(KERFMILL_ELF, "CheckIo()").Address;
    SymbolSpan run = Symbol(KERFMILL_ELF, "MergeRun()");
    std::vector<uint16_t> places;
    for (const Instruction& i :
         Disassemble(OBJDUMP_PROGRAM, RealModeRange(run.Address, run.Address + run.Size), KERFMILL_ELF))
        if (i.Mnemonic.rfind("call", 0) == 0 && JumpTarget(i) == checkIo)
            places.push_back(static_cast<uint16_t>(i.End()));
    return places;
}
