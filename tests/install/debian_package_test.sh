#!/usr/bin/env bash
# cpack -G DEB makes one .deb, named for the project's version, that holds
# the programs, the gzipped manual pages, the DOS programs (when built),
# README, CHANGELOG.md, the docs, the example boot sector, the copyright file
# and changelog.gz, owned by root with modes 0755 and 0644 whatever the umask
# (the ar members that hold them 0644 too); and lintian reports no error on
# it. Its warnings and notes are printed for the record. Also:
#  - the Debian changelog has an entry for each release of CHANGELOG.md, with
#    the same version and date, newest first, the first for the release of
#    project(); a build after it (VERSION is not RELEASE) has one more entry
#    on top, for VERSION;
#  - the manual pages' footer names the package and version, under mandoc
#    and groff alike;
#  - the package's description and cachebench(1) name the DOS programs only
#    when the package holds them: when this build has them, a build of its
#    own with -DBUILD_DOS_PROGRAMS=OFF is packaged and checked as well;
#  - cpack, which installs the build into a folder of its own, leaves the
#    build folder's install_manifest.txt as it was.
#
# Usage: debian_package_test.sh BUILD_DIR SOURCE_DIR WORK_DIR EXPECT_DOS(0|1) VERSION RELEASE FORTIFIED(0|1)
# FORTIFIED: the build uses the C library's checked calls (an optimised
# build without the sanitizers).
set -euo pipefail
build_dir=$(realpath "$1")
source_dir=$(realpath "$2")
work=$3
expect_dos=$4
version=$5
release=$6
fortified=$7

source "$(dirname "$0")/../support/script_helpers.sh"
source "$(dirname "$0")/installed_files.sh"
skip_without dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev lintian:lintian file:file mandoc:mandoc groff:groff

enter_fresh_folder "$work"
work=$(pwd)
# A umask that would take every mode for other users away.
umask 077

