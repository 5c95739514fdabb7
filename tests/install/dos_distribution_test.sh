#!/usr/bin/env bash
# The DOS distribution (target dos_distribution):
#  1. the floppy image is 1.44 MB, fsck.fat -n finds it clean, and it holds
#     exactly CACHEBEN.EXE, KERFMILL.EXE, README.TXT and LICENSE.TXT, the
#     first two equal to the built programs;
#  2. the .zip holds the same four files with the same bytes;
#  3. README.TXT and LICENSE.TXT are DOS text: every line ends with CR LF,
#     ASCII only; LICENSE.TXT is LICENSE, and README.TXT reads whole on a
#     25-line, 80-column screen after the TYPE command that shows it;
#  4. in DOSBox, with the image as drive A:, both programs run from A: and
#     do their work (a report; a merged sector in an image on C:).
#
# Usage: dos_distribution_test.sh IMAGE ZIP CACHEBEN_EXE KERFMILL_EXE SOURCE_DIR WORK_DIR DOSBOX
# DOSBOX may be empty: then step 4 is skipped and said so.
set -euo pipefail
image=$(realpath "$1")
zip=$(realpath "$2")
cacheben=$(realpath "$3")
kerfmill=$(realpath "$4")
source_dir=$(realpath "$5")
work=$6
dosbox=${7:-}

export PATH="$PATH:/usr/sbin:/sbin"
export MTOOLSRC=/dev/null

source "$(dirname "$0")/../support/script_helpers.sh"
skip_without fsck.fat:dosfstools mkfs.fat:dosfstools mcopy:mtools zip:zip unzip:unzip

enter_fresh_folder "$work" "$work/floppy" "$work/zip"

# --- The floppy image ---------------------------------------------------------
[ "$(stat -c %s "$image")" -eq 1474560 ] || fail "the image is not 1.44 MB"
fsck.fat -n "$image" >fsck.log 2>&1 || { cat fsck.log >&2; fail "fsck.fat finds the image damaged"; }
file -b "$image" | grep -q 'FAT (12 bit)' || fail "the image is not FAT12: $(file -b "$image")"
files=$'CACHEBEN.EXE\nKERFMILL.EXE\nLICENSE.TXT\nREADME.TXT'
names=$(mdir -b -i "$image" :: | sed 's|^::/||' | LC_ALL=C sort)
[ "$names" = "$files" ] || fail "the image holds: $names"
mcopy -n -i "$image" ::CACHEBEN.EXE ::KERFMILL.EXE ::README.TXT ::LICENSE.TXT floppy/
cmp "$cacheben" floppy/CACHEBEN.EXE || fail "CACHEBEN.EXE on the image is not the built one"
cmp "$kerfmill" floppy/KERFMILL.EXE || fail "KERFMILL.EXE on the image is not the built one"

# --- The .zip -------------------------------------------------------------------
names=$(unzip -Z1 "$zip" | LC_ALL=C sort)
[ "$names" = "$files" ] || fail "the .zip holds: $names"
unzip -q "$zip" -d zip
for file in $files; do
    cmp "floppy/$file" "zip/$file" || fail "$file differs between the image and the .zip"
done

# --- README.TXT and LICENSE.TXT ----------------------------------------------------
for text in README.TXT LICENSE.TXT; do
    file=floppy/$text
    [ "$(tail -c 2 "$file" | od -A n -t x1 | tr -d ' ')" = 0d0a ] || fail "$text does not end with CR LF"
    [ "$(tr -cd '\n' <"$file" | wc -c)" -eq "$(grep -c $'\r$' "$file")" ] || fail "a line of $text ends without CR"
    ! LC_ALL=C grep -q '[^[:print:]'$'\r'']' "$file" || fail "$text holds characters other than printable ASCII"
done
[ "$(tr -cd '\n' <floppy/README.TXT | wc -c)" -eq "$(wc -l <"$source_dir/packaging/dos/README.TXT")" ] ||
    fail "README.TXT has not the source's lines"
