// Whose locks keep the tool out of a file: its caller's (the tool itself,
// the process that started it, or one further up) or another program's.
// Read from /proc/locks, which lists every lock with the file's
// MAJOR:MINOR:INODE and the process that took it, and from the "lock:" lines
// of /proc/PID/fdinfo, which list the locks held through each descriptor of
// a process (a flock taken by a helper that has ended, as `flock 9` in a
// script, stays with the script's descriptor 9). Without /proc every lock is
// another program's.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "linux_internal.h"

namespace {

char ReadBuffer[1024];
char Line[256];

// Calls `take` with each line of the file (without its line end; a line
// longer than the buffer is cut); false when the file cannot be read.
template <class Take>
bool ForEachLine(const char* path, Take take) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t used = 0;
    ssize_t got;
    while ((got = read(fd, ReadBuffer, sizeof ReadBuffer)) > 0 || (got < 0 && errno == EINTR)) {
        for (ssize_t at = 0; at < got; ++at) {
            if (ReadBuffer[at] != '\n') {
                if (used + 1 < sizeof Line) Line[used++] = ReadBuffer[at];
                continue;
            }
            Line[used] = '\0';
            take(Line);
            used = 0;
        }
    }
    close(fd);
    if (used > 0) {
        Line[used] = '\0';
        take(Line);
    }
    return got == 0;
}

char ProcPath[64];

void AppendNumber(char** end, long number) {
    char digits[24];
    int count = 0;
    do digits[count++] = static_cast<char>('0' + number % 10);
    while ((number /= 10) != 0);
    while (count > 0) *(*end)++ = digits[--count];
}

// "/proc/PID/NAME", or "/proc/PID/NAME/N" when `entry` is not negative.
const char* ProcFile(pid_t pid, const char* name, long entry = -1) {
    char* end = ProcPath;
    for (const char* from = "/proc/"; *from != '\0';) *end++ = *from++;
    AppendNumber(&end, pid);
    *end++ = '/';
    for (const char* from = name; *from != '\0';) *end++ = *from++;
    if (entry >= 0) {
        *end++ = '/';
        AppendNumber(&end, entry);
    }
    *end = '\0';
    return ProcPath;
}

// The tool and the processes above it, up to the first process.
constexpr int MaxCallers = 64;
pid_t Callers[MaxCallers];
int CallerCount;

void FindCallers() {
    CallerCount = 0;
    pid_t pid = getpid();
    while (pid > 0 && CallerCount < MaxCallers) {
        Callers[CallerCount++] = pid;
        pid_t parent = 0;
        ForEachLine(ProcFile(pid, "stat"), [&](const char* line) {
            // "PID (NAME) STATE PPID ...": the name may hold anything.
            const char* nameEnd = strrchr(line, ')');
            if (nameEnd != nullptr && nameEnd[1] == ' ' && nameEnd[2] != '\0')
                parent = static_cast<pid_t>(strtol(nameEnd + 3, nullptr, 10));
        });
        pid = parent;
    }
}

bool IsCaller(pid_t pid) {
    for (int at = 0; at < CallerCount; ++at)
        if (Callers[at] == pid) return true;
    return false;
}

// One line of /proc/locks or one "lock:" line of fdinfo, taken apart:
// "ID: [-> ]FAMILY MODE TYPE PID MAJOR:MINOR:INODE START END".
struct LockLine {
    const char* Family;  // FLOCK, POSIX, OFDLCK, LEASE, ...
    bool Write;
    pid_t Pid;
    unsigned long Major, Minor, Inode;
    unsigned long long Start;
    // The line from FAMILY on, which names the lock the same way in both files.
    const char* Text;
};

// false for a line that names no held lock (a waiter, "->", or another shape).
bool ParseLockLine(const char* line, LockLine* lock) {
    const char* text = strstr(line, ": ");
    if (text == nullptr || strncmp(text + 2, "->", 2) == 0) return false;
    text += 2;
    static char copy[sizeof Line];
    strcpy(copy, text);
    char* fields[7];
    int count = 0;
    char* rest = nullptr;
    for (char* field = strtok_r(copy, " \t", &rest); field != nullptr && count < 7; field = strtok_r(nullptr, " \t", &rest))
        fields[count++] = field;
    if (count < 7) return false;
    lock->Family = fields[0];
    lock->Write = strcmp(fields[2], "WRITE") == 0;
    lock->Pid = static_cast<pid_t>(strtol(fields[3], nullptr, 10));
    char* end;
    lock->Major = strtoul(fields[4], &end, 16);
    lock->Minor = *end == ':' ? strtoul(end + 1, &end, 16) : 0;
    lock->Inode = *end == ':' ? strtoul(end + 1, nullptr, 10) : ~0ul;
    lock->Start = strtoull(fields[5], nullptr, 10);
    lock->Text = text;
    return true;
}

// The locks on the file that conflict with the tool's use and that no
// caller took itself, by their text; more than fit count as another's.
constexpr int MaxOthers = 8;
char OthersLocks[MaxOthers][sizeof Line];
int OtherCount;
bool TooManyOthers;

void ForgetLock(int at) {
    --OtherCount;
    if (at != OtherCount) strcpy(OthersLocks[at], OthersLocks[OtherCount]);
}

// Takes out of OthersLocks those held through a descriptor of `pid`.
void ForgetLocksHeldThrough(pid_t pid) {
    int directory = open(ProcFile(pid, "fd"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return;
    alignas(dirent64) static char entries[1024];
    ssize_t got;
    while (OtherCount > 0 && (got = getdents64(directory, entries, sizeof entries)) > 0) {
        for (ssize_t at = 0; at < got && OtherCount > 0;) {
            const dirent64* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            ForEachLine(ProcFile(pid, "fdinfo", strtol(entry->d_name, nullptr, 10)), [](const char* line) {
                if (strncmp(line, "lock:", 5) != 0) return;
                const char* text = strstr(line, ": ");
                for (int other = 0; text != nullptr && other < OtherCount; ++other)
                    if (strcmp(OthersLocks[other], text + 2) == 0) {
                        ForgetLock(other);
                        break;
                    }
            });
        }
    }
    close(directory);
}

}  // namespace

bool LocksAreTheCallers(int fd, bool rewriting, LockFamilies refusedBy) {
    struct stat file;
    if (fstat(fd, &file) != 0) return false;
    FindCallers();
    OtherCount = 0;
    TooManyOthers = false;
    bool listed = ForEachLine("/proc/locks", [&](const char* line) {
        LockLine lock;
        if (!ParseLockLine(line, &lock)) return;
        if (lock.Major != major(file.st_dev) || lock.Minor != minor(file.st_dev) || lock.Inode != file.st_ino) return;
        bool flockFamily = strcmp(lock.Family, "FLOCK") == 0;
        bool recordFamily = strcmp(lock.Family, "POSIX") == 0 || strcmp(lock.Family, "OFDLCK") == 0;
        // Only the family whose probe was refused: the tool's own lock of
        // the other family is among these lines.
        if (!(flockFamily && refusedBy.Flock) && !(recordFamily && refusedBy.Record)) return;
        if (!lock.Write && !rewriting) return;
        if (recordFamily && lock.Start >= FirstSectorBytes) return;
        if (IsCaller(lock.Pid)) return;
        if (OtherCount == MaxOthers) TooManyOthers = true;
        else strcpy(OthersLocks[OtherCount++], lock.Text);
    });
    if (!listed || TooManyOthers) return false;
    for (int at = 0; at < CallerCount && OtherCount > 0; ++at) ForgetLocksHeldThrough(Callers[at]);
    return OtherCount == 0;
}
