#!/usr/bin/env bash
# Runs C:\RUN.BAT in DOSBox, which then ends: the one way the tests start
# DOSBox. FOLDER becomes drive C: and gets DOSBox's settings (DOSBOX.CNF, from
# dosbox.conf.in); MOUNTS, when given, is a DOSBox command that runs before
# C: is mounted, such as another drive's imgmount. No window and no sound. As
# root, DOSBox runs as nobody, like a user, with FOLDER and all in it handed
# to nobody. DOSBox is stopped after 240 seconds (status 124). Its own output
# goes to standard output.
#
# Usage: run_dosbox.sh DOSBOX FOLDER [MOUNTS]
set -euo pipefail

dosbox=$1 folder=$2 mounts=${3:-}
sed -e "s|@MOUNTS@|$mounts|" -e "s|@FOLDER@|$folder|" "$(dirname "$0")/dosbox.conf.in" >"$folder/DOSBOX.CNF"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    chown -R nobody:nogroup "$folder"
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
# Else DOSBox would wait at its prompt for a batch file it cannot see.
if ! "${as_user[@]}" test -r "$folder/RUN.BAT"; then
    echo "the user that DOSBox runs as cannot read $folder/RUN.BAT" >&2
    exit 1
fi
exec "${as_user[@]}" env HOME="$folder" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    timeout -k 10 240 "$dosbox" -conf "$folder/DOSBOX.CNF" -noconsole </dev/null 2>&1
