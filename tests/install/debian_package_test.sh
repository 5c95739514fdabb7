#!/usr/bin/env bash
# cpack -G DEB makes one .deb that holds the programs, the gzipped manual
# pages, the DOS programs (when built), README, the example boot sector, the
# copyright file and changelog.gz, owned by root with modes 0755 and 0644
# whatever the umask (the ar members that hold them 0644 too); and lintian
# reports no error on it. Its warnings and notes are printed for the record.
#
# Usage: debian_package_test.sh BUILD_DIR SOURCE_DIR WORK_DIR EXPECT_DOS(0|1)
set -euo pipefail
build_dir=$(realpath "$1")
source_dir=$(realpath "$2")
work=$3
expect_dos=$4

source "$(dirname "$0")/../support/script_helpers.sh"
skip_without dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev lintian:lintian file:file

enter_fresh_folder "$work"
# A umask that would take every mode for other users away.
umask 077
cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work" >cpack.log 2>&1 || { cat cpack.log >&2; fail "cpack"; }
debs=(*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made ${debs[*]}, not one .deb"
deb=${debs[0]}
[ "$deb" = "bootbench_1.0.0_$(dpkg --print-architecture).deb" ] || fail "the package is named $deb"

# The ar members too: dpkg-deb writes them 0644, whatever the umask.
members=$(ar tv "$deb" | awk '{ print $1, $2 }' | sort -u)
[ "$members" = "rw-r--r-- 0/0" ] || fail "the package's ar members have modes and owners $members"

# Contents: mode, owner and path of every entry.
expected="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/cachebench
-rwxr-xr-x root/root ./usr/bin/kerfmill
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/bootbench/
-rw-r--r-- root/root ./usr/share/doc/bootbench/README.md
drwxr-xr-x root/root ./usr/share/doc/bootbench/docs/
-rw-r--r-- root/root ./usr/share/doc/bootbench/docs/dos.md
-rw-r--r-- root/root ./usr/share/doc/bootbench/docs/linux.md
-rw-r--r-- root/root ./usr/share/doc/bootbench/docs/measuring.md
-rw-r--r-- root/root ./usr/share/doc/bootbench/docs/testing.md
drwxr-xr-x root/root ./usr/share/doc/bootbench/examples/
-rw-r--r-- root/root ./usr/share/doc/bootbench/examples/hello-boot.asm
-rw-r--r-- root/root ./usr/share/doc/bootbench/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/bootbench/copyright
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/cachebench.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/kerfmill.1.gz"
if [ "$expect_dos" = 1 ]; then
    expected+="
drwxr-xr-x root/root ./usr/share/bootbench/
drwxr-xr-x root/root ./usr/share/bootbench/dos/
-rw-r--r-- root/root ./usr/share/bootbench/dos/CACHEBEN.EXE
-rw-r--r-- root/root ./usr/share/bootbench/dos/KERFMILL.EXE"
fi
actual=$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' | LC_ALL=C sort -k3)
expected=$(LC_ALL=C sort -k3 <<<"$expected")
[ "$actual" = "$expected" ] || {
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    fail "the package's contents differ from the expected ones (< expected, > packaged)"
}

# The manual pages are the pages as written, gzipped without a name or time.
dpkg-deb -x "$deb" root
for page in cachebench kerfmill; do
    gz=root/usr/share/man/man1/$page.1.gz
    gzip -dc "$gz" | cmp - "$source_dir/man/$page.1" || fail "$page.1.gz is not man/$page.1"
    # Header bytes 3 (flags: no FNAME) and 4-7 (no time stamp) are zero.
    [ "$(od -A n -t x1 -j 3 -N 5 "$gz" | tr -d ' ')" = 0000000000 ] || fail "$page.1.gz keeps a name or a time stamp"
done
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
    root/usr/share/doc/bootbench/copyright || fail "the copyright file is not in the machine-readable format"
dpkg-deb -f "$deb" Package Version Section Priority Maintainer Depends >control.txt
grep -q '^Depends: .*libc6' control.txt || fail "no dependency on libc6 (dpkg-shlibdeps did not run?)"

# lintian refuses nothing as long as the package has no error (E:).
status=0
lintian --display-level '>=pedantic' "$deb" >lintian.txt 2>&1 || status=$?
cat lintian.txt
if grep -q '^E: ' lintian.txt || [ "$status" -ne 0 ]; then
    fail "lintian reports errors (status $status)"
fi
echo PASS
