// Signals standing in for the interrupt vectors a run takes over: SIGINT for
// the keyboard break (23h), SIGFPE for the divide fault (00h).
#include <signal.h>

#include "linux_internal.h"

extern "C" const char __executable_start[];

namespace {

VectorHandlers Handlers;
struct sigaction PreviousBreak;
struct sigaction PreviousFault;
bool VectorsTaken;
volatile sig_atomic_t BreakArrived;

void NoteBreak(int) { BreakArrived = 1; }

void OnFault(int, siginfo_t* info, void*) { Handlers.DivideFault(LocationOf(info->si_addr)); }

void Install(int signal, struct sigaction& action, struct sigaction* previous) {
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, previous);
}

}  // namespace

void TakeOverVectors(const VectorHandlers& handlers) {
    Handlers = handlers;
    struct sigaction onBreak = {};
    onBreak.sa_handler = NoteBreak;
    onBreak.sa_flags = SA_RESTART;
    Install(SIGINT, onBreak, &PreviousBreak);
    struct sigaction onFault = {};
    onFault.sa_sigaction = OnFault;
    onFault.sa_flags = SA_SIGINFO;
    Install(SIGFPE, onFault, &PreviousFault);
    VectorsTaken = true;
}

void GiveBackVectors() {
    if (!VectorsTaken) return;
    VectorsTaken = false;
    sigaction(SIGINT, &PreviousBreak, nullptr);
    sigaction(SIGFPE, &PreviousFault, nullptr);
}

void PollKeyboardBreak() {
    if (BreakArrived == 0 || !VectorsTaken) return;
    BreakArrived = 0;
    Handlers.KeyboardBreak();
}

// Linux addresses counted from the start of the executable's image, written
// the way a real-mode address would be: segment = (offset >> 16) << 12.
CodeLocation LocationOf(const void* codeAddress) {
    uintptr_t offset = reinterpret_cast<uintptr_t>(codeAddress) - reinterpret_cast<uintptr_t>(__executable_start);
    return CodeLocation{static_cast<uint16_t>((offset >> 16) << 12), static_cast<uint16_t>(offset & 0xFFFF)};
}
