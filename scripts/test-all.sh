#!/usr/bin/env bash
# Installs what the tests need, then builds and runs every test twice: in the
# optimised build and with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev valgrind strace util-linux
          dosfstools mtools nasm qemu-system-x86 dosbox
          mandoc groff bsdextrautils lintian zip unzip dpkg-dev file)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null

# The FreeDOS boot floppy that the tests which boot DOS use, when it lies
# beside the repository (CI puts it there); without it they are skipped.
freedos=()
if image=$(realpath -e ../shared/freedos/freedos-1440k.img 2>/dev/null); then
  freedos=("-DFREEDOS_IMAGE=$image")
fi

for preset in release sanitize; do
  echo "== $preset"
  cmake --preset "$preset" "${freedos[@]}" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
