#!/usr/bin/env bash
# The manual pages: mandoc finds nothing to warn about, and each page's EXIT
# STATUS list holds exactly the statuses that the README's table gives its
# program, so neither can gain a status the other lacks.
#
# Usage: man_pages_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1

command -v mandoc >/dev/null || { echo "SKIP: mandoc not found (Debian: mandoc)"; exit 77; }

failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}

for page in cachebench kerfmill; do
    file=$source_dir/man/$page.1
    status=0
    lint=$(mandoc -T lint -W warning "$file" 2>&1) || status=$?
    [ "$status" -eq 0 ] && [ -z "$lint" ] || fail "mandoc -T lint -W warning $page.1 (status $status):"$'\n'"$lint"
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
    [ -n "$readme" ] || fail "no statuses for $page in README.md's Exit statuses table"
    [ "$readme" = "$manual" ] || fail "$page.1 lists the statuses $(echo $manual), README.md $(echo $readme)"
    column=4
done

[ "$failed" -eq 0 ] && echo PASS
exit "$failed"
