// Runs a built program as a user would: in a folder, with standard output on
// a file, a pipe, a device or a pseudo-terminal.
#pragma once

#include <stdint.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

enum class OutputTo { File, Pipe, ClosedPipe, DevFull, DevNull };

struct RunOptions {
    std::string Program;
    std::vector<std::string> Arguments;
    std::string Folder = ".";
    OutputTo Output = OutputTo::File;
    bool Unprivileged = false;  // drops root to nobody, so file modes count
};

struct RunResult {
    std::string Output;  // empty for /dev/full, /dev/null and a closed pipe
    int Status = -1;     // exit status, or -1 when a signal ended it
    int Signal = 0;
};

RunResult RunTool(const RunOptions& options);

// A program on a pseudo-terminal, read as it prints.
class TerminalSession {
  public:
    explicit TerminalSession(const std::string& program);
    ~TerminalSession();

    // Reads until `text` has arrived in total output, or the program ends.
    bool WaitFor(const std::string& text, std::chrono::milliseconds limit);
    void Type(char c);
    // Reads to the end and returns the exit status (-1 after a signal).
    int Finish();

    // The output as it came, one string for each read of the terminal.
    const std::vector<std::string>& Reads() const { return reads_; }
    std::string Output() const;

  private:
    bool ReadSome(int timeoutMs);
    int master_ = -1;
    int pid_ = -1;
    std::vector<std::string> reads_;
};

// A fresh folder under /tmp that an unprivileged user can enter; removed
// with everything in it at destruction.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// As root, hands a folder and everything in it to the user nobody, who then
// runs programs there: only the files' modes stand in the way, as for any
// user. Does nothing for anyone else.
void GiveToNobody(const std::string& folder);

// "text" + "Runtime error NNN at SSSS:OOOO." CR LF, taken apart; nullopt when
// the output does not end that way.
struct StopMessage {
    int Code = -1;
    uint16_t Segment = 0;
    uint16_t Offset = 0;
    std::string TextBefore;
};
std::optional<StopMessage> ParseStop(const std::string& output);

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);
