#!/usr/bin/env bash
# Runs the README's kerfmill session (the indented block that starts with
# `$ cd "$(mktemp -d)"`) as written, in one shell, with the kerfmill under
# test first on PATH, and compares what each command prints with the lines
# the README shows after it: the texts, the codes and, with `exact`, the
# stop locations, which the README gives as the release build with Debian
# 12's g++ makes them (another compiler or build places the code
# elsewhere). The README leaves out the CR of the stop message's line end.
#
# Usage: readme_session_test.sh SOURCE_DIR KERFMILL WORK_DIR exact|texts
set -euo pipefail
source_dir=$(realpath "$1")
kerfmill=$(realpath "$2")
work=$3
locations=$4
. "$source_dir/tests/support/script_helpers.sh"

enter_fresh_folder "$work" "$work/bin" "$work/tmp" "$work/printed" "$work/shown"
work=$(pwd)
ln -s "$kerfmill" bin/kerfmill
awk '/^    \$ cd "\$\(mktemp -d\)"$/ { inside = 1 } inside && !/^    / { exit } inside { print substr($0, 5) }' \
    "$source_dir/README.md" >session.txt
[ -s session.txt ] || fail "README.md has no session that starts with cd \"\$(mktemp -d)\""

# Each "$ " line is a command; the lines up to the next one are its output.
count=0
while IFS= read -r line; do
    if [[ $line == '$ '* ]]; then
        count=$((count + 1))
        printf '%s\n' "${line#\$ }" >"shown/$count.command"
        : >"shown/$count"
    else
        printf '%s\n' "$line" >>"shown/$count"
    fi
done <session.txt

for i in $(seq "$count"); do
    printf '{ %s\n} >"%s/printed/%d" 2>&1\n' "$(cat "shown/$i.command")" "$work" "$i"
done >session.sh
PATH="$work/bin:$PATH" TMPDIR="$work/tmp" bash session.sh || true

# "at SSSS:OOOO." with the digits left out, unless they are compared.
unless_exact() {
    if [ "$locations" = exact ]; then cat; else sed -E 's/ at [0-9A-F]{4}:[0-9A-F]{4}\./ at SSSS:OOOO./'; fi
}
for i in $(seq "$count"); do
    cmp -s <(tr -d '\r' <"printed/$i" | unless_exact) <(unless_exact <"shown/$i") ||
        fail_later "\$ $(cat "shown/$i.command"): the README shows [$(cat "shown/$i")], the run printed [$(cat "printed/$i")]"
done
exit "$failed"
