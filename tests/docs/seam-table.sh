#!/usr/bin/env bash
# docs/ARCHITECTURE.md's table of the seam against host/Seam.h and the tests'
# counting (tests/support/Faults.cpp): every entry of SystemCalls named once,
# none that is not one, and the rows it calls never counted are exactly the
# entries the counting leaves alone.
# usage: seam-table.sh SOURCE_DIR
set -uo pipefail
src=$1
failed=0
fail() { echo "FAIL: $*"; failed=1; }

entries=$(sed -n '/^struct SystemCalls {/,/^};/p' "$src/src/host/Seam.h" |
  grep -oE '\(\*[A-Za-z]+\)' | tr -d '(*)' | sort)
[ -n "$entries" ] || { echo "FAIL: no entries found in Seam.h"; exit 1; }
table=$(sed -n '/^## The seam$/,/^## /p' "$src/docs/ARCHITECTURE.md" | grep '^| `')
named=$(printf '%s\n' "$table" | cut -d'|' -f2 | grep -oE '`[A-Za-z]+`' | tr -d '`' | sort)

missing=$(comm -23 <(printf '%s\n' "$entries") <(printf '%s\n' "$named"))
extra=$(comm -13 <(printf '%s\n' "$entries") <(printf '%s\n' "$named" | sort -u))
twice=$(printf '%s\n' "$named" | uniq -d)
[ -z "$missing" ] || fail "entries the table leaves out: $(echo $missing)"
[ -z "$extra" ] || fail "names in the table that are no entry: $(echo $extra)"
[ -z "$twice" ] || fail "entries named twice: $(echo $twice)"

counted=$(grep -oE 'calls\.[A-Za-z]+ = Counted<' "$src/tests/support/Faults.cpp" | sed -E 's/calls\.([A-Za-z]+) .*/\1/' | sort)
[ -n "$counted" ] || { echo "FAIL: no counted entries found in tests/support/Faults.cpp"; exit 1; }
uncounted=$(comm -23 <(printf '%s\n' "$entries") <(printf '%s\n' "$counted"))
never=$(printf '%s\n' "$table" | awk -F'|' '$4 ~ /never/ { print $2 }' | grep -oE '`[A-Za-z]+`' | tr -d '`' | sort)
[ "$uncounted" = "$never" ] || fail "uncounted entries: the counting leaves '$(echo $uncounted)', the table '$(echo $never)'"

[ "$failed" = 0 ] && echo "seam table: $(echo "$entries" | wc -l) entries, $(echo "$uncounted" | wc -l) uncounted"
exit "$failed"
