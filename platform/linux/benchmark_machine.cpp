// cachebench's machine on Linux: the BIOS timer tick and conventional memory,
// standing in for the PC's.
#include <errno.h>
#include <signal.h>
#include <time.h>

#include "benchmark_machine.h"
#include "codes.h"
#include "linux_internal.h"

volatile uint16_t BiosTickWord;
alignas(4096) unsigned char ConventionalMemory[ConventionalMemoryBytes];

namespace {

// The PC's timer: 1,193,182 Hz divided by 65,536, about 18.2 ticks a second.
constexpr __int128 TimerHz = 1193182;
constexpr __int128 TicksDivisor = 65536;
constexpr __int128 NanosPerSecond = 1000000000;

timer_t TickTimer;

__int128 NowNanos() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<__int128>(now.tv_sec) * NanosPerSecond + now.tv_nsec;
}

__int128 TickAt(__int128 nanos) { return nanos * TimerHz / (TicksDivisor * NanosPerSecond); }

// The first nanosecond of `tick`, so every tick starts on its exact boundary
// and the count never drifts.
__int128 TickStart(__int128 tick) {
    return (tick * TicksDivisor * NanosPerSecond + TimerHz - 1) / TimerHz;
}

// The timer goes off at the next tick boundary and, should a re-arm fail,
// every tick period after it on its own, so the tick word never freezes.
bool ArmForTick(__int128 tick) {
    __int128 start = TickStart(tick);
    struct itimerspec when = {};
    when.it_value.tv_sec = static_cast<time_t>(start / NanosPerSecond);
    when.it_value.tv_nsec = static_cast<long>(start % NanosPerSecond);
    when.it_interval.tv_nsec = static_cast<long>(TicksDivisor * NanosPerSecond / TimerHz);
    return timer_settime(TickTimer, TIMER_ABSTIME, &when, nullptr) == 0;
}

// The timer interrupt: the tick is worked out from the clock, not counted,
// so a late or lost signal cannot put it behind.
void OnTimer(int) {
    int savedErrno = errno;
    __int128 tick = TickAt(NowNanos());
    BiosTickWord = static_cast<uint16_t>(tick);
    ArmForTick(tick + 1);
    errno = savedErrno;
}

// The kernel out of room for the timer or its queued signal (the pending
// signal limit) is a lack of memory; anything else a general failure.
DosError TimerSetUpError() {
    if (errno == EAGAIN || errno == ENOMEM) return NotEnoughMemory;
    return GeneralFailure;
}

// A mask inherited from the parent could hold the timer's signal back for
// the whole run, and the probe would wait on a tick that never comes.
DosError StartTickTimer() {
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
    __int128 tick = TickAt(NowNanos());
    BiosTickWord = static_cast<uint16_t>(tick);
    if (!ArmForTick(tick + 1)) return TimerSetUpError();
    return 0;
}

// Pages never written all share the kernel's one zero page, which would make
// the whole block fit in any cache; give each page its own frame.
void BackConventionalMemory() {
    volatile unsigned char* memory = ConventionalMemory;
    for (uint32_t at = 0; at < ConventionalMemoryBytes; at += 4096) memory[at] = static_cast<unsigned char>(at >> 12 | 1);
}

}  // namespace

DosError SetUpBenchmarkMachine() {
    BackConventionalMemory();
    return StartTickTimer();
}

bool HasNumericCoprocessor() { return true; }
