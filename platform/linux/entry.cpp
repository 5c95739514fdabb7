// The process entry and the command tail, from the argument vector.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>

#include "linux_internal.h"

namespace {

int ArgumentCount;
char** Arguments;

// The gaps in handles 0-4 (see FirstFileHandle) get /dev/null. A gap left
// open here (no /dev/null) is kept from the tool's files by DosOpen.
void FillStandardHandles() {
    for (int fd = 0; fd < FirstFileHandle; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", O_RDONLY);
}

}  // namespace

uint32_t CommandTailPieceCount() { return static_cast<uint32_t>(ArgumentCount); }

TextSpan CommandTailPiece(uint32_t index) {
    const char* text = Arguments[index];
    return TextSpan{text, static_cast<uint32_t>(strlen(text))};
}

int main(int argc, char** argv) {
    FillStandardHandles();
    ArgumentCount = argc > 0 ? argc - 1 : 0;
    Arguments = argv + 1;
    // A reader that went away, or a file that reached the size limit, makes
    // a write fail, as on DOS, instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    RunProgram();
}
