#!/usr/bin/env bash
# Runs a floppy recipe as written, in an empty folder:
#  readme  the README's: the ```sh block after the comment that names the
#          test readme_floppy_recipe; examples/ and build/release/bin/kerfmill
#          lead to the source's examples and the kerfmill under test;
#  manual  the first example of kerfmill(1): hello-boot.asm is copied in, and
#          the kerfmill under test is the first kerfmill on PATH.
# The recipe's last command boots the image in QEMU, which does not end by
# itself (the boot sector halts): the test reads the recipe's output until
# the boot sector's line comes, then ends QEMU.
#
# Usage: floppy_recipe_test.sh readme|manual SOURCE_DIR KERFMILL WORK_DIR
set -euo pipefail
mode=$1
source_dir=$(realpath "$2")
kerfmill=$(realpath "$3")
work=$4

expected="Hello from a kerfmill boot sector"
# An upper bound for the whole recipe; a good run takes a few seconds.
limit_seconds=120

source "$(dirname "$0")/../script_helpers.sh"
skip_without nasm:nasm mcopy:mtools /sbin/mkfs.fat:dosfstools qemu-system-i386:qemu-system-x86

enter_fresh_folder "$work"
case $mode in
    readme)
        mkdir -p build/release/bin
        ln -s "$source_dir/examples" examples
        ln -s "$kerfmill" build/release/bin/kerfmill
        awk '/<!-- The test readme_floppy_recipe/ { marked = 1; next }
             marked && /^```sh$/ { inside = 1; next }
             inside && /^```$/ { exit }
             inside { print }' "$source_dir/README.md" >recipe.sh
        ;;
    manual)
        mkdir bin
        ln -s "$kerfmill" bin/kerfmill
        export PATH="$work/bin:$PATH"
        cp "$source_dir/examples/hello-boot.asm" .
        # The literal block after the .Sh EXAMPLES line, with \e as \.
        awk '/^\.Sh EXAMPLES$/ { marked = 1; next }
             marked && /^\.Bd -literal/ { inside = 1; next }
             inside && /^\.Ed$/ { exit }
             inside { gsub(/\\e/, "\\"); print }' "$source_dir/man/kerfmill.1" >recipe.sh
        ;;
    *) fail "unknown recipe $mode" ;;
esac
[ -s recipe.sh ] || fail "no recipe found for $mode"
grep -q '^qemu-system-i386 ' recipe.sh || fail "the recipe does not boot the image in QEMU"
echo "the recipe:"
sed 's/^/    /' recipe.sh

mkfifo output
# A session of its own, so that the whole recipe, QEMU included, can be ended
# at once; timeout ends it if the line never comes.
setsid timeout -k 10 "$limit_seconds" bash -e recipe.sh </dev/null >output 2>recipe.err &
recipe=$!
seen=0
while IFS= read -r line; do
    printf '%s\n' "$line" >>recipe.out
    if [ "${line%$'\r'}" = "$expected" ]; then
        seen=1
        break
    fi
done <output
kill -TERM -- "-$recipe" 2>/dev/null || true
status=0
wait "$recipe" || status=$?

if [ "$seen" -ne 1 ]; then
    echo "recipe output:" >&2
    cat recipe.out recipe.err >&2 2>/dev/null || true
    fail "the recipe ended with status $status before the boot sector's line came"
fi
[ "$(head -c 11 floppy.img | tail -c 8)" = kerfmill ] || fail "floppy.img's OEM name is not kerfmill"
cmp -s -n 450 -i 62:62 floppy.img hello-boot.bin || fail "floppy.img's boot code is not hello-boot.bin's"
[ "$(stat -c %s sector0.bak)" -eq 512 ] || fail "sector0.bak is not the first sector"
echo "QEMU printed: $expected"
echo PASS
