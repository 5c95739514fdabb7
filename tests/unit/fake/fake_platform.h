// A stand-in platform for unit tests: standard output goes to a string, and
// the tests choose how writes behave. Every service call is recorded in
// order, files open, read, seek and close without fail, and a test can make
// one chosen call fail or move fewer bytes than asked.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"

namespace fake {

extern std::string Output;                // what reached standard output
extern std::vector<uint16_t> WriteCalls;  // bytes offered per DosWrite
extern bool OutputIsDevice;
extern uint16_t AcceptAtMost;  // a write stores at most this many bytes
extern ExitCode WriteError;    // when set, every write fails with it
extern bool Coprocessor;
extern std::vector<std::string> TailPieces;
extern VectorHandlers Handlers;

// Probe is not a service: it marks the start of a ReadProbe call on the fake
// machine (benchmark_machine.h), so a test sees it in order with the writes.
enum class Service { IsDevice, TakeOverVectors, Write, PutChar, Open, Read, Seek, Close, GiveBackVectors, Exit, Probe };

struct ServiceCall {
    Service Kind;
    uint16_t Handle = 0;  // the handle worked on; for Open, the one it gives
    // bytes asked for, the position of a seek, the exit status, what an open is for
    uint32_t Count = 0;
    std::string Text;  // the text of a write to standard output, a path, a character
};

extern std::vector<ServiceCall> Calls;  // every service call since Reset

// The one call that goes wrong: the Ordinal-th call (from 1) of kind Kind,
// or of any kind without one. It fails with Code, or, when Code is 0,
// succeeds having moved only Moved bytes.
struct Fault {
    std::optional<Service> Kind;
    uint32_t Ordinal = 0;  // 0: no call goes wrong
    ExitCode Code = 0;
    uint16_t Moved = 0;
};
extern Fault PlannedFault;

// Notes the start of a ReadProbe call among the service calls.
void RecordProbeCall();

// Back to a fresh run: empty output, no calls recorded, writes that succeed,
// console open.
void Reset(bool outputIsDevice);

// One line per call, a run of characters put one at a time as one line;
// for instance `open "BOOT.IMG"`, `read 5 (512 bytes)`.
std::vector<std::string> Describe(const std::vector<ServiceCall>& calls);

// A run that ends in DosExit, carried out in a child process: the one way
// the tests run the fake platform to its end.
struct ExitRecord {
    int Status = -1;  // the exit status; -1 when the child did not exit
    std::string Output;
    std::vector<std::string> Calls;  // as Describe puts them
    std::string State;               // what StateAtExit said
};

// Called in DosExit so the test can look at the program's state at its end.
extern std::string (*StateAtExit)();

ExitRecord RunToExit(const std::function<void()>& run);

}  // namespace fake