sed 's/$/\r/' "$source_dir/LICENSE" | cmp -s - floppy/LICENSE.TXT || fail "LICENSE.TXT is not LICENSE with CR LF line ends"
# The TYPE command's line and 24 lines of text fill the screen; a line of 80
# characters would wrap and leave an empty line after it.
[ "$(wc -l <floppy/README.TXT)" -le 24 ] || fail "README.TXT has $(wc -l <floppy/README.TXT) lines: its top scrolls off the screen"
wide=$(tr -d '\r' <floppy/README.TXT | awk 'length($0) > 79')
[ -z "$wide" ] || fail "README.TXT has lines wider than 79 characters:"$'\n'"$wide"

# --- Both programs, run from drive A: in DOSBox ----------------------------------
if [ -z "$dosbox" ]; then
    echo "not run in DOSBox: dosbox not found (Debian: dosbox)"
    echo PASS
    exit 0
fi
# DOSBox runs as nobody when the test runs as root: its folder is one that
# nobody can reach, wherever the build folder lies (a clone in /root).
dos=$(mktemp -d "${TMPDIR:-/tmp}/dos-distribution-XXXXXX")
trap 'rm -rf "$dos"' EXIT
chmod 755 "$dos"
cp "$image" "$dos/DIST.IMG"
mkfs.fat -C -F 12 -n TARGET "$dos/TARGET.IMG" 1440 >/dev/null
cp "$dos/TARGET.IMG" target.before
# A boot sector that is all 5Ah but its signature, so that the merge shows.
{ head -c 510 /dev/zero | tr '\0' 'Z'; printf '\125\252'; } >"$dos/BOOT.BIN"
printf '%s\r\n' '@ECHO OFF' \
    'A:\CACHEBEN.EXE >C:\BENCH.TXT' 'IF ERRORLEVEL 1 ECHO failed >C:\BENCH.ERR' \
    'A:\KERFMILL.EXE C:\BOOT.BIN C:\TARGET.IMG >C:\KERF.TXT' 'IF ERRORLEVEL 1 ECHO failed >C:\KERF.ERR' \
    'ECHO done >C:\DONE.TXT' >"$dos/RUN.BAT"
# DOSBox's shell makes a redirection's file even when IF does not run the
# command: a failed run is a non-empty .ERR file.
status=0
bash "$source_dir/tests/support/run_dosbox.sh" "$dosbox" "$dos" "imgmount a \"$dos/DIST.IMG\" -t floppy" \
    >dosbox.log || status=$?
[ "$status" -eq 0 ] || { cat dosbox.log >&2; fail "DOSBox exited with $status"; }
[ -s "$dos/DONE.TXT" ] || { cat dosbox.log >&2; fail "the batch file did not run to its end"; }

[ ! -s "$dos/BENCH.ERR" ] || fail "CACHEBEN.EXE from A: ended with a status other than 0"
tr -d '\r' <"$dos/BENCH.TXT" >bench.txt
head -n 1 bench.txt | grep -qx 'Cache performance test' || fail "CACHEBEN.EXE printed: $(cat bench.txt)"
[ "$(grep -cE '^ *[0-9]+ KB : *[0-9]+ KB/s$' bench.txt)" -eq 9 ] || fail "CACHEBEN.EXE's report: $(cat bench.txt)"

[ ! -s "$dos/KERF.ERR" ] || fail "KERFMILL.EXE from A: ended with a status other than 0: $(cat "$dos/KERF.TXT")"
[ "$(cat "$dos/KERF.TXT")" = 'lorimast read C:\BOOT.BIN C:\TARGET.IMG write' ] || fail "KERFMILL.EXE printed: $(cat "$dos/KERF.TXT")"
[ "$(head -c 11 "$dos/TARGET.IMG" | tail -c 8)" = kerfmill ] || fail "the target's OEM name is not kerfmill"
cmp -s -n 25 -i 11:11 "$dos/TARGET.IMG" target.before || fail "the target's parameter block changed"
cmp -s -n 450 -i 62:62 "$dos/TARGET.IMG" "$dos/BOOT.BIN" || fail "the target's boot code is not BOOT.BIN's"
echo "from A: in DOSBox: $(sed -n 5p bench.txt | tr -s ' ') ...; $(cat "$dos/KERF.TXT")"
echo PASS
