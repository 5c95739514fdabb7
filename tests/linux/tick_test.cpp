// The Linux stand-in for the BIOS timer tick, watched against the monotonic
// clock it is worked out from.
#include <gtest/gtest.h>
#include <time.h>

#include "benchmark_machine.h"

namespace {

// The PC's timer: 1,193,182 Hz divided by 65,536.
int64_t ClockTick(const timespec& t) {
    __int128 nanos = static_cast<__int128>(t.tv_sec) * 1000000000 + t.tv_nsec;
    return static_cast<int64_t>(nanos * 1193182 / (static_cast<__int128>(65536) * 1000000000));
}

timespec Now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

int64_t NanosBetween(const timespec& from, const timespec& to) {
    return (to.tv_sec - from.tv_sec) * 1000000000 + (to.tv_nsec - from.tv_nsec);
}

struct Watch {
    int64_t ClockTicks = 0;  // how far the clock's tick went
    int64_t Changes = 0;     // how often the word was seen to change
    int64_t WordSteps = 0;   // how far the word went
    bool Disturbed = false;  // the watcher was off the processor long enough to miss a change
};

// Polls the tick word until the clock has gone `ticks` ticks on.
Watch WatchTicks(int64_t ticks) {
    constexpr int64_t QuarterTickNanos = 65536LL * 1000000000 / 1193182 / 4;
    Watch watch;
    timespec last = Now();
    const int64_t firstTick = ClockTick(last);
    const uint16_t firstWord = BiosTickWord;
    uint16_t word = firstWord;
    for (int64_t tick = firstTick; tick < firstTick + ticks;) {
        timespec now = Now();
        if (NanosBetween(last, now) > QuarterTickNanos) watch.Disturbed = true;
        last = now;
        tick = ClockTick(now);
        uint16_t seen = BiosTickWord;
        watch.Changes += seen != word;
        word = seen;
        watch.ClockTicks = tick - firstTick;
    }
    watch.WordSteps = static_cast<uint16_t>(word - firstWord);
    return watch;
}

// Every figure of a run is the chunks of one tick period: a word that
// changed at every second tick, or twice a tick, would double or halve them
// all. Over ten ticks of the clock the word changes ten times, one step each
// (give or take the one tick that may be in flight at either end). A watch
// that was kept off the processor for a quarter tick may have missed a
// change, and is done again.
TEST(LinuxTick, ChangesOnceAtEveryTickOfTheClock) {
    ASSERT_EQ(SetUpBenchmarkMachine(), 0);
    for (int attempt = 0; attempt < 20; ++attempt) {
        Watch watch = WatchTicks(10);
        if (watch.Disturbed) continue;
        EXPECT_NEAR(watch.Changes, watch.ClockTicks, 1);
        EXPECT_NEAR(watch.WordSteps, watch.ClockTicks, 1);
        return;
    }
    GTEST_SKIP() << "the machine is too busy: every watch was kept off the processor for a quarter tick or more";
}

}  // namespace
