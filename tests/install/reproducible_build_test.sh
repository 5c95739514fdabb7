#!/usr/bin/env bash
# Two builds of the same source give the same bytes: the two programs, the
# two DOS programs, the .deb, the DOS floppy image and the .zip. The source
# is copied to two folders at different paths, and the second build differs
# from the first in everything that must not count: the folder, the time it
# runs at, its files' times, the umask (077 against 022, for cpack too), the
# time zone and, when the test runs as root, the user: the second copy is
# then an ordinary user's (nobody's), who builds and packages it. Both
# build with the release preset, without the tests (and without a CMake
# warning), and compare three times:
#  1. with SOURCE_DATE_EPOCH set to the same time, which then is every file
#     time in the packages; SOURCE_DATE_EPOCH=0 then gives the DOS image and
#     the .zip both their earliest time, 1980-01-01 00:00;
#  2. with SOURCE_DATE_EPOCH unset, when the packages take their file times
#     from the source itself (the last commit, or the release date);
#  3. the same, as a release tarball unpacked inside another git checkout:
#     without their git metadata, and the second inside a checkout whose
#     last commit is of 2020, both take the date of CHANGELOG.md's newest
#     release (needs git to make that checkout; skipped without it).
#
# Usage: reproducible_build_test.sh SOURCE_DIR BUILD_DIR WORK_DIR
# BUILD_DIR, the folder of the build that runs the test, is not copied.
set -euo pipefail
source_dir=$(realpath "$1")
build_dir=$(realpath "$2")
work=$3

export PATH="$PATH:/usr/sbin:/sbin"
export MTOOLSRC=/dev/null

source "$(dirname "$0")/../support/script_helpers.sh"
skip_without ninja:ninja-build mkfs.fat:dosfstools mcopy:mtools zip:zip unzip:unzip \
    dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev tar:tar

enter_fresh_folder "$work" "$work/first" "$work/second/a/longer/path"
work=$(pwd)
first=$work/first/source
second=$work/second/a/longer/path/source

