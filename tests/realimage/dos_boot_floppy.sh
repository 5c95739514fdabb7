#!/usr/bin/env bash
# kerfmill makes a blank floppy boot DOS:
#  1. mkfs.fat makes a 1.44 MB FAT12 image, whose own boot sector only says
#     that the disk is not bootable;
#  2. mcopy puts FreeDOS's KERNEL.SYS and COMMAND.COM on it, taken from the
#     FreeDOS boot floppy named by FREEDOS_IMAGE, and an AUTOEXEC.BAT that
#     leaves a file and then ends QEMU through ENDQEMU.COM, one of the DOS
#     test programs;
#  3. kerfmill installs FreeDOS's boot sector, the first sector of that
#     boot floppy, on it, keeping mkfs.fat's parameter block;
#  4. QEMU boots the floppy: DOS must start, run the batch and leave the file,
#     and fsck.fat must find the file system clean before and after.
#
# Usage: dos_boot_floppy.sh KERFMILL FREEDOS_IMAGE ENDQEMU_COM WORK_DIR
# With FREEDOS_IMAGE or ENDQEMU_COM empty the test is skipped (exit status 77). WORK_DIR is
# emptied first and kept afterwards, to look at after a failure.
# Needs the Debian packages dosfstools, mtools and qemu-system-x86.
set -euo pipefail

kerfmill=$(realpath "$1")
freedos_image=$2
end_qemu_com=$3
work=$4

# A boot to the end of the batch takes about a second; the limit is generous
# for a slow, shared machine, and makes sure QEMU always ends.
qemu_seconds=120

export PATH="$PATH:/usr/sbin:/sbin"   # mkfs.fat and fsck.fat, for non-root users
export MTOOLSRC=/dev/null             # no user or system mtools settings

source "$(dirname "$0")/../support/script_helpers.sh"

if [ -z "$freedos_image" ]; then
    echo "SKIP: FREEDOS_IMAGE is not set; configure with -DFREEDOS_IMAGE=/path/to/freedos-1440k.img" \
         "(a FreeDOS 1.44 MB boot floppy image)"
    exit 77
fi
[ -f "$freedos_image" ] || fail "FREEDOS_IMAGE=$freedos_image does not exist"
if [ -z "$end_qemu_com" ]; then
    echo "SKIP: the DOS test programs, ENDQEMU.COM among them, are not built (BUILD_DOS_PROGRAMS)"
    exit 77
fi
[ -f "$end_qemu_com" ] || fail "$end_qemu_com does not exist"

require mkfs.fat:dosfstools fsck.fat:dosfstools mcopy:mtools mtype:mtools qemu-system-i386:qemu-system-x86

enter_fresh_folder "$work"

# --- FreeDOS's files, from a copy: the image's folder may be read-only ------
cp "$freedos_image" freedos.img
chmod u+w freedos.img
# Its own first sector is FreeDOS's boot sector, which loads KERNEL.SYS from
# the root folder of any FAT12 floppy. A file of our own, since kerfmill opens
# its boot image for writing too.
head -c 512 freedos.img >bootsect.bin
mcopy -i freedos.img ::KERNEL.SYS ::COMMAND.COM .

cp "$end_qemu_com" ENDQEMU.COM
printf '@ECHO OFF\r\nECHO booted from a kerfmill floppy>BOOTED.TXT\r\nENDQEMU\r\n' >AUTOEXEC.BAT

# --- The blank floppy --------------------------------------------------------
mkfs.fat -C -F 12 -n DOSBOOT floppy.img 1440 >mkfs.log
mcopy -i floppy.img KERNEL.SYS COMMAND.COM AUTOEXEC.BAT ENDQEMU.COM ::
cp floppy.img before.img

# --- kerfmill, as a user runs it -------------------------------------------
run_kerfmill "$kerfmill" bootsect.bin floppy.img
cmp -s -n 3 floppy.img bootsect.bin || fail "the floppy does not start with FreeDOS's jump"
cmp -s -n 450 -i 62:62 floppy.img bootsect.bin || fail "bytes 62-511 are not FreeDOS's boot code"
cmp -s -n 25 -i 11:11 floppy.img before.img || fail "mkfs.fat's parameter block changed"
fsck.fat -n floppy.img >fsck-before.log 2>&1 || { cat fsck-before.log >&2; fail "fsck.fat finds the floppy damaged"; }

# --- Booting it ----------------------------------------------------------------
boot_qemu "$qemu_seconds" "DOS did not boot or did not run AUTOEXEC.BAT" \
    -display none -m 4 -no-reboot -monitor none -serial none -parallel none \
    -boot a -drive file=floppy.img,if=floppy,format=raw

mtype -i floppy.img ::BOOTED.TXT >booted.txt || fail "DOS left no BOOTED.TXT"
printf 'booted from a kerfmill floppy\r\n' | cmp -s - booted.txt || fail "BOOTED.TXT holds '$(cat booted.txt)'"
fsck.fat -n floppy.img >fsck.log 2>&1 || { cat fsck.log >&2; fail "fsck.fat finds the floppy damaged after DOS wrote to it"; }
echo "DOS booted from the floppy and wrote BOOTED.TXT"
echo "PASS"
