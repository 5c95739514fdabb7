// The codes a run ends with, pinned to the numbers users read: each code of
// the table in platform/codes.h has the row the README and the manual pages
// give it.
// The programs and the other tests take their numbers from codes.h, so a
// wrong number there shows only here.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "codes.h"
#include "documented_statuses.h"

namespace {

struct Code {
    const char* Name;
    int Value;
};
#define CODE(name) \
    Code { #name, name }

// One row of the exit-status tables: its codes in the order the row lists
// them, and what each tool's row says (a pattern; empty where the tool never
// ends with them).
struct StatusRow {
    std::vector<Code> Codes;
    std::string Cachebench;
    std::string Kerfmill;
};

const std::vector<StatusRow>& StatusRows() {
    static const std::vector<StatusRow> rows = {
        {{CODE(UsageStatus)}, "", "usage text: not exactly two arguments"},
        {{CODE(FileNotFound)}, "", "file not found"},
        {{CODE(PathNotFound)}, "", "path not found"},
        {{CODE(TooManyOpenFiles)}, "", "too many open files"},
        {{CODE(AccessDenied)}, "", "access denied"},
        {{CODE(InvalidHandle)}, "report could not be written: standard output is closed", "standard output is closed"},
        {{CODE(NotEnoughMemory)}, "the timer tick cannot run", "not enough memory"},
        {{CODE(SeekError)}, "", "seek error"},
        {{CODE(SharingViolation)}, "", "sharing violation: another program holds the file"},
        {{CODE(ShortReadError)}, "", "a file is shorter than 512 bytes"},
        {{CODE(ShortWriteError)}, "the report could not be written in full", "could not be written in full"},
        {{CODE(WriteProtected)}, "", "write-protected"},
        {{CODE(WriteFault), CODE(ReadFault), CODE(GeneralFailure)},
         "the report could not be written \\(I/O error\\); " + std::to_string(GeneralFailure) +
             " also: the timer tick could not be set up",
         "I/O error in a write.*, in a read, elsewhere"},
        {{CODE(DivideFaultError)}, "processor divide fault", "processor divide fault"},
        {{CODE(FloatOverflowError), CODE(InvalidOperationError)},
         "a rate too large for 32 bits \\(" + std::to_string(FloatOverflowError) + " without a coprocessor, " +
             std::to_string(InvalidOperationError) + " with one\\)",
         ""},
        {{CODE(OldProcessorStatus)}, "the processor is older than an 80386", "the processor is older than an 80386"},
        {{CODE(KeyboardBreakStatus)}, "Ctrl-C", "Ctrl-C"},
    };
    return rows;
}

struct Document {
    const char* Name;
    const char* Path;  // from the source folder
    Tool Of;
};
void PrintTo(const Document& document, std::ostream* out) { *out << document.Name; }

std::vector<DocumentedStatus> StatusesIn(const Document& document) {
    std::string text = TextOfFile(std::string(SOURCE_DIR) + "/" + document.Path);
    if (std::string(document.Path) == "README.md") return ReadmeStatuses(text, document.Of);
    return ManualStatuses(text);
}

class DocumentedCodes : public ::testing::TestWithParam<Document> {};

INSTANTIATE_TEST_SUITE_P(In, DocumentedCodes,
                         ::testing::Values(Document{"ReadmeCachebench", "README.md", Tool::Cachebench},
                                           Document{"ReadmeKerfmill", "README.md", Tool::Kerfmill},
                                           Document{"ManualCachebench", "man/cachebench.1", Tool::Cachebench},
                                           Document{"ManualKerfmill", "man/kerfmill.1", Tool::Kerfmill}),
                         [](const ::testing::TestParamInfo<Document>& info) { return info.param.Name; });

TEST_P(DocumentedCodes, EachCodeHasItsRow) {
    std::vector<DocumentedStatus> documented = StatusesIn(GetParam());
    ASSERT_FALSE(documented.empty()) << "no exit statuses found in " << GetParam().Path;
    for (const StatusRow& row : StatusRows()) {
        const std::string& says = GetParam().Of == Tool::Cachebench ? row.Cachebench : row.Kerfmill;
        if (says.empty()) continue;
        std::vector<int> statuses;
        std::string names;
        for (const Code& code : row.Codes) {
            statuses.push_back(code.Value);
            names += std::string(names.empty() ? "" : ", ") + code.Name + " " + std::to_string(code.Value);
        }
        auto found = std::find_if(documented.begin(), documented.end(),
                                  [&](const DocumentedStatus& d) { return d.Statuses == statuses; });
        if (found == documented.end()) {
            ADD_FAILURE() << names << ": no row for these statuses in " << GetParam().Path;
            continue;
        }
        EXPECT_TRUE(std::regex_search(found->Text, std::regex(says)))
            << names << ": the row says \"" << found->Text << "\", not \"" << says << "\"";
    }
}

// A code added to codes.h needs its row here, and so in the documents.
TEST(CodesTable, EveryCodeIsPinnedToTheDocuments) {
    std::set<std::string> pinned;
    for (const StatusRow& row : StatusRows())
        for (const Code& code : row.Codes) pinned.insert(code.Name);
#define LIST_CODE(name, value) CODE(name),
    const Code everyCode[] = {EVERY_CODE(LIST_CODE)};
#undef LIST_CODE
    for (const Code& code : everyCode)
        EXPECT_TRUE(pinned.count(code.Name) != 0) << code.Name << " is pinned to no document";
}

}  // namespace
