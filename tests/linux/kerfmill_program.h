// What kerfmill's Linux program tests share: the program where an
// unprivileged user can run it, a case's folder, and what a run must give.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "files.h"
#include "kerfmill_cases.h"
#include "process.h"

// Past this, a run is killed and its case reported as hung.
constexpr int CaseSeconds = 60;

// A copy of the program where an unprivileged user can run it.
const std::string& ProgramCopy();

// Stands for ProgramCopy() in a row's arguments, command or text.
inline const char* const ProgramWord = "KERFMILL";
std::string WithProgram(const std::string& text);

// What a run must give whatever is done to it: its status, its text and
// message, and how much of the merged sector reached the target (0, part or
// all); both images are checked byte for byte.
struct Outcome {
    int Status = 0;        // -1: a signal ended the run
    int EndSignal = 0;     // the signal that ended it
    std::string Text;      // standard output, up to any stop message
    bool Message = false;  // a stop message follows the text
    size_t MergedBytes = 0;
};

inline const Outcome Complete{.Text = CompleteText, .MergedBytes = 512};

// A case's folder: BOOT.IMG and TARGET.IMG of the given sizes (NoFile: the
// case makes that name itself). The one layout every test here runs in.
class CaseFolder {
  public:
    explicit CaseFolder(int bootBytes = 512, int targetBytes = 1024);
    const TempFolder& Folder() const { return folder_; }
    std::string operator/(const std::string& name) const { return folder_ / name; }

    // The program on `arguments` (ProgramWord standing for the program),
    // bounded so a hang names its case.
    RunOptions Options(const std::vector<std::string>& arguments = {"BOOT.IMG", "TARGET.IMG"}) const;

    // The run ended as `o` says, and both images hold what it says.
    void Check(const RunResult& run, const Outcome& o) const;

  private:
    TempFolder folder_;
    int bootBytes_;
    int targetBytes_;
};

// For InChild.
void CloseHandles(std::initializer_list<int> handles);
