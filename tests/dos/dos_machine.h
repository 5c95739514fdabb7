// A DOS machine that runs the DOS programs as a user runs them: files are
// laid out on its drive, a batch of command lines runs in one session, and
// every command's output and exit status are read back afterwards. Two back
// ends: DOSBox, and FreeDOS booted from a floppy image in QEMU.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "dos_test_paths.h"
#include "files.h"
#include "process.h"

// The text of a DOS batch file: every line ends with CR LF.
std::string DosLines(const std::vector<std::string>& lines);

class DosMachine {
  public:
    virtual ~DosMachine() = default;

    // The host folder that stands for the root of the drive the batch runs
    // on: lay files out there before Run; afterwards it holds what the runs
    // left.
    const TempFolder& Folder() const { return folder_; }

    void Install(const std::string& hostPath, const std::string& dosName);

    // Runs `commandLine` in \`directory` with standard output redirected to
    // a file; returns the number that names the run's results.
    int Add(const std::string& directory, const std::string& commandLine);

    // Starts the machine once for every command added; ends when the batch
    // is done.
    virtual void Run() = 0;

    std::string Output(int run) const { return TextOfFile(folder_ / ResultName('O', run)); }
    // -1 when the run left no status, which means the batch did not get that
    // far.
    int Status(int run) const;
    // What the emulator itself printed.
    const std::string& Log() const { return log_; }

  protected:
    // The lines of one run: the command, then its status to a file.
    virtual void AddRunLines(int run, const std::string& directory, const std::string& commandLine);
    // The command that writes the exit status of the command before it to
    // `file`.
    virtual std::string StatusCommand(const std::string& file) const = 0;
    static std::string ResultName(char kind, int run);
    // A path from the root of the drive: \name.
    static std::string InRoot(const std::string& name);
    int NextRun() { return ++runs_; }
    void AddLine(const std::string& line) { batch_.push_back(line); }
    const std::vector<std::string>& Batch() const { return batch_; }

    TempFolder folder_;
    std::string log_;

  private:
    std::vector<std::string> batch_;
    int runs_ = 0;
};

// DOSBox with the folder mounted as C:, run as nobody when root so that file
// modes count.
class DosBoxMachine : public DosMachine {
  public:
    static bool Available() { return std::string(DOSBOX_PATH) != ""; }
    void Run() override;

  private:
    std::string StatusCommand(const std::string& file) const override;
};

// FreeDOS booted from a copy of the image that FREEDOS_IMAGE names, in QEMU.
// The folder goes onto the floppy's root before the boot, with files that
// are read-only on the host marked read-only for DOS, and comes back from it
// after QEMU has ended.
class FreeDosMachine : public DosMachine {
  public:
    enum class SecondDrive { None, Empty, WriteProtected };
    struct Options {
        std::string Cpu;  // QEMU's -cpu; empty for its default
        SecondDrive DriveB = SecondDrive::None;
    };
    // What the machine shows: the text screen, or conventional memory.
    enum class Look { Screen, Memory };

    static bool Available() { return std::string(FREEDOS_IMAGE) != ""; }

    explicit FreeDosMachine(Options options) : options_(std::move(options)) {}

    // Drive B:'s files when it is write-protected; read back after Run.
    const TempFolder& DriveB() const { return driveB_; }

    // Runs `commandLine` in \`directory` with standard output on the
    // console. Every run, this one or one that Add redirects, starts on a
    // cleared screen, which is kept after it.
    int AddOnConsole(const std::string& directory, const std::string& commandLine);
    // Adds a command of the batch's own, such as BREAK ON.
    void AddCommand(const std::string& line) { AddLine(line); }

    // Once `ready` holds for what the machine shows, types Ctrl-C. Breaks are
    // typed in the order they were added.
    void TypeBreakWhen(Look look, std::function<bool(const std::string&)> ready);

    void Run() override;

    // The text screen after a run: 25 lines of up to 80 characters
    // without trailing spaces, each ended by '\n'.
    std::string Screen(int run) const;

  private:
    struct Break {
        Look What;
        std::function<bool(const std::string&)> Ready;
    };
    std::string StatusCommand(const std::string& file) const override;
    void AddRunLines(int run, const std::string& directory, const std::string& commandLine) override;
    void PrepareImages(const std::string& bootImage, const std::string& driveBImage);
    void TypeBreaks(const std::string& monitorSocket, pid_t qemu);

    Options options_;
    TempFolder driveB_;
    TempFolder work_;
    std::vector<Break> breaks_;
};

// The text of a text-mode screen dump (character and attribute bytes).
std::string ScreenText(const std::string& screenBytes);
