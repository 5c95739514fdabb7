// Runs a built program as a user would: in a folder, with standard output on
// a file, a pipe, a device or a pseudo-terminal.
#pragma once

#include <stdint.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// FullPipe: a pipe already full when the program starts, read only once
// WhileRunning has returned; the output is what came after the filling.
// SlowSocket: a non-blocking socket with a small buffer, already full when
// the program starts, read only while the program waits on it (blocked in
// poll) or after it ended: a slow reader that the program must wait for.
enum class OutputTo { File, Pipe, ClosedPipe, DevFull, DevNull, FullPipe, SlowSocket };

struct RunOptions {
    std::string Program;
    std::vector<std::string> Arguments;
    std::string Folder = ".";
    OutputTo Output = OutputTo::File;
    bool Unprivileged = false;  // drops root to nobody, so file modes count
    // What the parent does to the process before it starts the program:
    // closes handles, sets limits, ignores or blocks signals.
    std::function<void()> InChild;
    // What happens to the program while it runs, given its process id.
    std::function<void(pid_t)> WhileRunning;
    std::vector<std::string> Environment;  // "NAME=value", added to the tests' own
    // A run still going this many seconds after its start (0: no bound) is
    // killed and reported as TimedOut, so the test names the case that hung
    // long before ctest's own time-out would end the whole program.
    int LimitSeconds = 60;
};

struct RunResult {
    std::string Output;  // empty for /dev/full, /dev/null and a closed pipe
    int Status = -1;     // exit status, or -1 when a signal ended it
    int Signal = 0;
    bool TimedOut = false;
};

RunResult RunTool(const RunOptions& options);

// A command line through /bin/sh, its standard output in Output (its error
// output discarded); killed after two minutes.
RunResult RunCommand(const std::string& command);

// A process that runs beside the test (a lock holder) until it is
// destroyed, in its own process group with its standard handles on
// /dev/null: options.Program with its arguments, or, when Program is empty,
// options.InChild alone, after which the process waits to be killed.
class BackgroundProcess {
  public:
    explicit BackgroundProcess(const RunOptions& options);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// For InChild: sets both the soft and the hard limit of `resource`.
void Limit(int resource, rlim_t value);
// For InChild: blocks `signal`, which the program then inherits blocked.
void BlockSignal(int signal);

// The same run under strace with `straceOptions`, to make system calls fail
// (strace ends with the program's status).
RunOptions UnderStrace(RunOptions options, const std::vector<std::string>& straceOptions);
bool StraceInstalled();

// The same run ended after `seconds` (the status is then 124).
RunOptions WithinSeconds(RunOptions options, int seconds);

// Waits, up to a generous limit, until the process sleeps in a call whose
// kernel wait channel names `channel` (for instance "pipe_read").
bool WaitUntilBlockedIn(pid_t pid, const std::string& channel);
// Waits until `signal` is no longer pending for the process: it was taken
// (its handler has run and the call it cut short has returned) or ignored.
bool WaitUntilSignalTaken(pid_t pid, int signal);
// Waits until the process has a handler of its own for `signal`.
bool WaitUntilCaught(pid_t pid, int signal);
// Waits until some process holds a lock of any kind (flock, record, open
// file description) on the file at `path`.
bool WaitUntilLocked(const std::string& path);
// Stops the process (SIGSTOP) and waits until it has stopped.
bool StopProcess(pid_t pid);
// Where the process stands in its file `handle`: for a file written from
// its start, how many bytes it has written.
long FilePosition(pid_t pid, int handle);

// A program on a pseudo-terminal, read as it prints.
class TerminalSession {
  public:
    // outputStopped: the terminal starts with its output stopped, as after
    // Ctrl-S; typing Ctrl-C starts it again.
    explicit TerminalSession(const std::string& program, bool outputStopped = false);
    pid_t Pid() const { return pid_; }
    ~TerminalSession();

    // Reads until `text` has arrived in total output, or the program ends.
    bool WaitFor(const std::string& text, std::chrono::milliseconds limit);
    void Type(char c);
    // Reads to the end and returns the exit status (-1 after a signal), or
    // TimedOut when the program has not ended within `limit`: it is then
    // killed.
    static constexpr int TimedOut = -2;
    int Finish(std::chrono::milliseconds limit);

    // The output as it came, one string for each read of the terminal.
    const std::vector<std::string>& Reads() const { return reads_; }
    std::string Output() const;

  private:
    bool ReadSome(int timeoutMs);
    int master_ = -1;
    int pid_ = -1;
    std::vector<std::string> reads_;
};
