// What the DOS program tests share: the machine a test runs on, the DOS
// programs' symbols, the texts and screens they leave, and kerfmill's checks
// as its DOS program places them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "dos_machine.h"
#include "files.h"
#include "machine_code.h"
#include "stop_message.h"
#include "test_names.h"

enum class Backend { DosBox, FreeDos };

// Skips the test when its machine is not there.
#define SKIP_WITHOUT(backend)                                                                                    \
    do {                                                                                                         \
        if ((backend) == Backend::DosBox && !DosBoxMachine::Available()) GTEST_SKIP() << "DOSBox was not found"; \
        if ((backend) == Backend::FreeDos && !FreeDosMachine::Available())                                       \
            GTEST_SKIP() << "FREEDOS_IMAGE is not set: configure with -DFREEDOS_IMAGE=<a FreeDOS 1.44 MB boot "  \
                            "floppy image> to run the FreeDOS tests";                                            \
    } while (false)

std::unique_ptr<DosMachine> MakeMachine(Backend backend, FreeDosMachine::Options options = {});

// A symbol or section of a DOS program's ELF image, from which its .EXE was
// taken.
SymbolSpan Symbol(const std::string& elf, const char* name);

// DOS writes a path with backslashes; a Linux path's slashes become them.
std::string InDosNotation(std::string text);

// A case's name as GoogleTest takes it: letters, digits and '_'.

// Every case of a table, on one machine.
inline auto EachCaseOn(Backend backend, size_t caseCount) {
    return ::testing::Combine(::testing::Values(backend), ::testing::Range<size_t>(0, caseCount));
}

// DOS text lines, and an unended last line as a line of its own.
std::vector<std::string> Lines(const std::string& text);

// Screen lines as ScreenText gives them, one per '\n'.
std::vector<std::string> ScreenLines(const std::string& screen);

bool ScreenIsBlank(const std::string& screen);

// The whole cachebench report: banner, nine dots, nine lines of sizes and
// rates.
void ExpectReportLayout(const std::string& report);

// kerfmill's checks in the order of its steps; each is a call of CheckIo.
enum KerfmillCheck {
    UsageCheck,
    ReadTextCheck,
    OpenBootCheck,
    ReadBootCheck,
    CloseBootCheck,
    TargetTextCheck,
    OpenTargetCheck,
    ReadTargetCheck,
    WriteTextCheck,
    SeekCheck,
    WriteSectorCheck,
    CloseTargetCheck,
    KerfmillCheckCount
};

// Where each check's call of CheckIo returns to in KERFMILL.EXE, in the
// order of the code: the location a stop at that check reports.
std::vector<uint16_t> KerfmillCheckPlaces();
