// A stand-in platform for unit tests: standard output goes to a string, and
// the tests choose how writes behave.
#pragma once

#include <string>
#include <vector>

#include "platform.h"

namespace fake {

extern std::string Output;              // what reached standard output
extern std::vector<uint16_t> WriteCalls;  // bytes offered per DosWrite
extern bool OutputIsDevice;
extern uint16_t AcceptAtMost;  // a write stores at most this many bytes
extern DosError WriteError;    // when set, every write fails with it
extern bool Coprocessor;
extern std::vector<std::string> TailPieces;
extern VectorHandlers Handlers;

// Back to a fresh run: empty output, writes that succeed, console open.
void Reset(bool outputIsDevice);

}  // namespace fake
