#!/usr/bin/env bash
# The programs as built: no C++ run-time library, nothing on the heap, and
# kerfmill's system calls no more than its steps need.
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

# kerfmill's own system calls, from its first look at handles 0-4 on, with
# all of them open.
own_calls() {
  strace -o "$work/calls" "$bin/kerfmill" "$@" >"$work/out" 3</dev/null 4</dev/null || true
  sed -n '/^fcntl(0, F_GETFD/,$p' "$work/calls" | sed 's/(.*//' | tr '\n' ' '
}
opens() { grep -o 'openat' <<<"$1" | wc -l; }

# A complete run makes exactly the calls its steps need: handles 0-4 looked
# at, broken pipes and the file-size limit made errors, standard output's
# access and kind looked at, signals taken over (the break only when the
# parent does not ignore it), one open, look at its kind, shared locks, read
# and close of the boot image, one open, look, exclusive locks, read, seek,
# write, flush and close of the target (the flush before the close), the
# buffered progress text, the signals given back.
calls=$(own_calls "$work/boot.img" "$work/target.img")
echo "kerfmill calls: $calls"
expected="fcntl fcntl fcntl fcntl fcntl rt_sigaction rt_sigaction fcntl newfstatat rt_sigaction rt_sigaction rt_sigaction openat newfstatat flock fcntl read close openat newfstatat flock fcntl read lseek write fdatasync close write rt_sigaction rt_sigaction exit_group +++ exited with 0 +++ "
[ "$calls" = "$expected" ] || fail "expected: $expected"

# The usage text opens no file.
[ "$(opens "$(own_calls "$work/boot.img")")" = 0 ] || fail "usage opened a file"

# A short boot image ends the run right after its read (two system calls,
# the second finding the end of the file): no close, no target, only the
# exit sequence with the progress text, the signals given back as in a
# complete run and the 33 characters of the stop message one at a time.
head -c 511 /dev/zero > "$work/short.img"
calls=$(own_calls "$work/short.img" "$work/target.img")
echo "kerfmill calls with a short boot image: $calls"
start=${expected%%openat*}
given_back=${expected#*close write }
given_back=${given_back%%exit_group*}
message=$(printf 'write %.0s' {1..33})
expected_short="${start}openat newfstatat flock fcntl read read write ${given_back}${message}exit_group +++ exited with 100 +++ "
[ "$calls" = "$expected_short" ] || fail "expected: $expected_short"

# With standard output closed, handle 1 gets /dev/null and the first text
# stops the run with 6 before either image is opened.
status=0
strace -o "$work/calls" "$bin/kerfmill" "$work/boot.img" "$work/target.img" >&- 3</dev/null 4</dev/null || status=$?
[ "$status" = 6 ] || fail "closed standard output ended with $status"
! grep -q '^openat(.*\.img"' "$work/calls" || fail "an image was opened with standard output closed"
echo "footprint ok"
