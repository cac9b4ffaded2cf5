#!/usr/bin/env bash
# NATLIX.DOC, the sysop's guide as a DOS text file: made from docs/guide.txt
# with CR LF line ends, printable ASCII, at most 79 columns, and naming the
# files the program's screens send the sysop to it about. Then the converter
# itself: it refuses what a DOS screen cannot show, naming the line.
# usage: dos-guide.sh SOURCE_DIR BUILT_NATLIX.DOC CMAKE
set -uo pipefail
src=$1 doc=$2 cmake=$3
failed=0
fail() { echo "FAIL: $*"; failed=1; }
work=$(mktemp -d)
trap 'rm -rf --one-file-system "$work"' EXIT

[ -s "$doc" ] || { echo "FAIL: $doc is missing or empty"; exit 1; }
export LC_ALL=C
# Every LF has its CR, every CR its LF, and the last line has its end.
bare=$(awk '!/\r$/ { print NR }' "$doc" | head -n 5)
[ -z "$bare" ] || fail "lines of $doc that end without CR LF: $bare"
[ "$(tr -cd '\r' <"$doc" | wc -c)" -eq "$(tr -cd '\n' <"$doc" | wc -c)" ] || fail "CR and LF do not pair up in $doc"
[ "$(tail -c 2 "$doc" | od -An -c | tr -d ' ')" = '\r\n' ] || fail "$doc does not end with CR LF"
# Printable ASCII (the part of code page 437 every viewer shows alike) only.
tr -d '\r\n' <"$doc" | grep -q '[^ -~]' && fail "$doc holds a byte that is not printable ASCII"
long=$(tr -d '\r' <"$doc" | awk 'length > 79 { print NR ": " length }')
[ -z "$long" ] || fail "lines longer than 79 columns: $long"
tr -d '\r' <"$doc" | cmp -s - "$src/docs/guide.txt" || fail "$doc is not docs/guide.txt with CR LF"

for name in NATLIX.CFG NATLIX.TXT NATLIX.REG NATLIX.DAT TTPROT.EXE SYSDAT2.DAT SYSDAT1.DAT \
            USERS.DAT USERS.IDX ALIAS.IDX USERS.SPM USERS.SPF MCONF.DAT FAREA.DAT \
            M####.HDR M####.TXT DISPLAY NATALIX_DRIVE_C RESCAN; do
  grep -qF -- "$name" "$doc" || fail "$doc does not name $name"
done

convert() { "$cmake" -DINPUT="$work/in.txt" -DOUTPUT="$work/out.doc" -P "$src/docs/dos-text.cmake" 2>&1; }
# Semicolons and brackets are text like any other.
printf 'a; b [c\nd ] e;\n' >"$work/in.txt"
convert >/dev/null || fail "the converter refused plain text"
[ "$(od -An -c "$work/out.doc" | tr -d ' \n')" = 'a;b[c\r\nd]e;\r\n' ] || fail "the converter changed the text"
refused() {  # printf-format of the input, the line the message must name
  # shellcheck disable=SC2059  # the input is given as a format, for its escapes
  printf "$1" >"$work/in.txt"
  rm -f "$work/out.doc"
  local message
  if message=$(convert); then fail "the converter took $2"; fi
  grep -qF "in.txt:$3:" <<<"$message" || fail "the converter's message for $2 names no line $3: $message"
  [ ! -e "$work/out.doc" ] || fail "the converter wrote a file for $2"
}
refused 'ok\n\tindented\n' "a tab" 2
refused 'ok\nok\ncaf\303\251\n' "a non-ASCII byte" 3
refused 'ok\nx\ry\n' "a CR within a line" 2
refused "ok\n[\n$(printf '%080d' 0)\n" "an 80-column line" 3
# A source saved with DOS line ends gives the same file, not CR CR LF.
printf 'a\r\nb\r\n' >"$work/in.txt"
convert >/dev/null || fail "the converter refused CR LF line ends"
[ "$(od -An -c "$work/out.doc" | tr -d ' \n')" = 'a\r\nb\r\n' ] || fail "the converter doubled the CR of CR LF"
printf 'no line end' >"$work/in.txt"
convert >/dev/null && fail "the converter took a last line without its end"
printf '%079d\n' 0 >"$work/in.txt"
convert >/dev/null || fail "the converter refused a 79-column line"

exit $failed
