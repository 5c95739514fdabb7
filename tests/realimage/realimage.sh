#!/usr/bin/env bash
# kerfmill on a real floppy image, checked with tools that know nothing of it:
#  1. mkfs.fat makes a 1.44 MB FAT12 image and mcopy puts a file on it;
#  2. kerfmill installs the probe boot sector (probe_boot.asm) on the image;
#  3. the first sector is checked byte by byte against the probe and the
#     image as it was, and the rest of the image must be untouched;
#  4. fsck.fat must find the file system clean and mtype must read the file
#     back unchanged, so the kept parameter block still describes the disk;
#  5. QEMU boots the image from its floppy drive: the probe code must run and
#     report, on the debug console, the OEM name and drive byte that kerfmill
#     stamped and the parameters that the image had before.
#
# Usage: realimage.sh KERFMILL PROBE_ASM WORK_DIR
# WORK_DIR is emptied first and kept afterwards, to look at after a failure.
# Needs the Debian packages dosfstools, mtools, nasm and qemu-system-x86.
set -euo pipefail

kerfmill=$(realpath "$1")
probe_source=$(realpath "$2")
work=$3

# QEMU's own time limit. A good boot takes well under a second; the limit is
# generous for a slow, shared machine, and makes sure QEMU always ends.
qemu_seconds=120

export PATH="$PATH:/usr/sbin:/sbin"   # mkfs.fat and fsck.fat, for non-root users
export MTOOLSRC=/dev/null             # no user or system mtools settings

source "$(dirname "$0")/../support/script_helpers.sh"

require nasm:nasm mkfs.fat:dosfstools fsck.fat:dosfstools mcopy:mtools mtype:mtools qemu-system-i386:qemu-system-x86

# same FILE_A OFFSET_A FILE_B OFFSET_B COUNT WHAT
same() {
    cmp -s -n "$5" -i "$2:$4" "$1" "$3" || {
        cmp -n "$5" -i "$2:$4" "$1" "$3" >&2 || true
        fail "$6"
    }
}

hex_word() {  # hex_word FILE OFFSET: the little-endian word there, as 4 hex digits
    printf '%04X' "$(od -A n -t u2 -j "$2" -N 2 "$1" | tr -d ' ')"
}

enter_fresh_folder "$work"

# --- The probe boot sector and the file to put on the disk ---------------
nasm -f bin -o probe.bin "$probe_source"
[ "$(stat -c %s probe.bin)" -eq 512 ] || fail "probe.bin is not 512 bytes"
cp probe.bin probe.orig

# Every byte value, then numbered lines: each of the file's sectors differs
# from every other, so a file read through a wrong layout cannot match.
for ((i = 0; i < 256; i++)); do printf "\\$(printf %03o "$i")"; done > payload.bin
seq -w 1 4000 >> payload.bin

# --- The FAT12 floppy image ----------------------------------------------
label=REAL-IMAGE1
serial=1A2B3C4D
mkfs.fat -C -F 12 -n "$label" -i "$serial" floppy.img 1440 >mkfs.log
[ "$(stat -c %s floppy.img)" -eq 1474560 ] || fail "mkfs.fat did not make a 1.44 MB image"
mcopy -i floppy.img payload.bin ::PAYLOAD.BIN
fsck.fat -n floppy.img >fsck-before.log || fail "the new image is not clean before kerfmill ran"
cp floppy.img before.img

# --- kerfmill, as a user runs it -------------------------------------------
run_kerfmill "$kerfmill" probe.bin floppy.img

# --- The merged sector, byte by byte ---------------------------------------
[ "$(stat -c %s floppy.img)" -eq 1474560 ] || fail "the image changed its length"
printf kerfmill >oem.bin
printf '\377' >drive.bin
same floppy.img 0 probe.bin 0 3 "bytes 0-2 are not the probe's jump"
same floppy.img 3 oem.bin 0 8 "bytes 3-10 are not the OEM name kerfmill"
same floppy.img 11 before.img 11 25 "bytes 11-35 (parameter block) changed"
same floppy.img 36 drive.bin 0 1 "byte 36 (drive number) is not FFh"
same floppy.img 37 before.img 37 25 "bytes 37-61 (extended block) changed"
same floppy.img 62 probe.bin 62 450 "bytes 62-511 are not the probe's code"
same floppy.img 512 before.img 512 $((1474560 - 512)) "the image changed after its first sector"
cmp -s probe.bin probe.orig || fail "kerfmill changed its boot image"

# --- The file system, as other tools see it --------------------------------
fsck.fat -n floppy.img >fsck.log 2>&1 || { cat fsck.log >&2; fail "fsck.fat finds the image damaged"; }
mtype -i floppy.img ::PAYLOAD.BIN >payload.back || fail "mtype cannot read PAYLOAD.BIN"
cmp payload.bin payload.back >&2 || fail "mtype reads PAYLOAD.BIN back changed"

# --- Booting the image -------------------------------------------------------
# Software emulation, no display, no default devices; the floppy is the only
# boot device and is opened read-only. The probe writes its line to the debug
# console (port E9h) and then ends QEMU through isa-debug-exit with status 85.
# 'timeout' ends QEMU if the probe never gets that far.
boot_qemu "$qemu_seconds" "the probe did not run to its end" \
    -machine pc -accel tcg -m 16 -display none -nodefaults -no-reboot \
    -drive if=floppy,index=0,format=raw,readonly=on,file=floppy.img \
    -boot order=a \
    -debugcon file:debugcon.txt

expected="probe oem=kerfmill drive=FF bps=$(hex_word before.img 11)"
expected+=" spt=$(hex_word before.img 24) heads=$(hex_word before.img 26)"
expected+=" serial=$serial label=[$label]"
grep -qxF "$expected" debugcon.txt || {
    echo "expected on the debug console: $expected" >&2
    echo "got:" >&2
    cat -A debugcon.txt >&2
    fail "the booted sector did not report kerfmill's stamp and the image's parameters"
}
echo "booted: $expected"
echo "PASS"
