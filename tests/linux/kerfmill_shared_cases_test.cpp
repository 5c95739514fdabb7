// The cases kerfmill's Linux and DOS programs share (kerfmill_cases.h), as
// named rows, as on the DOS machines.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>

#include "codes.h"
#include "kerfmill_program.h"
#include "stop_message.h"
#include "test_names.h"

// GoogleTest calls this overload when it prints a case parameter, so failure messages show the
// case's name alone.
void PrintTo(const KerfmillCase& c, std::ostream* out) { *out << c.Name; }

namespace {

// The case run as a user runs it, in a folder of its own; its stop's
// location, or "" when it ended without one.
std::string RunCase(const KerfmillCase& c) {
    TempFolder folder;
    LayOutCase(folder.Path(), c);
    // The folder is handed over only after the case's files are laid out in it, and only for cases
    // that run unprivileged.
    if (NeedsUnprivilegedUser(c)) GiveToNobody(folder.Path());
    RunResult run = RunTool({.Program = ProgramCopy(),
                             .Arguments = c.Arguments,
                             .Folder = folder.Path(),
                             .Unprivileged = NeedsUnprivilegedUser(c),
                             .LimitSeconds = CaseSeconds});
    EXPECT_FALSE(run.TimedOut) << "the run hung";
    EXPECT_EQ(run.Status, c.Status);
    std::string location;
    // Statuses up to UsageStatus end with plain text that must match exactly. Higher statuses must
    // print a stop message whose code equals the status and whose leading text equals the case's
    // text.
    if (c.Status <= UsageStatus) {
        EXPECT_EQ(run.Output, c.Text);  // no line end after the text
    } else {
        std::optional<StopMessage> stop = ParseStop(run.Output);
        EXPECT_TRUE(stop) << run.Output;
        if (stop) {
            EXPECT_EQ(stop->Code, c.Status);
            EXPECT_EQ(stop->TextBefore, c.Text);
            // The location is kept only when the message parses, so an unparsable run returns ""
            // like a run without a stop.
            location = LocationText(*stop);
        }
    }
    // NoFile marks an image the case does not check; otherwise the file left in the folder must
    // equal the expected bytes.
    if (c.TargetBytes != NoFile) {
        EXPECT_EQ(ReadFile(folder / "TARGET.IMG"), ExpectedTarget(c)) << "TARGET.IMG";
    }
    if (c.BootBytes != NoFile) {
        EXPECT_EQ(ReadFile(folder / "BOOT.IMG"), BootImageBytes(c.BootBytes)) << "BOOT.IMG";
    }
    return location;
}

class KerfmillShared : public ::testing::TestWithParam<KerfmillCase> {};

TEST_P(KerfmillShared, EndsWithItsStatusTextAndFiles) { RunCase(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, KerfmillShared, ::testing::ValuesIn(KerfmillCases()), ByCaseName{});

// A name not in the shared list throws std::logic_error, so the test that asked for it fails
// instead of running nothing.
const KerfmillCase& CaseNamed(const std::string& name) {
    auto found = std::find_if(KerfmillCases().begin(), KerfmillCases().end(),
                              [&](const KerfmillCase& c) { return c.Name == name; });
    if (found == KerfmillCases().end()) throw std::logic_error("no shared case " + name);
    return *found;
}

// One location per failing check: the same check always, another check never.
TEST(KerfmillShared, EachCheckStopsAtALocationOfItsOwn) {
    std::map<std::string, std::string> at;
    for (const char* name : {"missing boot image", "missing directory", "read-only boot image", "missing target image",
                             "directory as target", "short boot image", "short target image"}) {
        SCOPED_TRACE(name);
        at[name] = RunCase(CaseNamed(name));
    }
    // The three boot-image failures must stop at one location, and the two target failures at
    // another.
    EXPECT_EQ(at["missing boot image"], at["missing directory"]);
    EXPECT_EQ(at["missing boot image"], at["read-only boot image"]);
    EXPECT_EQ(at["missing target image"], at["directory as target"]);
    std::vector<std::string> checks = {at["missing boot image"], at["short boot image"], at["missing target image"],
                                       at["short target image"]};
    // After sorting, std::unique returns end only when no two neighbours are equal. If the short
    // boot image stopped where the missing one did, it would return one short of end. Two runs
    // returning "" would also count as a repeat.
    std::sort(checks.begin(), checks.end());
    EXPECT_EQ(std::unique(checks.begin(), checks.end()), checks.end());
}

}  // namespace
