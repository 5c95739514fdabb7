#!/usr/bin/env bash
# The manual pages: mandoc and groff (which Debian's man uses) find nothing
# to warn about, both render every line within 80 columns, and each page's
# EXIT STATUS list holds exactly the statuses that the README's table gives
# its program, so neither can gain a status the other lacks. Each page is
# dated (.Dd) by its last change: the day, in UTC, of the last commit that
# changed it, or today while it has changes not committed (not checked
# without git or outside a checkout).
#
# Usage: man_pages_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1

source "$(dirname "$0")/../support/script_helpers.sh"
skip_without mandoc:mandoc groff:groff col:bsdextrautils

for page in cachebench kerfmill; do
    file=$source_dir/man/$page.1
    status=0
    lint=$(mandoc -T lint -W warning "$file" 2>&1) || status=$?
    [ "$status" -eq 0 ] && [ -z "$lint" ] || fail_later "mandoc -T lint -W warning $page.1 (status $status):"$'\n'"$lint"
    # man on an 80-column terminal sets the line length to 78n; the
    # typesetter has lines of its own.
    for device in "-Tutf8 -rLL=78n" -Tps; do
        warnings=$(groff -mandoc -ww -z $device "$file" 2>&1) || fail_later "groff $device failed on $page.1"
        [ -z "$warnings" ] || fail_later "groff -mandoc -ww $device $page.1 warns:"$'\n'"$warnings"
    done
    # A table or display that does not fit runs past the terminal's edge.
    for render in "groff -mandoc -Tascii -rLL=78n" "mandoc -Tascii"; do
        wide=$($render "$file" 2>/dev/null | col -bx | awk 'length($0) > 80')
        [ -z "$wide" ] || fail_later "$render $page.1 has lines wider than 80 columns:"$'\n'"$wide"
    done
done

# The statuses of one column of the README's "Exit statuses" table (column 3
# is cachebench, 4 kerfmill), one per line.
readme_statuses() {
    awk -F'|' -v column="$1" '
        /^## / { in_table = ($0 == "## Exit statuses") }
        in_table && /^\| *[0-9]/ {
            cell = $column; gsub(/^ +| +$/, "", cell)
            if (cell != "") { n = split($2, codes, /[^0-9]+/); for (i = 1; i <= n; i++) if (codes[i] != "") print codes[i] }
        }' "$source_dir/README.md" | sort -n
}

# The statuses that a page's EXIT STATUS list names in its .It lines.
page_statuses() {
    awk '
        /^\.Sh / { in_section = ($0 == ".Sh EXIT STATUS") }
        in_section && /^\.It / { n = split(substr($0, 5), codes, /[^0-9]+/); for (i = 1; i <= n; i++) if (codes[i] != "") print codes[i] }
    ' "$source_dir/man/$1.1" | sort -n
}

column=3
for page in cachebench kerfmill; do
    readme=$(readme_statuses $column)
    manual=$(page_statuses $page)
    [ -n "$readme" ] || fail_later "no statuses for $page in README.md's Exit statuses table"
    [ "$readme" = "$manual" ] || fail_later "$page.1 lists the statuses $(echo $manual), README.md $(echo $readme)"
    column=4
done

# The page's date as mdoc writes it: "December 13, 2026".
page_date() {
    sed -n 's/^\.Dd //p' "$source_dir/man/$1.1"
}
git=(git --no-optional-locks -c safe.directory=* -C "$source_dir")
if ! command -v git >/dev/null; then
    echo "the pages' dates not checked: git not found (Debian: git)"
elif ! "${git[@]}" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "the pages' dates not checked: $source_dir is not a git checkout"
else
    for page in cachebench kerfmill; do
        if [ -n "$("${git[@]}" status --porcelain -- "man/$page.1")" ]; then
            changed=now
        else
            changed=@$("${git[@]}" log -1 --format=%ct -- "man/$page.1")
        fi
        [ "$changed" != @ ] || { fail_later "git knows no commit of man/$page.1"; continue; }
        expected=$(LC_ALL=C TZ=UTC date -d "$changed" '+%B %-d, %Y')
        [ "$(page_date $page)" = "$expected" ] ||
            fail_later "$page.1 is dated '$(page_date $page)', its last change was on $expected: .Dd $expected"
    done
fi

[ "$failed" -eq 0 ] && echo PASS
exit "$failed"
