#!/usr/bin/env bash
# Checks that the sources are laid out as .clang-format and .editorconfig
# say: the C++ as clang-format writes it, the shell scripts indented four
# spaces a level, and no file with tabs for indents, trailing blanks or a
# missing last line end. Names each file and line that differs and exits 1;
# exits 77 (skipped) without clang-format or outside a git checkout.
#
# Usage: check-format.sh [SOURCE_DIR]
set -euo pipefail

cd "${1:-$(dirname "$0")/..}"
command -v clang-format >/dev/null || { echo "SKIP: clang-format not found (Debian: clang-format)"; exit 77; }
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "SKIP: not a git checkout"; exit 77; }
status=0

mapfile -t cxx < <(git ls-files '*.cpp' '*.h')
for file in "${cxx[@]}"; do
    clang-format --dry-run --Werror "$file" 2>/dev/null || {
        echo "$file: not as clang-format writes it (clang-format -i $file)"
        status=1
    }
done

# A line after one that opens a block (then, do, else, {) is indented four
# spaces more than it.
mapfile -t scripts < <(git ls-files '*.sh' .ci/run)
awk '
    FNR == 1 { opens = 0 }
    /^[ ]*$/ { next }
    {
        indent = match($0, /[^ ]/) - 1
        if (opens && indent != opened + 4) {
            print FILENAME ":" FNR ": indented " indent " spaces, not " opened + 4
            bad = 1
        }
        opens = $0 !~ /^[ ]*#/ && $0 ~ /(then|do|else|[{])[ ]*$/
        opened = indent
    }
    END { exit bad }
' "${scripts[@]}" || status=1

mapfile -t files < <(git ls-files)
for file in "${files[@]}"; do
    [ -f "$file" ] && grep -Iq . "$file" || continue
    if grep -nE '^ *'$'\t''| +$|'$'\t''+$' "$file" | head -3 | sed "s|^|$file:|" | grep .; then
        status=1
    fi
    [ -z "$(tail -c 1 "$file")" ] || { echo "$file: no line end after the last line"; status=1; }
done
exit "$status"
