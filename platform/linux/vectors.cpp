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
bool BreakTaken;
volatile sig_atomic_t BreakArrived;

void NoteBreak(int) { BreakArrived = 1; }

// Only a fault of the tool's own code is a divide fault (si_code above 0);
// SIGFPE sent by another program ends the run as that signal does.
void OnFault(int, siginfo_t* info, void*) {
    if (info->si_code > 0) Handlers.DivideFault(LocationOf(info->si_addr));
    signal(SIGFPE, SIG_DFL);
    raise(SIGFPE);
}

// Without SA_RESTART a break makes a call that blocks (a FIFO, a full pipe,
// a stopped terminal) return EINTR, so the service call can act on it. A
// break ignored by the parent stays ignored, as a background job expects.
void TakeOverBreak() {
    BreakTaken = false;
    if (sigaction(SIGINT, nullptr, &PreviousBreak) != 0 || PreviousBreak.sa_handler == SIG_IGN) return;
    struct sigaction onBreak = {};
    onBreak.sa_handler = NoteBreak;
    sigemptyset(&onBreak.sa_mask);
    BreakTaken = sigaction(SIGINT, &onBreak, nullptr) == 0;
}

}  // namespace

void TakeOverVectors(const VectorHandlers& handlers) {
    Handlers = handlers;
    TakeOverBreak();
    struct sigaction onFault = {};
    onFault.sa_sigaction = OnFault;
    onFault.sa_flags = SA_SIGINFO;
    sigemptyset(&onFault.sa_mask);
    sigaction(SIGFPE, &onFault, &PreviousFault);
    VectorsTaken = true;
}

// A break that is still waiting is the exit sequence's to see while the
// vector is ours.
void GiveBackVectors() {
    if (!VectorsTaken) return;
    ActOnKeyboardBreak();
    VectorsTaken = false;
    if (BreakTaken) sigaction(SIGINT, &PreviousBreak, nullptr);
    sigaction(SIGFPE, &PreviousFault, nullptr);
}

bool KeyboardBreakWaiting() { return BreakArrived != 0 && VectorsTaken; }

bool ActOnKeyboardBreak() {
    if (!KeyboardBreakWaiting()) return false;
    BreakArrived = 0;
    Handlers.KeyboardBreak();
    return true;
}

// Linux addresses counted from the start of the executable's image, written
// the way a real-mode address would be: segment = (offset >> 16) << 12.
CodeLocation LocationOf(const void* codeAddress) {
    uintptr_t offset = reinterpret_cast<uintptr_t>(codeAddress) - reinterpret_cast<uintptr_t>(__executable_start);
    return CodeLocation{static_cast<uint16_t>((offset >> 16) << 12), static_cast<uint16_t>(offset & 0xFFFF)};
}