# The source as it stands, changes and git metadata included, without build
# folders.
copy_source() {
    mkdir "$1"
    local exclude=(--exclude=./build)
    case $build_dir/ in "$source_dir"/*) exclude+=("--exclude=./${build_dir#"$source_dir"/}") ;; esac
    tar -C "$source_dir" "${exclude[@]}" -cf - . | tar -C "$1" -xf -
}
copy_source "$first"
copy_source "$second"
# The second copy's files all look older, as after another checkout.
find "$second" -exec touch -h -d '2001-02-03 04:05:06' {} +

# Who builds and packages each copy: the user running the test, but for the
# second copy an ordinary user when the test runs as root and can start one.
as_first=()
as_second=()
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
    as_second=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups env HOME=/nonexistent)
    chown -R nobody: "$second"
    if ! "${as_second[@]}" test -w "$second"; then
        chown -R 0:0 "$second"
        as_second=()
        echo "both copies built by root: nobody cannot reach $second"
    fi
fi
[ "${#as_second[@]}" -gt 0 ] && echo "the second copy is built and packaged by nobody" ||
    echo "both copies built by $(id -un): only root can have another user build the second"

# as COPY COMMAND...: COMMAND run by the user of that copy.
as() {
    if [ "$1" = "$second" ]; then
        shift
        "${as_second[@]}" "$@"
    else
        shift
        "${as_first[@]}" "$@"
    fi
}

# build SOURCE UMASK TZ: configure and build once, as the README says.
build() {
    as "$1" bash -c 'cd "$1" && umask "$2" && export TZ="$3" &&
        cmake --preset release -DBUILD_TESTING=OFF >configure.log 2>&1 &&
        cmake --build --preset release -j2 >build.log 2>&1' build "$@" ||
        { cat "$1/configure.log" "$1/build.log" >&2 2>/dev/null; fail "the build in $1 failed"; }
    ! grep -h -A 3 'CMake Warning' "$1/configure.log" "$1/build.log" >&2 || fail "CMake warns in the build in $1"
}

# package SOURCE UMASK TZ: the build brought up to date and the .deb made by
# the README's command, all under UMASK, with SOURCE_DATE_EPOCH as this shell
# has it.
package() {
    rm -f "$1"/build/release/*.deb
    as "$1" bash -c 'cd "$1" && umask "$2" && export TZ="$3" &&
        cmake --build --preset release -j2 >>build.log 2>&1 &&
        cd build/release && cpack -G DEB >../../cpack.log 2>&1' package "$@" ||
        { cat "$1/build.log" "$1/cpack.log" >&2; fail "packaging in $1 failed"; }
}

# The artefacts, relative to the first source folder.
artefacts() (
    cd "$first" &&
        echo build/release/bin/cachebench build/release/bin/kerfmill \
            build/release/bin/dos/CACHEBEN.EXE build/release/bin/dos/KERFMILL.EXE \
            build/release/bootbench_*.deb build/release/dist/bootbench-*-dos.img build/release/dist/bootbench-*-dos.zip
)

# What tells two packages apart: their listings, with modes and times.
listing() {
    case $1 in
        *.deb) dpkg-deb -c "$1"; ar tv "$1" ;;
        *.img) mdir -a -i "$1" :: ;;
        *.zip) unzip -Z -T "$1" | tail -n +2 ;;
    esac
}

compare() {
    local what=$1 artefact different=0
    for artefact in $(artefacts); do
        [ -f "$first/$artefact" ] || fail "$what: the first build made no $artefact"
        if ! cmp -s "$first/$artefact" "$second/$artefact"; then
            echo "$what: $artefact differs (< first build, > second build):" >&2
            if diff <(listing "$first/$artefact") <(listing "$second/$artefact") >&2; then
                cmp -l "$first/$artefact" "$second/$artefact" | head -n 20 >&2 || true
            fi
            different=1
        fi
    done
    [ "$different" -eq 0 ] || fail "$what: the two builds differ"
    echo "$what: the same bytes in $(artefacts)"
}

build "$first" 022 UTC
build "$second" 077 Pacific/Chatham

# --- 1. SOURCE_DATE_EPOCH set ------------------------------------------------
# An even second, since FAT keeps times to two seconds.
export SOURCE_DATE_EPOCH=1700000000
package "$first" 022 UTC
package "$second" 077 Pacific/Chatham
compare "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"

# deb_times_are EPOCH, dos_times_are EPOCH: every file time in the first
# build's .deb, or in its DOS image and .zip, is EPOCH.
deb_times_are() {
    local times stamp
    stamp=$(TZ=UTC date -d "@$1" '+%Y-%m-%d %H:%M')
    times=$(cd "$first" && TZ=UTC dpkg-deb -c build/release/bootbench_*.deb | awk '{ print $4, $5 }' | sort -u)
    [ "$times" = "$stamp" ] || fail "the .deb's file times are $times, not $stamp"
}
dos_times_are() {
    local times
    times=$(unzip -Z -T "$first"/build/release/dist/*.zip | awk '/^-/ { print $7 }' | sort -u)
    [ "$times" = "$(TZ=UTC date -d "@$1" +%Y%m%d.%H%M%S)" ] || fail "the .zip's file times are $times"
    # mdir writes the hour without a leading zero.
    times=$(mdir -i "$first"/build/release/dist/*.img :: | awk '/ (EXE|TXT) / { print $4, $5 }' | sort -u)
    [ "$times" = "$(TZ=UTC date -d "@$1" '+%Y-%m-%d %-H:%M')" ] || fail "the image's file times are $times"
}
deb_times_are "$SOURCE_DATE_EPOCH"
dos_times_are "$SOURCE_DATE_EPOCH"
# Before FAT's and zip's first day, both clamp to it alike.
(cd "$first" && SOURCE_DATE_EPOCH=0 cmake --build build/release --target dos_distribution >>build.log 2>&1) ||
    fail "the DOS distribution with SOURCE_DATE_EPOCH=0"
dos_times_are "$(TZ=UTC date -d 1980-01-01 +%s)"
echo "SOURCE_DATE_EPOCH=0: the DOS image's and the .zip's file times are 1980-01-01 00:00"

# --- 2. SOURCE_DATE_EPOCH unset ------------------------------------------------
unset SOURCE_DATE_EPOCH
package "$first" 022 UTC
package "$second" 077 Pacific/Chatham
compare "SOURCE_DATE_EPOCH unset"

# --- 3. A release tarball inside another git checkout ------------------------------
if ! command -v git >/dev/null; then
    echo "not run as a tarball inside another checkout: git not found (Debian: git)"
    echo PASS
    exit 0
fi
rm -rf "$first/.git" "$second/.git"
(cd "$work/second" && git init -q &&
    GIT_AUTHOR_DATE=2020-01-01T00:00:00Z GIT_COMMITTER_DATE=2020-01-01T00:00:00Z \
        git -c user.name=test -c user.email=test@example.org commit -q --allow-empty -m "another project") ||
    fail "cannot make a git checkout around the second copy"
# Configured again, as a tarball is: the version comes from the source at
# configure time, and git's files that a commit changes are gone. The DOS
# distribution's files, named by the version, are made anew.
rm -rf "$first/build/release/dist" "$second/build/release/dist"
build "$first" 022 UTC
build "$second" 077 Pacific/Chatham
package "$first" 022 UTC
package "$second" 077 Pacific/Chatham
compare "a tarball inside another checkout"
release_day=$(sed -n 's/^## [^ ]* (\([0-9-]*\))$/\1/p' "$first/CHANGELOG.md" | head -n 1)
deb_times_are "$(TZ=UTC date -d "$release_day" +%s)"
dos_times_are "$(TZ=UTC date -d "$release_day" +%s)"
echo "a tarball inside another checkout: the packages' file times are CHANGELOG.md's $release_day"
echo PASS
