// The Linux stand-in for the BIOS timer tick, watched against the program's
// own processor time it is worked out from: in this process, and in a child
// that runs the probe while it is stopped or kept off its processor.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "benchmark_machine.h"
#include "probe.h"

namespace {

constexpr int64_t TickNanos = TimerCountsPerTick * 1000000000 / TimerHz;

// The PC's timer: 1,193,182 Hz divided by 65,536.
int64_t TickAt(int64_t nanos) {
    return static_cast<int64_t>(static_cast<__int128>(nanos) * TimerHz /
                                (static_cast<__int128>(TimerCountsPerTick) * 1000000000));
}

int64_t Nanos(clockid_t clock) {
    timespec now;
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct Watch {
    int64_t OwnTicks = 0;   // how far the program's own time went, in ticks
    int64_t Changes = 0;    // how often the word was seen to change
    int64_t WordSteps = 0;  // how far the word went
};

// Polls the tick word until this program's own time has gone `ticks` ticks
// on. The word changes only while the program runs, so no change can slip
// between two polls, however busy the machine.
Watch WatchTicks(int64_t ticks) {
    Watch watch;
    const int64_t firstTick = TickAt(Nanos(CLOCK_PROCESS_CPUTIME_ID));
    const uint16_t firstWord = BiosTickWord;
    uint16_t word = firstWord;
    while (watch.OwnTicks < ticks) {
        watch.OwnTicks = TickAt(Nanos(CLOCK_PROCESS_CPUTIME_ID)) - firstTick;
        uint16_t seen = BiosTickWord;
        watch.Changes += seen != word;
        word = seen;
    }
    watch.WordSteps = static_cast<uint16_t>(word - firstWord);
    return watch;
}

// Every figure of a run is the chunks of one tick period: a word that
// changed at every second tick, or twice a tick, would double or halve them
// all. Over ten ticks of the program's own time the word changes ten times,
// one step each (give or take the one tick that may be in flight at either
// end).
TEST(LinuxTick, ChangesOnceAtEveryTickOfItsOwnTime) {
    ASSERT_EQ(SetUpBenchmarkMachine(), 0);
    Watch watch = WatchTicks(10);
    EXPECT_NEAR(watch.Changes, watch.OwnTicks, 1);
    EXPECT_NEAR(watch.WordSteps, watch.OwnTicks, 1);
}

// Waits for `done`, for at most 20 seconds.
bool WaitUntil(const std::function<bool()>& done) {
    const int64_t end = Nanos(CLOCK_MONOTONIC) + 20000000000LL;
    while (!done()) {
        if (Nanos(CLOCK_MONOTONIC) > end) return false;
        usleep(1000);
    }
    return true;
}

// Lets `ticks` tick periods of the wall clock go by.
void LetTicksGoBy(int64_t ticks) {
    const int64_t end = Nanos(CLOCK_MONOTONIC) + ticks * TickNanos;
    timespec until = {static_cast<time_t>(end / 1000000000), static_cast<long>(end % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
    }
}

void PinTo(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
}

// The last processor this test may run on.
int LastProcessor() {
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    int last = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) last = cpu;
    return last;
}

// A child process, killed when the test is done with it or dies.
class Child {
  public:
    // `pinned` to a processor, or -1 for any.
    Child(int pinned, const std::function<void()>& run) : pid_(fork()) {
        if (pid_ != 0) return;
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (pinned >= 0) PinTo(pinned);
        run();
        _exit(0);
    }
    ~Child() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_;
};

// A child that sets up the tick and sweeps the largest block for ever, as a
// run's probe does: stopped at any moment, it is in the middle of a sweep.
void SweepForEver() {
    if (SetUpBenchmarkMachine() != 0) _exit(1);
    for (;;) ReadProbe(640);
}

void Spin() {
    for (;;) asm volatile("");
}

// The child's tick word, read from its memory: a forked child has it at the
// same address. false when this process may not read it.
bool ReadWord(pid_t pid, uint16_t* word) {
    iovec local = {word, sizeof *word};
    iovec remote = {const_cast<uint16_t*>(&BiosTickWord), sizeof *word};
    return process_vm_readv(pid, &local, 1, &remote, 1, 0) == sizeof *word;
}

int64_t OwnNanos(pid_t pid) {
    clockid_t clock;
    if (clock_getcpuclockid(pid, &clock) != 0) return -1;
    return Nanos(clock);
}

char ProcessState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// The word as the child has it, between two readings of its own time.
struct Sample {
    int64_t TickBefore, TickAfter;
    uint16_t Word;
};

bool TakeSample(pid_t pid, Sample* sample) {
    sample->TickBefore = TickAt(OwnNanos(pid));
    if (!ReadWord(pid, &sample->Word)) return false;
    sample->TickAfter = TickAt(OwnNanos(pid));
    return true;
}

// Waits until the child's word has changed once: its tick runs.
bool WaitForTicking(pid_t pid) {
    uint16_t first;
    if (!ReadWord(pid, &first)) return false;
    return WaitUntil([&] {
        uint16_t now;
        return ReadWord(pid, &now) && now != first;
    });
}

// Whether the word went as far since `first` as the child's own time did:
// the word lags its time by less than a tick, so each end may be one off.
bool WentWithItsOwnTime(const Sample& first, const Sample& now) {
    int64_t steps = static_cast<uint16_t>(now.Word - first.Word);
    return steps >= now.TickBefore - first.TickAfter - 1 && steps <= now.TickAfter - first.TickBefore + 1;
}

// Stopped for five tick periods of the wall clock in the middle of a sweep,
// then let run again until its pending timer signal has surely been handled:
// the word moved by at most the one tick that may have been under way.
TEST(LinuxTick, StandsStillWhileTheProgramIsStopped) {
    Child child(-1, SweepForEver);
    uint16_t word;
    if (!ReadWord(child.Pid(), &word)) GTEST_SKIP() << "this process may not read its child's memory";
    ASSERT_TRUE(WaitForTicking(child.Pid())) << "the child's tick word never changed";
    kill(child.Pid(), SIGSTOP);
    ASSERT_TRUE(WaitUntil([&] { return ProcessState(child.Pid()) == 'T'; })) << "the child did not stop";
    uint16_t atStop;
    ASSERT_TRUE(ReadWord(child.Pid(), &atStop));
    const int64_t ownAtStop = OwnNanos(child.Pid());
    LetTicksGoBy(5);
    kill(child.Pid(), SIGCONT);
    ASSERT_TRUE(WaitUntil([&] { return OwnNanos(child.Pid()) > ownAtStop + TickNanos / 10; }))
        << "the child did not run again after it was continued";
    uint16_t after;
    ASSERT_TRUE(ReadWord(child.Pid(), &after));
    EXPECT_LE(static_cast<uint16_t>(after - atStop), 1) << "stopped at " << atStop << ", then " << after;
}

// Beside three busy loops on its processor the child runs about a quarter of
// the time: its word keeps step with its own time all along, not with the
// wall clock's four times as many ticks.
TEST(LinuxTick, KeepsStepWithItsOwnTimeWhileOthersHaveTheProcessor) {
    const int cpu = LastProcessor();
    Child child(cpu, SweepForEver);
    std::vector<std::unique_ptr<Child>> busy;
    for (int loop = 0; loop < 3; ++loop) busy.push_back(std::make_unique<Child>(cpu, Spin));
    Sample first;
    if (!TakeSample(child.Pid(), &first)) GTEST_SKIP() << "this process may not read its child's memory";
    ASSERT_TRUE(WaitForTicking(child.Pid())) << "the child's tick word never changed";
    ASSERT_TRUE(TakeSample(child.Pid(), &first));
    const int64_t start = Nanos(CLOCK_MONOTONIC);
    Sample now = first;
    int samples = 0;
    while (Nanos(CLOCK_MONOTONIC) < start + 20 * TickNanos) {
        ASSERT_TRUE(TakeSample(child.Pid(), &now));
        ++samples;
        ASSERT_TRUE(WentWithItsOwnTime(first, now))
            << "sample " << samples << ": the word went " << static_cast<uint16_t>(now.Word - first.Word)
            << " steps while the child's own time went " << now.TickBefore - first.TickAfter << " to "
            << now.TickAfter - first.TickBefore << " ticks";
        usleep(1000);
    }
    if (2 * (now.TickAfter - first.TickBefore) > 20)
        GTEST_SKIP() << "the busy loops did not keep the child off its processor: it ran "
                     << now.TickAfter - first.TickBefore << " of 20 ticks";
}

}  // namespace
