#!/usr/bin/env bash
# cmake --install into an empty prefix installs exactly the programs, the
# manual pages, the DOS programs (when they were built), README, LICENSE and
# the example boot sector, with modes 0755 for programs and folders and 0644
# for the rest, and nothing of the tests. The installed programs run.
#
# Usage: install_test.sh BUILD_DIR WORK_DIR EXPECT_DOS(0|1)
set -euo pipefail
build_dir=$1
work=$2
expect_dos=$3

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log"

expected="755 bin
755 bin/cachebench
755 bin/kerfmill
755 share
755 share/doc
755 share/doc/bootbench
644 share/doc/bootbench/LICENSE
644 share/doc/bootbench/README.md
755 share/doc/bootbench/docs
644 share/doc/bootbench/docs/dos.md
644 share/doc/bootbench/docs/linux.md
644 share/doc/bootbench/docs/measuring.md
644 share/doc/bootbench/docs/testing.md
755 share/doc/bootbench/examples
644 share/doc/bootbench/examples/hello-boot.asm
755 share/man
755 share/man/man1
644 share/man/man1/cachebench.1
644 share/man/man1/kerfmill.1"
if [ "$expect_dos" = 1 ]; then
    expected+="
755 share/bootbench
755 share/bootbench/dos
644 share/bootbench/dos/CACHEBEN.EXE
644 share/bootbench/dos/KERFMILL.EXE"
fi

actual=$(cd "$prefix" && find . -mindepth 1 -printf '%m %P\n' | LC_ALL=C sort -k2)
expected=$(LC_ALL=C sort -k2 <<<"$expected")
if [ "$actual" != "$expected" ]; then
    echo "FAIL: the installed tree differs from the expected one (< expected, > installed):" >&2
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    exit 1
fi

if [ "$expect_dos" = 1 ]; then
    cmp "$build_dir/bin/dos/CACHEBEN.EXE" "$prefix/share/bootbench/dos/CACHEBEN.EXE"
    cmp "$build_dir/bin/dos/KERFMILL.EXE" "$prefix/share/bootbench/dos/KERFMILL.EXE"
fi

# The installed kerfmill answers with its usage text and status 1.
status=0
usage=$("$prefix/bin/kerfmill") || status=$?
[ "$status" -eq 1 ] && [ "$usage" = "Usage: kerfmill boot.img bootsec.img" ] || {
    echo "FAIL: the installed kerfmill printed '$usage' with status $status" >&2
    exit 1
}
# And the installed cachebench runs to its end.
"$prefix/bin/cachebench" >"$work/report.txt"
[ "$(grep -c ' KB/s' "$work/report.txt")" -eq 9 ] || { echo "FAIL: the installed cachebench's report:" >&2; cat "$work/report.txt" >&2; exit 1; }
echo PASS
