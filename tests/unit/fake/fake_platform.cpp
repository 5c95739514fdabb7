/*
 * Provides the platform services that the program calls, inside a test process. Each service
 * appends a ServiceCall to Calls through Record, which also uses PlannedFault to decide whether
 * this call fails or moves fewer bytes. Writes to standard output collect in Output and WriteCalls
 * and are further shaped by WriteError and AcceptAtMost; reads fill buffers with bytes that depend
 * on the handle and the position. Reset clears these shared globals and reopens the console before
 * each test. RunToExit runs a program in a forked child, whose DosExit sends back Output, the
 * described calls and StateAtExit's text through a pipe as three NUL-ended pieces.
 */
#include "fake_platform.h"

#include <errno.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "benchmark_machine.h"
#include "console.h"
#include "runtime.h"
#include "text_pieces.h"

namespace fake {

std::string Output;
std::vector<uint16_t> WriteCalls;
bool OutputIsDevice;
uint16_t AcceptAtMost;
ExitCode WriteError;
bool Coprocessor = true;
std::vector<std::string> TailPieces;
VectorHandlers Handlers;
std::vector<ServiceCall> Calls;
Fault PlannedFault;
std::string (*StateAtExit)();

namespace {

// DOS hands out 5 first, as the standard handles take 0 to 4.
uint16_t NextFileHandle = FirstFileHandle;

// Where DosExit sends its record; -1 outside RunToExit.
int RecordPipe = -1;

// The bytes the call moves and its error code: all it was asked for, unless
// it is the call chosen to go wrong.
struct Outcome {
    ExitCode Code;
    uint16_t Moved;
};

// Works on the call just recorded. It counts every recorded call of the same kind, or every call
// when Kind is unset, including this one. With Kind Read and Ordinal 2, the first read counts 1
// and the second counts 2, so the second read is the one that goes wrong.
bool IsPlannedCall() {
    const ServiceCall& call = Calls.back();
    if (PlannedFault.Ordinal == 0 || (PlannedFault.Kind && call.Kind != *PlannedFault.Kind)) return false;
    uint32_t seen = 0;
    for (const ServiceCall& earlier : Calls) seen += !PlannedFault.Kind || earlier.Kind == call.Kind;
    return seen == PlannedFault.Ordinal;
}

ServiceCall Call(Service kind, uint16_t handle = 0, uint32_t count = 0, std::string text = "") {
    return ServiceCall{kind, handle, count, std::move(text)};
}

// The call must be pushed first, because IsPlannedCall reads Calls.back(). A failing code always
// moves 0 bytes; otherwise the planned call moves PlannedFault.Moved instead of asked.
Outcome Record(ServiceCall call, uint16_t asked) {
    Calls.push_back(std::move(call));
    if (!IsPlannedCall()) return Outcome{0, asked};
    if (PlannedFault.Code != 0) return Outcome{PlannedFault.Code, 0};
    return Outcome{0, PlannedFault.Moved};
}

// CR and LF become \r and \n. Other control bytes, bytes from 7Fh up, the quote and the backslash
// become \xNN, so "a\r\n" is described as "a\r\n" in quotes and byte 80h as \x80.
std::string Quoted(const std::string& text) {
    std::string quoted(1, '"');
    for (unsigned char c : text) {
        if (c == '\r') {
            quoted += "\\r";
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", c);
            quoted += escaped;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    quoted += '"';
    return quoted;
}

// GCC 12 sees a false overlap in `"literal" + std::string` at -O3, so
// lines are built by appending.
std::string Line(std::initializer_list<std::string> words) {
    std::string line;
    for (const std::string& word : words) {
        if (!line.empty()) line += ' ';
        line += word;
    }
    return line;
}

// For example, 512 gives "(512 bytes)".
std::string Bytes(uint32_t count) {
    std::string bytes(1, '(');
    bytes += std::to_string(count);
    bytes += " bytes)";
    return bytes;
}

std::string Describe(const ServiceCall& call) {
    std::string handle = std::to_string(call.Handle);
    switch (call.Kind) {
    case Service::IsDevice: return Line({"is-device", handle});
    case Service::TakeOverVectors: return "take over vectors";
    case Service::Write:
        // Only writes to standard output show their text; a write to a file shows its byte count.
        return Line({"write", handle, call.Handle == StandardOutput ? Quoted(call.Text) : Bytes(call.Count)});
    case Service::PutChar: return Line({"put", Quoted(call.Text)});
    case Service::Open:
        return Line(
            {"open", Quoted(call.Text), "for", call.Count == uint32_t(OpenFor::Rewriting) ? "rewriting" : "reading"});
    case Service::Read: return Line({"read", handle, Bytes(call.Count)});
    case Service::Seek: return Line({"seek", handle, "to", std::to_string(call.Count)});
    case Service::Close: return Line({"close", handle});
    case Service::GiveBackVectors: return "give back vectors";
    case Service::Exit: return Line({"exit", std::to_string(call.Count)});
    case Service::Probe: return "probe";
    }
    return "?";
}

// Loops because write may move only part of the data; a failed or empty write ends the child with
// 254.
void WriteAll(int fd, const std::string& data) {
    for (size_t done = 0; done < data.size();) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0) _exit(254);
        done += static_cast<size_t>(n);
    }
}

// Output, the calls and the state, each ended by a NUL.
void SendRecord() {
    // The record is Output, NUL, one line per described call each ended by LF, NUL, the state text
    // (empty without StateAtExit), NUL.
    std::string record = Output + '\0';
    for (const std::string& line : fake::Describe(Calls)) record += line + '\n';
    record += '\0';
    if (StateAtExit) record += StateAtExit();
    record += '\0';
    WriteAll(RecordPipe, record);
}

}  // namespace

// The probe asks for 0 bytes and its outcome is thrown away, so only its place in Calls counts.
void RecordProbeCall() { Record(Call(Service::Probe), 0); }

void Reset(bool outputIsDevice) {
    Output.clear();
    WriteCalls.clear();
    OutputIsDevice = outputIsDevice;
    AcceptAtMost = 0xFFFF;
    WriteError = 0;
    Coprocessor = true;
    PlannedFault = Fault{};
    NextFileHandle = FirstFileHandle;
    StateAtExit = nullptr;
    // Calls is cleared last, so whatever calls the close and reopen make are not recorded.
    PendingIoError = 0;
    CloseStandardText();
    OpenStandardText();
    Calls.clear();
}

// Joins consecutive PutChar calls into one line: 'a', 'b' followed by a write give put "ab" and
// then the write's line.
std::vector<std::string> Describe(const std::vector<ServiceCall>& calls) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < calls.size(); ++at) {
        if (calls[at].Kind != Service::PutChar) {
            lines.push_back(Describe(calls[at]));
            continue;
        }
        std::string text;
        for (; at < calls.size() && calls[at].Kind == Service::PutChar; ++at) text += calls[at].Text;
        // The inner loop stops one past the run; stepping back lets the outer ++at land on the
        // next call.
        --at;
        lines.push_back(Line({"put", Quoted(text)}));
    }
    return lines;
}

