#!/usr/bin/env bash
# Runs a floppy recipe as written:
#  readme  the README's: the ```sh block after the comment that names the
#          test readme_floppy_recipe, started in a stand-in for the source
#          folder whose examples/ and build/release/bin/kerfmill lead to the
#          source's examples and the kerfmill under test. It makes a work
#          folder of its own with mktemp, here under WORK_DIR/tmp. It runs
#          twice in a row, each run in a fresh folder, and leaves nothing in
#          the source folder;
#  manual  the first example of kerfmill(1), once, in a folder that holds a
#          copy of hello-boot.asm; the kerfmill under test is the first
#          kerfmill on PATH;
#  serial  the README's DOS boot floppy recipe but its last line (QEMU on a
#          terminal), with FREEDOS_IMAGE as the FreeDOS image, then the block
#          after the comment that names the test readme_serial_recipe, once,
#          in a stand-in for the source folder as for readme, whose
#          build/release/bin/dos leads to DOS_DIR. Skipped without an image.
# The recipe's last command boots the image in QEMU, which does not end by
# itself (the boot sector halts): the test reads the recipe's output until
# the line it waits for comes (the boot sector's, or the serial recipe's
# last), then ends QEMU.
#
# Usage: floppy_recipe_test.sh readme|manual|serial SOURCE_DIR KERFMILL WORK_DIR [DOS_DIR FREEDOS_IMAGE]
set -euo pipefail
mode=$1
source_dir=$(realpath "$2")
kerfmill=$(realpath "$3")
work=$4
dos_dir=${5:-}
freedos_image=${6:-}

expected="Hello from a kerfmill boot sector"
# An upper bound for one run of the recipe; a good run takes a few seconds.
limit_seconds=120

source "$(dirname "$0")/../support/script_helpers.sh"
skip_without nasm:nasm mcopy:mtools /sbin/mkfs.fat:dosfstools qemu-system-i386:qemu-system-x86
if [ "$mode" = serial ] && [ -z "$freedos_image" ]; then
    echo "SKIP: no FreeDOS image (configure with -DFREEDOS_IMAGE=/path/to/freedos-1440k.img)"
    exit 77
fi

enter_fresh_folder "$work" "$work/start" "$work/tmp"
work=$(pwd)
case $mode in
    readme)
        runs=2
        mkdir -p start/build/release/bin
        ln -s "$source_dir/examples" start/examples
        ln -s "$kerfmill" start/build/release/bin/kerfmill
        awk '/<!-- The test readme_floppy_recipe/ { marked = 1; next }
             marked && /^```sh$/ { inside = 1; next }
             inside && /^```$/ { exit }
             inside { print }' "$source_dir/README.md" >recipe.sh
        ;;
    serial)
        runs=1
        expected="the floppy boots and runs CACHEBEN"
        mkdir -p start/build/release/bin
        ln -s "$kerfmill" start/build/release/bin/kerfmill
        ln -s "$(realpath "$dos_dir")" start/build/release/bin/dos
        # The first sh block after the recipe's heading, without its QEMU
        # line, and the image under test in place of the placeholder.
        awk -v image="$(realpath "$freedos_image")" '
             /^### Recipe: a DOS boot floppy$/ { marked = 1; next }
             marked && /^```sh$/ { inside = 1; next }
             inside && /^```$/ { exit }
             inside && /^qemu-system-i386 / { next }
             inside && /^freedos=/ { print "freedos=" image; next }
             inside { print }' "$source_dir/README.md" >recipe.sh
        awk '/<!-- The test readme_serial_recipe/ { marked = 1; next }
             marked && /^```sh$/ { inside = 1; next }
             inside && /^```$/ { exit }
             inside { print }' "$source_dir/README.md" >>recipe.sh
        ;;
    manual)
        runs=1
        mkdir bin
        ln -s "$kerfmill" bin/kerfmill
        export PATH="$work/bin:$PATH"
        cp "$source_dir/examples/hello-boot.asm" start/
        # The literal block after the .Sh EXAMPLES line, with \e as \.
        awk '/^\.Sh EXAMPLES$/ { marked = 1; next }
             marked && /^\.Bd -literal/ { inside = 1; next }
             inside && /^\.Ed$/ { exit }
             inside { gsub(/\\e/, "\\"); print }' "$source_dir/man/kerfmill.1" >recipe.sh
        ;;
    *) fail "unknown recipe $mode" ;;
esac
[ -s recipe.sh ] || fail "no recipe found for $mode"
grep -q '^\(timeout [0-9]* \)\?qemu-system-i386 ' recipe.sh || fail "the recipe does not boot the image in QEMU"
echo "the recipe:"
sed 's/^/    /' recipe.sh
start_files=$(cd start && find . | sort)
mkfifo output

# run_recipe N: one run from the start folder; fails unless the line it
# waits for comes.
run_recipe() {
    local run=$1 seen=0 status=0 line recipe
    # A session of its own, so that the whole recipe, QEMU included, can be
    # ended at once; timeout ends it if the line never comes.
    TMPDIR="$work/tmp" setsid env -C start timeout -k 10 "$limit_seconds" bash -e "$work/recipe.sh" \
        </dev/null >output 2>"run$run.err" &
    recipe=$!
    while IFS= read -r line; do
        printf '%s\n' "$line" >>"run$run.out"
        if [ "${line%$'\r'}" = "$expected" ]; then
            seen=1
            break
        fi
    done <output
    kill -TERM -- "-$recipe" 2>/dev/null || true
    wait "$recipe" || status=$?
    if [ "$seen" -ne 1 ]; then
        echo "output of run $run:" >&2
        cat "run$run.out" "run$run.err" >&2 2>/dev/null || true
        fail "run $run of the recipe ended with status $status before the line '$expected' came"
    fi
}

# check_results FOLDER: what the recipe made there.
check_results() {
    [ "$(head -c 11 "$1/floppy.img" | tail -c 8)" = kerfmill ] || fail "$1/floppy.img's OEM name is not kerfmill"
    cmp -s -n 450 -i 62:62 "$1/floppy.img" "$1/hello-boot.bin" || fail "$1/floppy.img's boot code is not hello-boot.bin's"
    [ "$(stat -c %s "$1/sector0.bak")" -eq 512 ] || fail "$1/sector0.bak is not the first sector"
}

for run in $(seq "$runs"); do
    run_recipe "$run"
    case $mode in
        readme)
            folders=$(find tmp -mindepth 1 -maxdepth 1 | wc -l)
            [ "$folders" -eq "$run" ] || fail "after run $run, $work/tmp holds $folders folders, not $run (one mktemp -d folder per run)"
            newest=$(ls -td tmp/* | head -1)
            check_results "$newest"
            [ "$(cd start && find . | sort)" = "$start_files" ] || fail "run $run left files in the source folder"
            ;;
        manual) check_results start ;;
        serial) ;;
    esac
    echo "run $run: QEMU printed: $expected"
done
echo PASS
