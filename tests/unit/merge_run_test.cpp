// kerfmill's whole run, start to exit, on the fake platform: the service
// calls it makes, and where the run ends when any one of them goes wrong.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <map>
#include <regex>

#include "codes.h"
#include "fake_platform.h"
#include "merge.h"
#include "runtime.h"

namespace {

struct Setting {
    const char* Name;
    std::vector<std::string> Tail;
    bool OutputIsDevice;
    int Status;
    // Every service call of a run where nothing goes wrong.
    std::vector<std::string> Calls;
};

const Setting Usage = {"usage",
                       {"BOOT.IMG"},
                       true,
                       UsageStatus,
                       {
                           "is-device 1",
                           "take over vectors",
                           R"(write 1 "Usage: kerfmill boot.img bootsec.img")",
                           "give back vectors",
                           "exit 1",
                       }};

// On a device every piece of text goes out as it is written.
const Setting OnDevice = {"output on a device",
                          {"BOOT.IMG", "TARGET.IMG"},
                          true,
                          0,
                          {
                              "is-device 1",
                              "take over vectors",
                              R"(write 1 "lorimast read BOOT.IMG")",
                              R"(open "BOOT.IMG" for reading)",
                              "read 5 (512 bytes)",
                              "close 5",
                              R"(write 1 " TARGET.IMG")",
                              R"(open "TARGET.IMG" for rewriting)",
                              "read 6 (512 bytes)",
                              R"(write 1 " write")",
                              "seek 6 to 0",
                              "write 6 (512 bytes)",
                              "close 6",
                              "give back vectors",
                              "exit 0",
                          }};

// In a file the text waits in the buffer for the end of the run.
const Setting InFile = {"output in a file",
                        {"BOOT.IMG", "TARGET.IMG"},
                        false,
                        0,
                        {
                            "is-device 1",
                            "take over vectors",
                            R"(open "BOOT.IMG" for reading)",
                            "read 5 (512 bytes)",
                            "close 5",
                            R"(open "TARGET.IMG" for rewriting)",
                            "read 6 (512 bytes)",
                            "seek 6 to 0",
                            "write 6 (512 bytes)",
                            "close 6",
                            R"(write 1 "lorimast read BOOT.IMG TARGET.IMG write")",
                            "give back vectors",
                            "exit 0",
                        }};

bool ComesAfterTargetRead(const Setting& setting, size_t call) {
    auto read = std::find(setting.Calls.begin(), setting.Calls.end(), "read 6 (512 bytes)");
    return read != setting.Calls.end() && call > static_cast<size_t>(read - setting.Calls.begin());
}

// Run in the child process that RunToExit makes.
const Setting* CurrentSetting;
fake::Fault CurrentFault;

// Whether the merged sector was built: the OEM name stands in BootSector.
std::string MergeState() { return memcmp(BootSector + 3, OemName, sizeof OemName) == 0 ? "merged" : "not merged"; }

fake::ExitRecord RunOnFake(const Setting& setting, fake::Fault fault) {
    CurrentSetting = &setting;
    CurrentFault = fault;
    return fake::RunToExit([] {
        fake::Reset(CurrentSetting->OutputIsDevice);
        fake::TailPieces = CurrentSetting->Tail;
        fake::PlannedFault = CurrentFault;
        fake::StateAtExit = MergeState;
        RunProgram();
    });
}

size_t Position(const std::vector<std::string>& calls, const std::string& call) {
    auto found = std::find(calls.begin(), calls.end(), call);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), call), 1) << call;
    return static_cast<size_t>(found - calls.begin());
}

TEST(MergeRun, RunWithoutFailureMakesEachCallOnceInOrder) {
    for (const Setting* setting : {&Usage, &OnDevice, &InFile}) {
        fake::ExitRecord run = RunOnFake(*setting, fake::Fault{});
        EXPECT_EQ(run.Status, setting->Status) << setting->Name;
        EXPECT_EQ(run.Calls, setting->Calls) << setting->Name;
    }
}

fake::Fault FailsWith(ExitCode code) { return fake::Fault{.Kind = {}, .Ordinal = 0, .Code = code, .Moved = 0}; }
fake::Fault MovesOnly(uint16_t bytes) { return fake::Fault{.Kind = {}, .Ordinal = 0, .Code = 0, .Moved = bytes}; }

struct FailureCase {
    const Setting& In;
    const char* Call;  // the call that goes wrong, as the run without failure makes it
    fake::Fault How;
    int Status;
};

