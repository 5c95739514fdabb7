/*
 * Sets up and checks runs of the program for the Linux tests. ProgramCopy copies the built binary
 * once, WithProgram puts that copy's path where ProgramWord stands, CaseFolder writes the two
 * images and builds time-bounded RunOptions, and Check compares a RunResult's signal, status, text
 * or stop message and both images against an Outcome.
 */
#include "kerfmill_program.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <regex>

#include "stop_message.h"

const std::string& ProgramCopy() {
    static TempFolder folder;
    // Made on the first call only; both statics last the whole run, and the folder, declared
    // first, exists before the copy goes into it.
    static std::string path = [] {
        std::string copy = folder / "kerfmill";
        std::filesystem::copy_file(KERFMILL_PATH, copy);
        chmod(copy.c_str(), 0755);
        return copy;
    }();
    return path;
}

std::string WithProgram(const std::string& text) {
    // ProgramWord is used as a regex pattern, and every match is replaced.
    return std::regex_replace(text, std::regex(ProgramWord), ProgramCopy());
}

CaseFolder::CaseFolder(int bootBytes, int targetBytes) : bootBytes_(bootBytes), targetBytes_(targetBytes) {
    if (bootBytes != NoFile) WriteFile(folder_ / "BOOT.IMG", BootImageBytes(bootBytes));
    if (targetBytes != NoFile) WriteFile(folder_ / "TARGET.IMG", TargetImageBytes(targetBytes));
}

RunOptions CaseFolder::Options(const std::vector<std::string>& arguments) const {
    RunOptions options{.Program = ProgramCopy(), .Folder = folder_.Path(), .LimitSeconds = CaseSeconds};
    for (const std::string& argument : arguments) options.Arguments.push_back(WithProgram(argument));
    return options;
}

void CaseFolder::Check(const RunResult& run, const Outcome& o) const {
    EXPECT_FALSE(run.TimedOut) << "the run hung";
    EXPECT_EQ(run.Signal, o.EndSignal);
    EXPECT_EQ(run.Status, o.Status);
    std::string text = WithProgram(o.Text);
    if (o.Message) {
        std::optional<StopMessage> stop = ParseStop(run.Output);
        EXPECT_TRUE(stop) << run.Output;
        if (stop) {
            EXPECT_EQ(stop->Code, o.Status);
            EXPECT_EQ(stop->TextBefore, text);
        }
    } else {
        EXPECT_EQ(run.Output, text);
    }
    // With no BOOT.IMG, a 512-byte image still gives the merged target its boot bytes.
    std::vector<uint8_t> boot = BootImageBytes(bootBytes_ == NoFile ? 512 : bootBytes_);
    if (bootBytes_ != NoFile) {
        EXPECT_EQ(ReadFile(folder_ / "BOOT.IMG"), boot) << "BOOT.IMG";
    }
    if (targetBytes_ != NoFile) {
        std::vector<uint8_t> expected = TargetImageBytes(targetBytes_);
        // Only the first MergedBytes of the merged sector replace the target's start: 100 means
        // bytes 0-99 merged and the rest as first written.
        if (o.MergedBytes > 0) {
            std::vector<uint8_t> merged = MergedTarget(boot, expected);
            std::copy(merged.begin(), merged.begin() + o.MergedBytes, expected.begin());
        }
        EXPECT_EQ(ReadFile(folder_ / "TARGET.IMG"), expected) << "TARGET.IMG";
    }
}

void CloseHandles(std::initializer_list<int> handles) {
    for (int handle : handles) close(handle);
}
