#!/usr/bin/env bash
# Runs the README's recipe for a partition of a disk image, as an ordinary
# user may: the ```sh block after the comment that names the test
# readme_partition_recipe, in a folder that holds disk.img (a master boot
# record whose one partition, a FAT12 file system, starts at sector 2048)
# and boot.bin (512 bytes of boot code), with the kerfmill under test first
# on PATH. Afterwards the partition's first sector is the merge of boot.bin
# and its old sector, and every other byte of disk.img, the master boot
# record with its partition table first, is as it was.
#
# Usage: partition_recipe_test.sh SOURCE_DIR KERFMILL WORK_DIR
set -euo pipefail
source_dir=$(realpath "$1")
kerfmill=$(realpath "$2")
work=$3

source "$(dirname "$0")/../support/script_helpers.sh"
skip_without /sbin/mkfs.fat:dosfstools partx:util-linux

enter_fresh_folder "$work" "$work/bin" "$work/run"
work=$(pwd)
ln -s "$kerfmill" bin/kerfmill
awk '/<!-- The test readme_partition_recipe/ { marked = 1; next }
     marked && /^```sh$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$source_dir/README.md" >recipe.sh
[ -s recipe.sh ] || fail "no recipe in README.md after the comment naming readme_partition_recipe"
echo "the recipe:"
sed 's/^/    /' recipe.sh

# The disk: a master boot record with one FAT12 partition of 2880 sectors
# from sector 2048 (its entry: type 01h, first sector and count, little
# endian), and that partition's file system.
start=2048
/sbin/mkfs.fat -C -F 12 -n PARTITION partition.img 1440 >/dev/null
{
    head -c 446 /dev/zero
    printf '\200\000\000\000\001\000\000\000\000\010\000\000\100\013\000\000'
    head -c 48 /dev/zero
    printf '\125\252'
    head -c $(((start - 1) * 512)) /dev/zero
    cat partition.img
} >run/disk.img
# Boot code: every byte 0EBh but the signature.
{ head -c 510 /dev/zero | tr '\0' '\353'; printf '\125\252'; } >run/boot.bin
cp run/disk.img disk.before

status=0
(cd run && PATH="$work/bin:$PATH" bash -e "$work/recipe.sh") >recipe.out 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat recipe.out >&2; fail "the recipe ended with status $status"; }

# sector FILE N: the 512 bytes of sector N.
sector() { dd if="$1" bs=512 skip="$2" count=1 status=none; }
offset=$((start * 512))
cmp -s -n "$offset" disk.before run/disk.img || fail "the recipe changed disk.img before the partition"
cmp -s -i $((offset + 512)) disk.before run/disk.img || fail "the recipe changed disk.img after the partition's first sector"
{
    head -c 3 run/boot.bin
    printf kerfmill
    sector disk.before "$start" | head -c 36 | tail -c 25
    printf '\377'
    sector disk.before "$start" | head -c 62 | tail -c 25
    tail -c 450 run/boot.bin
} >expected.sector
sector run/disk.img "$start" | cmp -s - expected.sector ||
    fail "the partition's first sector is not boot.bin merged with its old sector"
echo PASS
