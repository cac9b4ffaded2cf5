#!/usr/bin/env bash
# The licence and the package agree with the programs: LICENSE is the MIT
# licence --version names, of the Natalix developers, over the years
# --version says; debian/copyright holds the same text in its machine-readable
# form; the package's version is the programs' version; the README names the
# licence. (lintian checks the package itself: make deb.)
# usage: package.sh SOURCE_DIR NATALIX NATALIX_MKBBS
set -uo pipefail
src=$1 natalix=$2 mkbbs=$3
failed=0
fail() { echo "FAIL: $*"; failed=1; }

version_text=$("$natalix" --version)
version=$(sed -n '1s/^natalix //p' <<<"$version_text")
[ -n "$version" ] || fail "natalix --version names no version: $version_text"
[ "$("$mkbbs" --version)" = "natalix-mkbbs $version" ] || fail "natalix-mkbbs --version is not $version: $("$mkbbs" --version)"
package=$(sed -n '1s/^natalix (\([^)]*\)).*/\1/p' "$src/debian/changelog")
[ "$package" = "$version" ] || fail "debian/changelog's version is '$package', the programs' $version"

grep -q '^License MIT' <<<"$version_text" || fail "natalix --version does not name the MIT licence: $version_text"
[ "$(head -n 1 "$src/LICENSE")" = "MIT License" ] || fail "LICENSE is not the MIT licence"
holder=$(grep -m1 '^Copyright (c) ' "$src/LICENSE")
grep -qE '^Copyright \(c\) [0-9]{4}(-[0-9]{4})? the Natalix developers$' <<<"$holder" ||
  fail "LICENSE's copyright line is '$holder'"
# The year --version gives lies within LICENSE's years, and debian/copyright's.
year=$(grep -oE 'Copyright \(C\) [0-9]{4}' <<<"$version_text" | grep -oE '[0-9]{4}')
within() {  # YEAR "FIRST[-LAST]"
  local first=${2%-*} last=${2#*-}
  [ -n "$1" ] && [ "$1" -ge "$first" ] && [ "$1" -le "$last" ]
}
within "$year" "$(grep -oE '[0-9]{4}(-[0-9]{4})?' <<<"$holder")" || fail "LICENSE's years ($holder) leave out $year"
copyright=$(sed -n 's/^Copyright: //p' "$src/debian/copyright")
grep -qE '^[0-9]{4}(-[0-9]{4})? the Natalix developers$' <<<"$copyright" || fail "debian/copyright's holder is '$copyright'"
within "$year" "${copyright%% *}" || fail "debian/copyright's years ($copyright) leave out $year"

# DEP-5: the format line, one Files: * paragraph, and its licence's text is
# LICENSE's permission notice and disclaimer (MIT is Expat in Debian's names).
[ "$(head -n 1 "$src/debian/copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "debian/copyright is not in the machine-readable format"
grep -qx 'Files: \*' "$src/debian/copyright" || fail "debian/copyright has no Files: * paragraph"
grep -qx 'License: Expat' "$src/debian/copyright" || fail "debian/copyright's licence is not Expat"
text=$(awk '/^License: Expat$/ { n++; next } n == 2 && /^ / { sub(/^ /, ""); if ($0 == ".") $0 = ""; print; next } n == 2 && !/^ / { exit }' \
       "$src/debian/copyright")
[ "$text" = "$(sed -n '/^Permission is hereby granted/,$p' "$src/LICENSE")" ] ||
  fail "debian/copyright's Expat text is not LICENSE's"

grep -q '\[LICENSE\](LICENSE)' "$src/README.md" || fail "the README does not name LICENSE"

exit $failed
