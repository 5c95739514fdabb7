#!/usr/bin/env bash
# cachebench alone on one processor, and beside busy loops on that same
# processor, run after run in turn so that a change in the rest of the
# machine falls on both. Prints for each block size the median rate of
# each and their ratio busy/quiet, and the step from 32 KB to 64 KB in
# both. The Linux tick counts the program's own processor time, so the
# loops should lengthen the runs, not change their figures.
#
#   bench/busy_bench.sh [cachebench] [runs] [busy loops] [processor]
#
# Defaults: build/release/bin/cachebench, 9 runs of each, 4 loops, the
# last processor this shell may use.
set -euo pipefail
program=${1:-build/release/bin/cachebench}
runs=${2:-9}
loops=${3:-4}
cpu=${4:-$(taskset -cp $$ | sed 's/.*[,: -]//')}

work=$(mktemp -d)
busy=()
stop_loops() {
    for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
    busy=()
}
trap 'stop_loops; rm -rf "$work"' EXIT
calc() { awk "BEGIN { print $1 }"; }

# One run pinned to the processor: "size rate" lines appended to $1, its
# wall time in seconds appended to $1.wall.
run_once() {
    local start end
    start=$(date +%s.%N)
    taskset -c "$cpu" "$program" >"$work/out"
    end=$(date +%s.%N)
    tr -d '\r' <"$work/out" | sed -n 's|^ *\([0-9]*\) KB : *\([0-9]*\) KB/s$|\1 \2|p' >>"$1"
    calc "$end - $start" >>"$1.wall"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((run = 1; run <= runs; run++)); do
    run_once "$work/quiet"
    for ((loop = 0; loop < loops; loop++)); do
        taskset -c "$cpu" bash -c 'while :; do :; done' &
        busy+=($!)
    done
    run_once "$work/busy"
    stop_loops
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "processor $cpu, $runs runs each, $loops busy loops beside the busy runs"
echo

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
rate() { awk -v size="$2" '$1 == size { print $2 }' "$work/$1" | median; }

printf '%7s  %17s  %17s  %10s\n' "size KB" "quiet median KB/s" "busy median KB/s" "busy/quiet"
awk '{ print $1 }' "$work/quiet" | sort -nu | while read -r size; do
    quiet=$(rate quiet "$size")
    loaded=$(rate busy "$size")
    printf '%7s  %17s  %17s  %10.3f\n' "$size" "$quiet" "$loaded" "$(calc "$loaded / $quiet")"
done
quiet_step=$(calc "$(rate quiet 32) / $(rate quiet 64)")
busy_step=$(calc "$(rate busy 32) / $(rate busy 64)")
printf '32 KB / 64 KB: quiet %.3f, busy %.3f (busy/quiet %.3f)\n' "$quiet_step" "$busy_step" \
    "$(calc "$busy_step / $quiet_step")"
printf 'wall time of a run (median): quiet %.2f s, busy %.2f s\n' "$(median <"$work/quiet.wall")" \
    "$(median <"$work/busy.wall")"
