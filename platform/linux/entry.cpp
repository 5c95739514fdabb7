// The process entry and the command tail, from the argument vector.
#include <signal.h>
#include <string.h>

#include "runtime.h"

namespace {

int ArgumentCount;
char** Arguments;

}  // namespace

uint32_t CommandTailPieceCount() { return static_cast<uint32_t>(ArgumentCount); }

TextSpan CommandTailPiece(uint32_t index) {
    const char* text = Arguments[index];
    return TextSpan{text, static_cast<uint32_t>(strlen(text))};
}

int main(int argc, char** argv) {
    ArgumentCount = argc > 0 ? argc - 1 : 0;
    Arguments = argv + 1;
    // A reader that went away makes a write fail, as on DOS, instead of
    // killing the process.
    signal(SIGPIPE, SIG_IGN);
    RunProgram();
}