# make_package BUILD_DIR FOLDER [COMMAND...]: the .deb of that build, made
# in FOLDER by cpack (run under COMMAND when given); prints its path (a
# failure ends the test through the caller's set -e).
make_package() {
    local build=$1 folder=$2
    shift 2
    mkdir -p "$folder"
    "$@" cpack -G DEB --config "$build/CPackConfig.cmake" -B "$folder" >"$folder/cpack.log" 2>&1 ||
        { cat "$folder/cpack.log" >&2; fail "cpack in $build"; }
    set -- "$build" "$folder"
    local debs=("$2"/*.deb)
    [ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made ${debs[*]}, not one .deb"
    [ "${debs[0]}" = "$2/bootbench_${version}_$(dpkg --print-architecture).deb" ] || fail "the package is ${debs[0]}"
    echo "${debs[0]}"
}

# check_package DEB EXPECT_DOS MAN_DIR: its members, contents, manual pages
# (those of MAN_DIR, gzipped), description and changelogs. Unpacks it into
# the folder root/ beside it.
check_package() {
    local deb=$1 dos=$2 man_dir=$3 root
    root=$(dirname "$deb")/root

    # The ar members too: dpkg-deb writes them 0644, whatever the umask.
    local members
    members=$(ar tv "$deb" | awk '{ print $1, $2 }' | sort -u)
    [ "$members" = "rw-r--r-- 0/0" ] || fail "$deb's ar members have modes and owners $members"

    # Contents: mode, owner and path of every entry.
    local expected actual
    expected=$({ echo d; installed_files "$dos"; echo "f share/doc/bootbench/changelog.gz
f share/doc/bootbench/copyright
f share/man/man1/cachebench.1.gz
f share/man/man1/kerfmill.1.gz"; } | awk '
        { path = "./usr" ($2 == "" ? "" : "/" $2) }
        $1 == "d" { print "drwxr-xr-x root/root " path "/" }
        $1 == "x" { print "-rwxr-xr-x root/root " path }
        $1 == "f" { print "-rw-r--r-- root/root " path }' | LC_ALL=C sort -k3)
    actual=$(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' | LC_ALL=C sort -k3)
    [ "$actual" = "$expected" ] || {
        diff <(echo "$expected") <(echo "$actual") >&2 || true
        fail "$deb's contents differ from the expected ones (< expected, > packaged)"
    }

    dpkg-deb -x "$deb" "$root"
    local doc=$root/usr/share/doc/bootbench page gz footer render
    for page in cachebench kerfmill; do
        gz=$root/usr/share/man/man1/$page.1.gz
        gzip -dc "$gz" | cmp - "$man_dir/$page.1" || fail "$page.1.gz is not $man_dir/$page.1"
        # Header bytes 3 (flags: no FNAME) and 4-7 (no time stamp) are zero.
        [ "$(od -A n -t x1 -j 3 -N 5 "$gz" | tr -d ' ')" = 0000000000 ] || fail "$page.1.gz keeps a name or a time stamp"
        for render in "mandoc -Tascii" "groff -mandoc -Tascii"; do
            footer=$(gzip -dc "$gz" | $render | col -bx | sed '/^ *$/d' | tail -n 1)
            [[ $footer == "bootbench $version "*" bootbench $version" ]] || fail "$render $page.1: the footer is '$footer'"
        done
    done
    cmp "$source_dir/CHANGELOG.md" "$doc/CHANGELOG.md" || fail "CHANGELOG.md is not the source's"
    grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' "$doc/copyright" ||
        fail "the copyright file is not in the machine-readable format"

    # Each release once, in both changelogs: "VERSION YYYY-MM-DD".
    local releases debian_releases
    releases=$(sed -n 's/^## \([^ ]*\) (\([0-9-]*\))$/\1 \2/p' "$source_dir/CHANGELOG.md")
    debian_releases=$(gzip -dc "$doc/changelog.gz" | awk '
        /^bootbench \(/ { v = $2; gsub(/[()]/, "", v) }
        /^ -- / { sub(/.*>  /, ""); cmd = "date -u -d \"" $0 "\" +%F"; cmd | getline day; close(cmd); print v, day }')
    [ "$(head -n 1 <<<"$releases" | cut -d' ' -f1)" = "$release" ] ||
        fail "CHANGELOG.md's newest release is not $release: $(head -n 1 <<<"$releases")"
    if [ "$version" != "$release" ]; then
        [[ $version == "$release+"* ]] || fail "the version $version does not name itself after $release"
        [ "$(head -n 1 <<<"$debian_releases" | cut -d' ' -f1)" = "$version" ] ||
            fail "the Debian changelog's newest entry is not $version: $(head -n 1 <<<"$debian_releases")"
        debian_releases=$(tail -n +2 <<<"$debian_releases")
    fi
    [ "$releases" = "$debian_releases" ] ||
        fail "the Debian changelog's releases ($(echo $debian_releases)) are not CHANGELOG.md's ($(echo $releases))"

    # Only what the package holds: the DOS programs named where it has them.
    local description names
    description=$(dpkg-deb -f "$deb" Description)
    names=0
    ! grep -q 'CACHEBEN\.EXE' <<<"$description" || names=1
    [ "$names" = "$dos" ] || fail "the description names the DOS programs: $names, holds them: $dos"$'\n'"$description"
    names=0
    ! gzip -dc "$root/usr/share/man/man1/cachebench.1.gz" | grep -q 'CACHEBEN\.EXE' || names=1
    [ "$names" = "$dos" ] || fail "cachebench.1 names CACHEBEN.EXE: $names, the package holds it: $dos"
}

# The generator of the build under test, for the build of the test's own.
generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$build_dir/CMakeCache.txt")

# Every file that cpack and what it starts create, write, rename, remove or
# change the mode of lies in the build folder or in the package's folder:
# the absolute paths of those system calls, from strace, when it is
# installed. (Relative paths are in the folders cpack works in.)
trace=()
if command -v strace >/dev/null; then
    trace=(strace -f -qq -o "$work/cpack.strace" -e status=successful
        -e trace=open,openat,creat,mkdir,mkdirat,rename,renameat,renameat2,unlink,unlinkat,link,linkat,symlink,symlinkat,chmod,fchmodat,truncate,utimensat)
fi
manifest_before=$(manifest_state "$build_dir")
deb=$(make_package "$build_dir" "$work/package" "${trace[@]}")
[ "$(manifest_state "$build_dir")" = "$manifest_before" ] || fail "cpack changed $build_dir/install_manifest.txt"
if [ "${#trace[@]}" -gt 0 ]; then
    outside=$(awk '
        /^[0-9]+ +open(at)?\(/ && !/O_(WRONLY|RDWR|CREAT)/ { next }
        { while (match($0, /"\/[^"]*"/)) { print substr($0, RSTART + 1, RLENGTH - 2); $0 = substr($0, RSTART + RLENGTH) } }
    ' "$work/cpack.strace" | grep -v -e "^$build_dir/" -e "^$work/package/" -e '^/dev/' -e '^/proc/self/' | sort -u || true)
    [ -z "$outside" ] || fail "cpack wrote outside the build folder: $(echo $outside)"
    echo "cpack wrote only into $build_dir and $work/package"
else
    echo "not checked where cpack writes: strace not found (Debian: strace)"
fi
check_package "$deb" "$expect_dos" "$build_dir/packaging/man"
dpkg-deb -f "$deb" Package Version Section Priority Maintainer Depends >control.txt
grep -q '^Depends: .*libc6' control.txt || fail "no dependency on libc6 (dpkg-shlibdeps did not run?)"

# lintian refuses nothing as long as the package has no error (E:), and the
# programs carry Debian's hardening without the compiler's notes.
status=0
lintian -EvIL +pedantic "$deb" >lintian.txt 2>&1 || status=$?
cat lintian.txt
if grep -q '^E: ' lintian.txt || [ "$status" -ne 0 ]; then
    fail "lintian reports errors (status $status)"
fi
missing='hardening-no-[a-z-]+|binary-has-unneeded-section'
[ "$fortified" = 1 ] || missing="hardening-no-(bindnow|pie|relro|stackprotector)|binary-has-unneeded-section"
! grep -E "$missing" lintian.txt ||
    fail "lintian finds the programs without Debian's hardening, or with sections they do not need"

if [ "$expect_dos" = 1 ]; then
    cmake -S "$source_dir" -B without-dos -G "$generator" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DBUILD_DOS_PROGRAMS=OFF >without-dos.log 2>&1 && cmake --build without-dos >>without-dos.log 2>&1 ||
        { cat without-dos.log >&2; fail "the build with -DBUILD_DOS_PROGRAMS=OFF failed"; }
    deb=$(make_package "$work/without-dos" "$work/package-without-dos")
    check_package "$deb" 0 "$work/without-dos/packaging/man"
    echo "with -DBUILD_DOS_PROGRAMS=OFF: the package holds and names no DOS program"
fi
echo PASS
