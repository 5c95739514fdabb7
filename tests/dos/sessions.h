// The sessions the DOS program tests read: each starts its machine once,
// runs a batch of commands, and keeps what every run left for the tests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dos_test_support.h"
#include "kerfmill_cases.h"
#include "process.h"

// ---- kerfmill ----

// What a case left behind, from either program.
struct KerfmillResult {
    std::string Text;  // standard output up to any stop message, in DOS notation
    int Status = -1;
    std::optional<StopMessage> Stop;
    std::vector<uint8_t> Boot;
    std::vector<uint8_t> Target;
};

// Every shared case run by the Linux program, as nobody when root, in
// folders laid out as the cases say.
const std::vector<KerfmillResult>& RunKerfmillCasesOnLinux();

// A parent that closed some of handles 0-4 before it started kerfmill
// (LAUNCH.COM). DOS gives the lowest free handle to the next file opened, so
// a closed standard output would take the first image, and the text meant
// for it would go into that file.
struct ClosedHandlesCase {
    const char* Name;
    const char* Closed;  // the digits of the handles, as LAUNCH.COM takes them
    // The folder of BOOT.IMG and TARGET.IMG, from the root, where the run is.
    std::string Folder;
    int Status;
};

const std::vector<ClosedHandlesCase>& ClosedHandlesCases();

// The images a closed-handle case lays out, and what it expects of them.
KerfmillCase ImagesOf(const ClosedHandlesCase& c);

// One session of a DOS machine: every shared case by KERFMILL.EXE, the
// closed-handle cases under LAUNCH.COM and, on FreeDOS, a run on an empty
// drive B:, under WATCH.COM.
struct KerfmillSession {
    std::unique_ptr<DosMachine> Machine;
    std::vector<KerfmillResult> Results;
    std::vector<int> ClosedHandlesRuns;
    int EmptyDrive = 0;
};

const KerfmillSession& RunKerfmillSession(Backend backend);

// ---- cachebench, the rate, the run-time stop ----

// cachebench as a user runs it, then cachebench, kerfmill, the divide fault
// and a program that raises INT 23h each under WATCH.COM, the rates,
// cachebench with standard output closed by LAUNCH.COM, cachebench and
// kerfmill under HIGHESP.COM, kerfmill under CRITERR.COM, and the device test
// of the standard handles: one session. FreeDOS adds what DOS itself raises:
// a keyboard break on the console and one with the output in a file, and a
// write-protected drive B:.
struct MachineSession {
    std::unique_ptr<DosMachine> Machine;
    int Report = 0, WatchedBench = 0, WatchedKerfmill = 0, WatchedFault = 0, WatchedBreak = 0, Rates = 0;
    int ClosedOutputBench = 0, HighEspBench = 0, HighEspKerfmill = 0, CriticalOpen = 0, Devices = 0;
    int ConsoleBreak = 0, FileBreak = 0, WriteProtected = 0;

    const FreeDosMachine& FreeDos() const { return dynamic_cast<const FreeDosMachine&>(*Machine); }
};

const MachineSession& RunMachineSession(Backend backend);
