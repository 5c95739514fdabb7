#!/usr/bin/env bash
# cachebench's machine (the timer tick, conventional memory, the
# coprocessor set-up) is linked by the programs that measure and by no
# other: kerfmill holds none of its symbols, read by their demangled names,
# and its static storage stays small (on Linux the stand-in for conventional
# memory alone is 640 KB).
#
# Usage: benchmark_machine_link_test.sh NM OBJDUMP CACHEBENCH KERFMILL [CACHEBENCH KERFMILL]...
# with a pair of programs for each build (Linux, and DOS's ELF images).
set -euo pipefail
source "$(dirname "$0")/../support/script_helpers.sh"

nm_program=$1 objdump_program=$2
shift 2

# Names that belong to the benchmark machine on some platform.
machine_symbols=("SetUpBenchmarkMachine()" "HasNumericCoprocessor()" "ConventionalMemory" "BiosTickWord"
                 "(anonymous namespace)::CoprocessorPresent")
# Static storage kerfmill needs: two sectors, the console's buffer and, on
# Linux, the platform layer's path buffers; well under 640 KB.
max_kerfmill_bss=32768

defined_symbols() {
    "$nm_program" -C --defined-only "$1" | sed -E 's/^[0-9a-fA-F]* *[A-Za-z] //' | sort -u
}

bss_bytes() {
    local size
    size=$("$objdump_program" -h "$1" | awk '$2 == ".bss" { print $3 }')
    echo $((16#${size:-0}))
}

while [ $# -ge 2 ]; do
    cachebench=$1 kerfmill=$2
    shift 2
    cachebench_symbols=$(defined_symbols "$cachebench")
    kerfmill_symbols=$(defined_symbols "$kerfmill")
    grep -qxF "SetUpBenchmarkMachine()" <<<"$cachebench_symbols" ||
        fail "$cachebench has no SetUpBenchmarkMachine(): the symbols cannot be read"
    for symbol in "${machine_symbols[@]}"; do
        grep -qxF "$symbol" <<<"$kerfmill_symbols" && fail_later "$kerfmill holds the benchmark machine's $symbol"
    done
    bss=$(bss_bytes "$kerfmill")
    [ "$bss" -le "$max_kerfmill_bss" ] ||
        fail_later "$kerfmill has $bss bytes of static storage, more than $max_kerfmill_bss"
done
exit "$failed"
