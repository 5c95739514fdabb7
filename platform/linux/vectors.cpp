// Signals standing in for the interrupt vectors a run takes over: SIGINT for
// the keyboard break (23h), SIGFPE for the divide fault (00h).
#include <signal.h>

#include "linux_internal.h"

extern "C" const char __executable_start[];

namespace {

VectorHandlers Handlers;
struct sigaction PreviousBreak;
struct sigaction PreviousFault;
bool FaultWasBlocked;
bool BreakWasBlocked;
bool VectorsTaken;
bool BreakTaken;
volatile sig_atomic_t BreakArrived;

void NoteBreak(int) { BreakArrived = 1; }

// Only a fault of the tool's own code is a divide fault (si_code above 0).
// SIGFPE sent by another program meets what the parent set up: ignored or
// blocked, the run goes on (a blocked one would only have waited until the
// process ends); otherwise it ends the run as that signal does.
void OnFault(int, siginfo_t* info, void*) {
    if (info->si_code > 0) Handlers.DivideFault(LocationOf(info->si_addr));
    if (FaultWasBlocked || PreviousFault.sa_handler == SIG_IGN) return;
    signal(SIGFPE, SIG_DFL);
    raise(SIGFPE);
}

bool IsBlocked(int signal) {
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    return sigismember(&blocked, signal) == 1;
}

void Block(int signal, int how) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(how, &set, nullptr);
}

// Without SA_RESTART a break makes a call that blocks (a FIFO, a full pipe,
// a stopped terminal) return EINTR, so the service call can act on it. A
// break ignored by the parent stays ignored, as a background job expects. A
// break the parent blocked is let through for the length of the run, as DOS
// lets Ctrl-C end any wait: a break that waited from before the start ends
// the run at its first service call.
void TakeOverBreak() {
    BreakTaken = false;
    BreakWasBlocked = false;
    if (sigaction(SIGINT, nullptr, &PreviousBreak) != 0 || PreviousBreak.sa_handler == SIG_IGN) return;
    struct sigaction onBreak = {};
    onBreak.sa_handler = NoteBreak;
    sigemptyset(&onBreak.sa_mask);
    BreakTaken = sigaction(SIGINT, &onBreak, nullptr) == 0;
    BreakWasBlocked = BreakTaken && IsBlocked(SIGINT);
    if (BreakWasBlocked) Block(SIGINT, SIG_UNBLOCK);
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
    // A processor fault with SIGFPE blocked kills the process whatever its
    // handler, so the signal is let through for the length of the run.
    FaultWasBlocked = IsBlocked(SIGFPE);
    if (FaultWasBlocked) Block(SIGFPE, SIG_UNBLOCK);
    VectorsTaken = true;
}

// A break that is still waiting is the exit sequence's to see while the
// vector is ours.
void GiveBackVectors() {
    if (!VectorsTaken) return;
    ActOnKeyboardBreak();
    VectorsTaken = false;
    if (BreakWasBlocked) Block(SIGINT, SIG_BLOCK);
    if (BreakTaken) sigaction(SIGINT, &PreviousBreak, nullptr);
    sigaction(SIGFPE, &PreviousFault, nullptr);
    if (FaultWasBlocked) Block(SIGFPE, SIG_BLOCK);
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