ExitRecord RunToExit(const std::function<void()>& run) {
    int ends[2];
    // Without a pipe, the default record with Status -1 is returned.
    if (pipe(ends) != 0) return ExitRecord{};
    // Flushes stdio buffers so the child does not inherit unwritten text and write it a second
    // time.
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        RecordPipe = ends[1];
        alarm(60);  // a run that never exits must not hang the suite
        run();
        _exit(253);  // returned instead of exiting through DosExit
    }
    close(ends[1]);
    std::string record;
    char buffer[4096];
    // Reads until end of file, which comes once the child has ended, because the parent closed its
    // own write end; an interrupted read is retried and any other error stops the loop.
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) record.append(buffer, static_cast<size_t>(n));
        if (n < 0 && errno != EINTR) break;
    }
    close(ends[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return ExitRecord{};
    ExitRecord result;
    // A child killed by a signal, such as the 60-second alarm, gives -1.
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::vector<std::string> pieces = PiecesEndedBy(record, std::string(1, '\0'));
    // A child that ended without DosExit sent no record, so only Status is filled.
    if (pieces.size() != 3) return result;
    result.Output = pieces[0];
    result.Calls = PiecesEndedBy(pieces[1], "\n");
    result.State = pieces[2];
    return result;
}

}  // namespace fake

using fake::Service;