// Every call of a run that can go wrong, each with a code of its own.
const FailureCase Failures[] = {
    {Usage, R"(write 1 "Usage: kerfmill boot.img bootsec.img")", FailsWith(31), 31},
    {OnDevice, R"(write 1 "lorimast read BOOT.IMG")", FailsWith(32), 32},
    {OnDevice, R"(open "BOOT.IMG" for reading)", FailsWith(33), 33},
    {OnDevice, "read 5 (512 bytes)", FailsWith(34), 34},
    {OnDevice, "read 5 (512 bytes)", MovesOnly(511), ShortReadError},
    {OnDevice, "read 5 (512 bytes)", MovesOnly(0), ShortReadError},
    {OnDevice, "close 5", FailsWith(35), 35},
    {OnDevice, R"(write 1 " TARGET.IMG")", FailsWith(36), 36},
    {OnDevice, R"(open "TARGET.IMG" for rewriting)", FailsWith(37), 37},
    {OnDevice, "read 6 (512 bytes)", FailsWith(38), 38},
    {OnDevice, "read 6 (512 bytes)", MovesOnly(511), ShortReadError},
    {OnDevice, R"(write 1 " write")", FailsWith(39), 39},
    {OnDevice, "seek 6 to 0", FailsWith(40), 40},
    {OnDevice, "write 6 (512 bytes)", FailsWith(41), 41},
    {OnDevice, "write 6 (512 bytes)", MovesOnly(511), ShortWriteError},
    {OnDevice, "close 6", FailsWith(42), 42},
};

std::string Digits(int status) {
    char digits[4];
    snprintf(digits, sizeof digits, "%03d", status);
    return digits;
}

// A failed call ends the run at once: the calls before it and the call
// itself, then only the exit sequence, with the stop's message. The sector
// is merged only when the failure comes after the target was read.
TEST(MergeRun, FailingCallStopsTheRunThereAtALocationOfItsOwn) {
    std::map<std::string, std::string> locationOfCall;
    std::map<std::string, std::string> callAtLocation;
    for (const FailureCase& c : Failures) {
        SCOPED_TRACE(std::string(c.In.Name) + ", " + c.Call + " goes wrong, expecting " + Digits(c.Status));
        size_t failing = Position(c.In.Calls, c.Call);
        fake::Fault fault = c.How;
        fault.Ordinal = static_cast<uint32_t>(failing + 1);
        fake::ExitRecord run = RunOnFake(c.In, fault);
        EXPECT_EQ(run.Status, c.Status);

        std::smatch stop;
        std::regex stopLine("put \"Runtime error " + Digits(c.Status) + R"( at ([0-9A-F]{4}:[0-9A-F]{4})\.\\r\\n")");
        std::string location = run.Calls.size() >= 2 && std::regex_match(run.Calls.end()[-2], stop, stopLine)
                                   ? stop[1].str()
                                   : "no stop message";
        std::vector<std::string> expected(c.In.Calls.begin(), c.In.Calls.begin() + failing + 1);
        expected.insert(expected.end(), {"give back vectors",
                                         "put \"Runtime error " + Digits(c.Status) + " at " + location + ".\\r\\n\"",
                                         "exit " + std::to_string(c.Status)});
        EXPECT_EQ(run.Calls, expected);
        EXPECT_EQ(run.State, ComesAfterTargetRead(c.In, failing) ? "merged" : "not merged");

        // The same call always stops at one location, another call never there.
        EXPECT_EQ(locationOfCall.emplace(c.Call, location).first->second, location)
            << "the same call stopped at two locations";
        EXPECT_EQ(callAtLocation.emplace(location, c.Call).first->second, c.Call) << "two calls stop at " << location;
    }
}

// Once the sector is stored, a failure of the final write-out of the text
// (kept in the buffer while standard output is a file) is ignored, as DOS's
// exit sequence ignores it: the sector is the run's product, and the run
// ends with 0 after the calls of a run without failure.
TEST(MergeRun, FailingFinalWriteOutAfterTheSectorEndsWithZero) {
    const char* writeOut = R"(write 1 "lorimast read BOOT.IMG TARGET.IMG write")";
    for (fake::Fault how : {FailsWith(43), MovesOnly(10)}) {
        how.Ordinal = static_cast<uint32_t>(Position(InFile.Calls, writeOut) + 1);
        fake::ExitRecord run = RunOnFake(InFile, how);
        EXPECT_EQ(run.Status, 0) << how.Code;
        EXPECT_EQ(run.Calls, InFile.Calls) << how.Code;
        EXPECT_EQ(run.State, "merged") << how.Code;
    }
}

}  // namespace
