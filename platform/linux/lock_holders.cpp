// Whose locks keep the tool out of a file. A lock lets the tool in only
// when /proc shows that a caller (the tool, the process that started it, or
// one further up) holds it now: a POSIX record lock by its owner, which is a
// caller; a flock or an open file description lock through a descriptor
// that a caller has open, each open file description counted once however
// many descriptors share it. /proc/locks lists every lock with the file's
// MAJOR:MINOR:INODE; the "lock:" lines of /proc/PID/fdinfo/FD list the locks
// held through that descriptor. A flock's or an OFD lock's process number
// says only who took it (a helper that has ended, a parent that handed the
// descriptor on), so it counts for nothing. Everything that /proc does not
// show is another program's: a lock no caller holds, a refusal with no line
// to explain it, a /proc that does not show the tool in its own numbering.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "linux_internal.h"

namespace {

char ReadBuffer[1024];
char Line[256];

// Set when an open of the check failed for want of a descriptor: the check
// could not run, which is no one's lock.
bool OutOfDescriptors;

int OpenForCheck(const char* path, int flags) {
    int fd;
    do fd = open(path, flags | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE)) OutOfDescriptors = true;
    return fd;
}

// Calls `take` with each line of the file (without its line end; a line
// longer than the buffer is cut); false when the file cannot be read whole.
template <class Take>
bool ForEachLine(const char* path, Take take) {
    int fd = OpenForCheck(path, O_RDONLY);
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

// "/proc/PID/NAME" ("/proc/self/NAME" for pid 0), or "/proc/PID/NAME/N"
// when `entry` is not negative.
const char* ProcFile(pid_t pid, const char* name, long entry = -1) {
    char* end = ProcPath;
    for (const char* from = "/proc/"; *from != '\0';) *end++ = *from++;
    if (pid == 0)
        for (const char* from = "self"; *from != '\0';) *end++ = *from++;
    else
        AppendDecimal(&end, pid);
    *end++ = '/';
    for (const char* from = name; *from != '\0';) *end++ = *from++;
    if (entry >= 0) {
        *end++ = '/';
        AppendDecimal(&end, entry);
    }
    *end = '\0';
    return ProcPath;
}

// A process as its status file shows it. The name line is escaped there,
// so no name can pass for another field.
struct ProcessStatus {
    pid_t Pid = 0;
    pid_t Parent = 0;
    int Numbers = 0;  // on the NSpid line: 1 when /proc numbers it as it numbers itself
};

bool ReadStatus(pid_t pid, ProcessStatus* status) {
    *status = ProcessStatus{};
    bool read = ForEachLine(ProcFile(pid, "status"), [&](const char* line) {
        if (strncmp(line, "Pid:", 4) == 0) status->Pid = static_cast<pid_t>(strtol(line + 4, nullptr, 10));
        if (strncmp(line, "PPid:", 5) == 0) status->Parent = static_cast<pid_t>(strtol(line + 5, nullptr, 10));
        if (strncmp(line, "NSpid:", 6) != 0) return;
        for (const char* at = line + 6; *at != '\0'; ++at)
            if ((at[-1] == '\t' || at[-1] == ' ') && at[0] >= '0' && at[0] <= '9') ++status->Numbers;
    });
    return read && status->Pid > 0;
}

// The tool and the processes above it, in /proc's numbering, from
// /proc/self up to the first process.
constexpr int MaxCallers = 64;
pid_t Callers[MaxCallers];
int CallerCount;

// false when /proc does not show the tool, or shows it from another PID
// namespace, whose numbers are not the ones kcmp takes.
bool FindCallers() {
    CallerCount = 0;
    ProcessStatus status;
    if (!ReadStatus(0, &status) || status.Numbers != 1) return false;
    Callers[CallerCount++] = status.Pid;
    for (pid_t pid = status.Parent; pid > 0 && CallerCount < MaxCallers; pid = status.Parent) {
        if (!ReadStatus(pid, &status)) break;
        Callers[CallerCount++] = pid;
    }
    return true;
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
    for (char* field = strtok_r(copy, " \t", &rest); field != nullptr && count < 7;
         field = strtok_r(nullptr, " \t", &rest))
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

// The conflicting flock and OFD locks, by their text, each until a caller's
// open file description is shown to hold it; more than fit are another's.
constexpr int MaxHeldThrough = 8;
char HeldThrough[MaxHeldThrough][sizeof Line];
bool Shown[MaxHeldThrough];
int HeldThroughCount;

// An open file description, as a process and one of its descriptors.
struct Description {
    pid_t Pid;
    int Fd;
};
constexpr int MaxCounted = 16;
Description Counted[MaxCounted];
int CountedCount;

// Whether `d` is none of the descriptions counted so far. kcmp tells two
// descriptions apart; a comparison that fails (no permission, no kcmp)
// counts as the same description, so no lock is counted twice.
bool NewDescription(Description d) {
    if (CountedCount == MaxCounted) return false;
    for (int at = 0; at < CountedCount; ++at) {
        long order = syscall(SYS_kcmp, d.Pid, Counted[at].Pid, KCMP_FILE, d.Fd, Counted[at].Fd);
        if (order < 1 || order > 3) return false;
    }
    return true;
}

// The locks of HeldThrough that one descriptor shows, not yet shown by
// another description.
int Claims[MaxHeldThrough];
int ClaimCount;

bool Claimed(int lock) {
    for (int at = 0; at < ClaimCount; ++at)
        if (Claims[at] == lock) return true;
    return false;
}

void ClaimLockLine(const char* line) {
    if (strncmp(line, "lock:", 5) != 0) return;
    const char* text = strstr(line, ": ");
    for (int lock = 0; text != nullptr && lock < HeldThroughCount; ++lock)
        if (!Shown[lock] && !Claimed(lock) && strcmp(HeldThrough[lock], text + 2) == 0) {
            Claims[ClaimCount++] = lock;
            return;
        }
}

// Marks as shown the locks held through the descriptor `fd` of `pid`, when
// its description is one not counted yet.
void ShowLocksHeldThrough(pid_t pid, int fd) {
    ClaimCount = 0;
    ForEachLine(ProcFile(pid, "fdinfo", fd), ClaimLockLine);
    if (ClaimCount == 0 || !NewDescription(Description{pid, fd})) return;
    Counted[CountedCount++] = Description{pid, fd};
    for (int at = 0; at < ClaimCount; ++at) Shown[Claims[at]] = true;
}

void ShowLocksHeldByDescriptorsOf(pid_t pid) {
    int directory = OpenForCheck(ProcFile(pid, "fd"), O_RDONLY | O_DIRECTORY);
    if (directory < 0) return;
    alignas(dirent64) static char entries[1024];
    ssize_t got;
    while ((got = getdents64(directory, entries, sizeof entries)) > 0) {
        for (ssize_t at = 0; at < got;) {
            const dirent64* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9')
                ShowLocksHeldThrough(pid, static_cast<int>(strtol(entry->d_name, nullptr, 10)));
        }
    }
    close(directory);
}

bool AllShown() {
    for (int at = 0; at < HeldThroughCount; ++at)
        if (!Shown[at]) return false;
    return true;
}

// What /proc/locks says about the locks on the file that conflict with the
// tool's use, in the families whose probe was refused.
struct Conflicts {
    bool Listed;         // /proc/locks was read whole
    bool FlockLine;      // a conflicting flock is listed
    bool RecordLine;     // a conflicting record or OFD lock is listed
    bool AnothersOwner;  // a POSIX lock whose owner is no caller
    bool TooMany;        // more flock and OFD locks than HeldThrough holds
};

Conflicts ReadConflicts(const struct stat& file, bool rewriting, LockFamilies refusedBy) {
    Conflicts found{};
    HeldThroughCount = 0;
    found.Listed = ForEachLine("/proc/locks", [&](const char* line) {
        LockLine lock;
        if (!ParseLockLine(line, &lock)) return;
        if (lock.Major != major(file.st_dev) || lock.Minor != minor(file.st_dev) || lock.Inode != file.st_ino) return;
        bool flock = strcmp(lock.Family, "FLOCK") == 0;
        bool posix = strcmp(lock.Family, "POSIX") == 0;
        bool record = posix || strcmp(lock.Family, "OFDLCK") == 0;
        // Only the family whose probe was refused: the tool's own lock of
        // the other family is among these lines.
        if (!(flock && refusedBy.Flock) && !(record && refusedBy.Record)) return;
        if (!lock.Write && !rewriting) return;
        if (record && lock.Start >= FirstSectorBytes) return;
        (flock ? found.FlockLine : found.RecordLine) = true;
        if (posix) {
            if (!IsCaller(lock.Pid)) found.AnothersOwner = true;
        } else if (HeldThroughCount == MaxHeldThrough) {
            found.TooMany = true;
        } else {
            Shown[HeldThroughCount] = false;
            strcpy(HeldThrough[HeldThroughCount++], lock.Text);
        }
    });
    return found;
}

LockOwner JudgeLocks(int fd, bool rewriting, LockFamilies refusedBy) {
    struct stat file;
    if (fstat(fd, &file) != 0 || !FindCallers()) return LockOwner::Another;
    Conflicts found = ReadConflicts(file, rewriting, refusedBy);
    if (!found.Listed || found.AnothersOwner || found.TooMany) return LockOwner::Another;
    // A refusal that no listed lock explains is another's lock that /proc
    // does not show.
    if ((refusedBy.Flock && !found.FlockLine) || (refusedBy.Record && !found.RecordLine)) return LockOwner::Another;
    CountedCount = 0;
    for (int at = 0; at < CallerCount && !AllShown(); ++at) ShowLocksHeldByDescriptorsOf(Callers[at]);
    return AllShown() ? LockOwner::Callers : LockOwner::Another;
}

}  // namespace

LockOwner OwnerOfLocks(int fd, bool rewriting, LockFamilies refusedBy) {
    OutOfDescriptors = false;
    LockOwner owner = JudgeLocks(fd, rewriting, refusedBy);
    if (owner == LockOwner::Another && OutOfDescriptors) return LockOwner::Unknown;
    return owner;
}