// Every write is recorded, but only standard output gets its text kept, WriteCalls, WriteError
// (used only when no planned code applies) and the AcceptAtMost cap. With AcceptAtMost 2, writing
// "abcdef" reports 2 and adds "ab" to Output.
ExitCode DosWrite(uint16_t handle, const void* data, uint16_t count, uint16_t* written) {
    const char* bytes = static_cast<const char*>(data);
    bool console = handle == StandardOutput;
    fake::Outcome outcome =
        fake::Record(fake::Call(Service::Write, handle, count, console ? std::string(bytes, count) : ""), count);
    if (console) {
        fake::WriteCalls.push_back(count);
        if (outcome.Code == 0) outcome.Code = fake::WriteError;
        if (outcome.Moved > fake::AcceptAtMost) outcome.Moved = fake::AcceptAtMost;
    }
    *written = outcome.Code == 0 ? outcome.Moved : 0;
    if (console) fake::Output.append(bytes, *written);
    return outcome.Code;
}

// Always succeeds and always appends to Output, whatever PlannedFault says.
void DosPutChar(char c) {
    fake::Record(fake::Call(Service::PutChar, 0, 0, std::string(1, c)), 0);
    fake::Output.push_back(c);
}

bool DosIsCharacterDevice(uint16_t handle) {
    fake::Record(fake::Call(Service::IsDevice, handle), 0);
    return fake::OutputIsDevice;
}

// Records the handle it would hand out, but a failed open does not use it up, so the next open
// gets the same number; the first open gets 5 and the second gets 6.
ExitCode DosOpen(TextSpan path, OpenFor intent, uint16_t* handle) {
    fake::Outcome outcome = fake::Record(fake::Call(Service::Open, fake::NextFileHandle, static_cast<uint32_t>(intent),
                                                    std::string(path.Text, path.Length)),
                                         0);
    if (outcome.Code != 0) return outcome.Code;
    *handle = fake::NextFileHandle++;
    return 0;
}

// Each file reads as bytes of its own, so a sector taken from the wrong one
// shows.
ExitCode DosRead(uint16_t handle, void* data, uint16_t count, uint16_t* got) {
    fake::Outcome outcome = fake::Record(fake::Call(Service::Read, handle, count), count);
    *got = outcome.Code == 0 ? outcome.Moved : 0;
    uint8_t* bytes = static_cast<uint8_t*>(data);
    // Handle 5 gives 155, 162, 169, and so on, wrapping at 256.
    for (uint16_t at = 0; at < *got; ++at) bytes[at] = static_cast<uint8_t>(handle * 31 + at * 7);
    return outcome.Code;
}

// Seek and close succeed unless they are the planned call.
ExitCode DosSeekFromStart(uint16_t handle, uint32_t position) {
    return fake::Record(fake::Call(Service::Seek, handle, position), 0).Code;
}

ExitCode DosClose(uint16_t handle) { return fake::Record(fake::Call(Service::Close, handle), 0).Code; }

// RunToExit gets the whole record through its pipe; an exit outside it is
// a test's mistake, which ends the test program with 254.
void DosExit(uint8_t status) {
    // The exit is recorded before the record is sent, so it appears among the calls; _exit then
    // ends the child without running destructors or atexit handlers.
    fake::Record(fake::Call(Service::Exit, 0, status), 0);
    if (fake::RecordPipe < 0) _exit(254);
    fake::SendRecord();
    _exit(status);
}

uint32_t CommandTailPieceCount() { return static_cast<uint32_t>(fake::TailPieces.size()); }

// The span points into the string held in TailPieces and lasts only while that string is
// unchanged.
TextSpan CommandTailPiece(uint32_t index) {
    const std::string& piece = fake::TailPieces[index];
    return TextSpan{piece.data(), static_cast<uint32_t>(piece.size())};
}

// Keeps the handlers so that tests can invoke them directly.
void TakeOverVectors(const VectorHandlers& handlers) {
    fake::Record(fake::Call(Service::TakeOverVectors), 0);
    fake::Handlers = handlers;
}

void GiveBackVectors() { fake::Record(fake::Call(Service::GiveBackVectors), 0); }

// The address itself, cut to 32 bits: the test program's code is far
// smaller than 4 GB, so two places in it never share a location.
CodeLocation LocationOf(const void* codeAddress) {
    uintptr_t address = reinterpret_cast<uintptr_t>(codeAddress);
    // The high 16 bits become the first field and the low 16 bits the second: 0x00401A2C gives
    // 0040:1A2C.
    return CodeLocation{static_cast<uint16_t>(address >> 16), static_cast<uint16_t>(address)};
}

// The benchmark setup always succeeds, and the coprocessor answer is whatever Coprocessor holds,
// which Reset sets to true.
ExitCode SetUpBenchmarkMachine() { return 0; }
bool HasNumericCoprocessor() { return fake::Coprocessor; }
