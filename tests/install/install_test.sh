#!/usr/bin/env bash
# cmake --install into an empty prefix installs exactly the programs, the
# manual pages, the DOS programs (when they were built), README, CHANGELOG.md,
# LICENSE, the docs and the example boot sector, with modes 0755 for programs
# and folders and 0644 for the rest, and nothing of the tests. The installed
# programs run, and the README's uninstall command takes it all away again but
# the shared folders (bin, share/man/man1).
#
# cmake --install rewrites its build folder's install_manifest.txt, which the
# uninstall command reads: so the test installs from a build folder of its
# own, a build of the same source without the tests, and checks at its end
# that the manifest of the build under test is as it found it.
#
# Usage: install_test.sh SOURCE_DIR BUILD_DIR WORK_DIR EXPECT_DOS(0|1)
set -euo pipefail
source_dir=$(realpath "$1")
build_dir=$(realpath "$2")
work=$3
expect_dos=$4

source "$(dirname "$0")/../support/script_helpers.sh"
source "$(dirname "$0")/installed_files.sh"

manifest_before=$(manifest_state "$build_dir")

enter_fresh_folder "$work"
prefix=$work/prefix
dos_option=()
[ "$expect_dos" = 1 ] || dos_option=(-DBUILD_DOS_PROGRAMS=OFF)
generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$build_dir/CMakeCache.txt")
cmake -S "$source_dir" -B build -G "$generator" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "${dos_option[@]}" \
    >configure.log 2>&1 || { cat configure.log >&2; fail "the test's own configure failed"; }
cmake --build build >build.log 2>&1 || { cat build.log >&2; fail "the test's own build failed"; }

# As the README says.
cmake --install build --prefix "$prefix" >install.log

expected=$(installed_files "$expect_dos"; echo "f share/doc/bootbench/LICENSE
f share/man/man1/cachebench.1
f share/man/man1/kerfmill.1")
expected=$(sed 's/^[dx] /755 /; s/^f /644 /' <<<"$expected" | LC_ALL=C sort -k2)
actual=$(cd "$prefix" && find . -mindepth 1 -printf '%m %P\n' | LC_ALL=C sort -k2)
if [ "$actual" != "$expected" ]; then
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    fail "the installed tree differs from the expected one (< expected, > installed)"
fi

if [ "$expect_dos" = 1 ]; then
    # The same bytes as the build under test made: the DOS build takes none
    # of the host build's flags.
    cmp "$build_dir/bin/dos/CACHEBEN.EXE" "$prefix/share/bootbench/dos/CACHEBEN.EXE" || fail "CACHEBEN.EXE differs"
    cmp "$build_dir/bin/dos/KERFMILL.EXE" "$prefix/share/bootbench/dos/KERFMILL.EXE" || fail "KERFMILL.EXE differs"
fi

# The installed kerfmill answers with its usage text and status 1.
status=0
usage=$("$prefix/bin/kerfmill") || status=$?
[ "$status" -eq 1 ] && [ "$usage" = "Usage: kerfmill boot.img bootsec.img" ] ||
    fail "the installed kerfmill printed '$usage' with status $status"
# And the installed cachebench runs to its end.
"$prefix/bin/cachebench" >report.txt
[ "$(grep -c ' KB/s' report.txt)" -eq 9 ] || fail "the installed cachebench's report: $(cat report.txt)"

# The README's uninstall command leaves the folders that others share.
cmake -P build/uninstall.cmake >uninstall.log || { cat uninstall.log >&2; fail "uninstall.cmake failed"; }
left=$(cd "$prefix" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')
[ "$left" = "bin share share/doc share/man share/man/man1 " ] || fail "after uninstalling, the prefix holds: $left"

[ "$(manifest_state "$build_dir")" = "$manifest_before" ] || fail "$build_dir/install_manifest.txt changed"
echo PASS
