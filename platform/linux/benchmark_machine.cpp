// cachebench's machine on Linux: the BIOS timer tick and conventional memory,
// standing in for the PC's.
#include "benchmark_machine.h"

#include <errno.h>
#include <signal.h>
#include <time.h>

#include "codes.h"
#include "linux_internal.h"

volatile uint16_t BiosTickWord;
alignas(4096) unsigned char ConventionalMemory[ConventionalMemoryBytes];

namespace {

constexpr __int128 NanosPerSecond = 1000000000;

// On DOS the program has the processor to itself for the whole tick; here it
// shares it. A tick is therefore 1/18.2 s of the program's own processor
// time: while it waits to be scheduled or is stopped, the word stands still,
// and the probe counts the chunks of one tick of its own running.
constexpr clockid_t OwnTime = CLOCK_PROCESS_CPUTIME_ID;

timer_t TickTimer;

bool ReadClock(clockid_t clock, __int128& nanos) {
    struct timespec now;
    if (clock_gettime(clock, &now) != 0) return false;
    nanos = static_cast<__int128>(now.tv_sec) * NanosPerSecond + now.tv_nsec;
    return true;
}

__int128 TickAt(__int128 nanos) { return nanos * TimerHz / (TimerCountsPerTick * NanosPerSecond); }

// The first nanosecond of `tick`, so every tick starts on its exact boundary
// and the count never drifts.
__int128 TickStart(__int128 tick) { return (tick * TimerCountsPerTick * NanosPerSecond + TimerHz - 1) / TimerHz; }

// A timer on the program's own time goes off only at the kernel's scheduler
// tick, milliseconds late. The timer runs on the monotonic clock instead,
// aimed at the moment the program's own time reaches the boundary if it runs
// from now on without a break; when it did not run all that time, the timer
// goes off early and is aimed again. Should a re-arm fail, it goes off every
// tick period after on its own, so the tick word never freezes.
bool ArmFor(__int128 ownNanosLeft) {
    __int128 at;
    if (!ReadClock(CLOCK_MONOTONIC, at)) return false;
    at += ownNanosLeft;
    struct itimerspec when = {};
    when.it_value.tv_sec = static_cast<time_t>(at / NanosPerSecond);
    when.it_value.tv_nsec = static_cast<long>(at % NanosPerSecond);
    when.it_interval.tv_nsec = static_cast<long>(TimerCountsPerTick * NanosPerSecond / TimerHz);
    return timer_settime(TickTimer, TIMER_ABSTIME, &when, nullptr) == 0;
}

// Sets the word from the program's own time and aims at the next boundary.
// The tick is worked out from the clock, not counted, so an early, late or
// lost signal cannot put it out.
bool UpdateTick() {
    __int128 own;
    if (!ReadClock(OwnTime, own)) return false;
    __int128 tick = TickAt(own);
    BiosTickWord = static_cast<uint16_t>(tick);
    return ArmFor(TickStart(tick + 1) - own);
}

// The timer interrupt. Should the update fail, the timer's own repeat brings
// the next try.
void OnTimer(int) {
    int savedErrno = errno;
    UpdateTick();
    errno = savedErrno;
}

// The kernel out of room for the timer or its queued signal (the pending
// signal limit) is a lack of memory; anything else a general failure.
ExitCode TimerSetUpError() {
    if (errno == EAGAIN || errno == ENOMEM) return NotEnoughMemory;
    return GeneralFailure;
}

// A mask inherited from the parent could hold the timer's signal back for
// the whole run, and the probe would wait on a tick that never comes.
ExitCode StartTickTimer() {
    struct sigaction action = {};
    action.sa_handler = OnTimer;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGALRM, &action, nullptr) != 0) return TimerSetUpError();
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    if (sigprocmask(SIG_UNBLOCK, &alarm, nullptr) != 0) return TimerSetUpError();
    struct sigevent event = {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    if (timer_create(CLOCK_MONOTONIC, &event, &TickTimer) != 0) return TimerSetUpError();
    if (!UpdateTick()) return TimerSetUpError();
    return 0;
}

// Pages never written all share the kernel's one zero page, which would make
// the whole block fit in any cache; give each page its own frame.
void BackConventionalMemory() {
    volatile unsigned char* memory = ConventionalMemory;
    for (uint32_t at = 0; at < ConventionalMemoryBytes; at += 4096)
        memory[at] = static_cast<unsigned char>(at >> 12 | 1);
}

}  // namespace

ExitCode SetUpBenchmarkMachine() {
    BackConventionalMemory();
    return StartTickTimer();
}

bool HasNumericCoprocessor() { return true; }
