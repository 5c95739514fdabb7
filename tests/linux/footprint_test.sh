#!/usr/bin/env bash
# The programs as built: no C++ run-time library, nothing on the heap, and
# kerfmill's use of its files as the steps need it, whatever system calls
# the C library makes around them.
set -euo pipefail
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/../support/script_helpers.sh"

for tool in cachebench kerfmill; do
    if readelf -d "$bin/$tool" | grep -q 'libstdc++'; then fail "$tool needs libstdc++"; fi
done

heap_usage() { valgrind "$@" 2>&1 >/dev/null | grep 'total heap usage' || true; }

head -c 512 /dev/zero > "$work/boot.img"
head -c 1024 /dev/zero > "$work/target.img"
for run in "$bin/cachebench" "$bin/kerfmill $work/boot.img $work/target.img"; do
    usage=$(heap_usage $run)
    echo "$run: $usage"
    [[ $usage == *"total heap usage: 0 allocs, 0 frees, 0 bytes allocated"* ]] || fail "$run allocates"
done

# kerfmill's calls on its files, one line each, with handles 0-4 open.
file_calls() {
    strace -o "$work/calls" -e trace=openat,read,lseek,write,fdatasync,close,flock,fcntl \
        "$bin/kerfmill" "$@" >"$work/out" 3</dev/null 4</dev/null || true
}
# The calls on the descriptor that the open of image $1 returned, from that
# open to its close, each cut to its name and first arguments. The path is
# first held (O_PATH) and looked at; the file is then opened through the
# held descriptor's /proc link, or by its path again.
calls_on() {
    awk -v path="$1" '
        !held && index($0, "openat(AT_FDCWD, \"" path "\"") == 1 && /O_PATH/ { held = $NF; next }
        held && !fd && (index($0, "openat(AT_FDCWD, \"/proc/self/fd/" held "\"") == 1 ||
                        index($0, "openat(AT_FDCWD, \"" path "\"") == 1) { fd = $NF; next }
        fd && (index($0, "(" fd ",") || index($0, "(" fd ")")) {
            name = $0; sub(/\(.*/, "", name)
            args = $0; sub(/^[^(]*\([0-9]+(, )?/, "", args); sub(/[,)].*/, "", args)
            if (name ~ /^(read|write)$/) args = ""
            print name (args == "" ? "" : " " args)
            if (name == "close") exit
        }' "$work/calls"
}

file_calls "$work/boot.img" "$work/target.img"
boot=$(calls_on "$work/boot.img" | tr '\n' ';')
target=$(calls_on "$work/target.img" | tr '\n' ';')
echo "boot image: $boot"
echo "target: $target"

# Each image is locked from its open: a shared lock on the boot image, an
# exclusive one on the target, in both lock families; no lock is given up
# before the close, which gives them up with the descriptor.
[[ $boot == *"flock LOCK_SH|LOCK_NB;"* && $boot == *"fcntl F_OFD_SETLK;"* ]] || fail "boot image not locked"
[[ $target == *"flock LOCK_EX|LOCK_NB;"* && $target == *"fcntl F_OFD_SETLK;"* ]] || fail "target not locked"
! grep -qE 'LOCK_UN|F_UNLCK' "$work/calls" || fail "a lock was given up before the close"
# The target is read, positioned at 0, written, flushed and closed, in that
# order; the boot image is only read, never flushed.
order=$(grep -oE '(read|lseek 0|write|fdatasync|close)(;|$)' <<<"${target//;/$'\n'}" | tr -d ';' | uniq | tr '\n' ' ')
[ "$order" = "read lseek 0 write fdatasync close " ] || fail "target calls in the order: $order"
[[ $boot != *write* && $boot != *fdatasync* && $boot != *lseek* ]] || fail "boot image touched: $boot"

# The usage text opens no file.
file_calls "$work/boot.img"
! grep -q '^openat(.*\.img"' "$work/calls" || fail "usage opened a file"

# A short boot image ends the run after its read: the target is never opened.
head -c 511 /dev/zero > "$work/short.img"
file_calls "$work/short.img" "$work/target.img"
! grep -q "^openat(AT_FDCWD, \"$work/target.img\"" "$work/calls" || fail "target opened after a short boot image"

# With standard output closed, handle 1 gets /dev/null and the first text
# stops the run with 6 before either image is opened.
status=0
strace -o "$work/calls" "$bin/kerfmill" "$work/boot.img" "$work/target.img" >&- 3</dev/null 4</dev/null || status=$?
[ "$status" = 6 ] || fail "closed standard output ended with $status"
! grep -q '^openat(.*\.img"' "$work/calls" || fail "an image was opened with standard output closed"
echo "footprint ok"
