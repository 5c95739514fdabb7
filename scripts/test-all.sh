#!/usr/bin/env bash
# Installs what the tests need and is missing, then builds and runs every
# test twice: in the optimised build and with AddressSanitizer and
# UndefinedBehaviorSanitizer. Ends with one line for each test that was
# skipped, with its reason.
#
# The tests that boot DOS take a FreeDOS 1.44 MB boot floppy image: the file
# that the environment variable FREEDOS_IMAGE names, or else
# ../shared/freedos/freedos-1440k.img beside the repository (where CI puts
# it). Without one they are skipped.
set -euo pipefail

freedos_image=${FREEDOS_IMAGE:-$(dirname "$0")/../../shared/freedos/freedos-1440k.img}
freedos=(-DFREEDOS_IMAGE=)
if image=$(realpath -e "$freedos_image" 2>/dev/null); then
    freedos=(-DFREEDOS_IMAGE="$image")
elif [ -n "${FREEDOS_IMAGE:-}" ]; then
    echo "FREEDOS_IMAGE=$FREEDOS_IMAGE: no such file" >&2
    exit 1
fi
cd "$(dirname "$0")/.."

# The Debian packages that the build and the tests use, each with the tools
# that need it. Only those that dpkg-query does not find installed are asked
# of apt, so with everything in place the script needs no root, no sudo and
# no network.
packages=(
    cmake ninja-build g++ binutils      # the build; objdump and readelf, ar
    clang-format                        # the sources' layout (source_format)
    libgtest-dev libgmock-dev           # the C++ tests
    valgrind strace                     # program_footprint; system calls made to fail
    util-linux                          # flock, setpriv, setsid, prlimit, partx
    mount e2fsprogs                     # losetup, mount, umount; mke2fs
    dosfstools mtools nasm              # floppy images, the boot sectors
    qemu-system-x86 dosbox              # the DOS machines
    mandoc groff bsdextrautils          # the manual pages' test (col)
    lintian dpkg-dev file               # the Debian package
    zip unzip tar gzip git              # the DOS distribution, reproducible builds
)
missing=()
for package in "${packages[@]}"; do
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" = installed ] || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "== installing ${missing[*]}"
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "missing Debian packages: ${missing[*]}; install them as root, or install sudo" >&2; exit 1; }
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# skipped_tests PRESET JUNIT_FILE: "PRESET NAME: REASON" for each test that
# ctest skipped. The reason is the test's own line: "SKIP: ..." from a
# script, the line after gtest's "...: Skipped"; else what ctest saw.
skipped_tests() {
    awk -v preset="$1" '
        function text(s) {
            gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s)
            gsub(/&amp;/, "\\&", s); return s
        }
        /<testcase / {
            skipped = / status="notrun"/; name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
            reason = ""; after_gtest = 0; next
        }
        !skipped { next }
        /<skipped message="/ && reason == "" { ctest_said = $0; sub(/.*<skipped message="/, "", ctest_said); sub(/".*/, "", ctest_said); next }
        /<\/testcase>/ { print preset " " text(name) ": " text(reason != "" ? reason : ctest_said); skipped = 0; next }
        { line = $0; sub(/^[ \t]*<system-out>/, "", line) }
        reason == "" && after_gtest { reason = line }
        reason == "" && line ~ /^SKIP: / { reason = substr(line, 7) }
        { after_gtest = (line ~ /: Skipped$/) }
    ' "$2"
}

status=0
skipped=""
for preset in release sanitize; do
    echo "== $preset"
    cmake --preset "$preset" "${freedos[@]}" >/dev/null
    cmake --build --preset "$preset"
    junit=$PWD/build/$preset/test-results.xml
    rm -f "$junit"
    ctest --preset "$preset" --output-junit "$junit" || status=$?
    [ ! -f "$junit" ] || skipped+=$(skipped_tests "$preset" "$junit")$'\n'
    [ "$status" -eq 0 ] || break
done

echo "== skipped tests"
skipped=$(sed '/^$/d' <<<"$skipped")
echo "${skipped:-none}"
exit "$status"
