#!/usr/bin/env bash
# The man page: groff finds nothing to warn about, the usual sections are
# there, FILES names every file the program reads and writes, and ENVIRONMENT
# every variable the source reads.
# usage: man-page.sh SOURCE_DIR     exit 77 when groff is not installed
set -uo pipefail
src=$1
page=$src/docs/natalix.1
command -v groff >/dev/null 2>&1 || { echo "groff is not installed (Debian: groff-base); skipped"; exit 77; }
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# Warnings of every kind, in the typesetter's and the terminal's line breaking.
for device in ps utf8; do
  warnings=$(LC_ALL=C.UTF-8 groff -man -T"$device" -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff -man -T$device -ww -z warns:"$'\n'"$warnings"
done

text=$(LC_ALL=C groff -man -Tascii -P-cbou "$page" 2>/dev/null)
section() {  # the rendered text of one section, up to the next heading
  printf '%s\n' "$text" | awk -v name="$1" '/^[A-Z]/ { inside = ($0 == name); next } inside'
}
for name in NAME SYNOPSIS DESCRIPTION FILES ENVIRONMENT "EXIT STATUS" EXAMPLES "SEE ALSO"; do
  [ -n "$(section "$name")" ] || fail "no section $name"
done

files=$(section FILES)
for name in NATLIX.CFG NATLIX.TXT NATLIX.REG NATLIX.DAT BIRTHDAY.BBS DECEMBER.26 \
            TTPROT.EXE SYSDAT2.DAT SYSDAT1.DAT 'MWORK\USERS.DAT' 'MWORK\USERS.IDX' \
            'MWORK\ALIAS.IDX' 'MWORK\USERS.SPM' 'MWORK\USERS.SPF' 'MWORK\MCONF.DAT' \
            'MWORK\FAREA.DAT' 'MWORK\M####.HDR' 'MWORK\M####.TXT' DISPLAY; do
  grep -qF -- "$name" <<<"$files" || fail "FILES does not name $name"
done

# Every variable named in the source; the drive variables are formed from a
# prefix and a letter.
environment=$(section ENVIRONMENT)
variables=$(grep -rhoE 'getenv\("[A-Za-z_][A-Za-z_0-9]*"\)' "$src/src" | sed -E 's/getenv\("(.*)"\)/\1/' | sort -u)
[ -n "$variables" ] || fail "found no getenv(\"...\") in $src/src"
grep -rqF '"NATALIX_DRIVE_"' "$src/src" || fail "the drive variables' prefix is no longer in $src/src"
for name in $variables NATALIX_DRIVE_A NATALIX_DRIVE_Z TZ LC_ALL LC_CTYPE LANG; do
  grep -qw -- "$name" <<<"$environment" || fail "ENVIRONMENT does not name $name"
done

# Exit codes as the README's table has them.
status=$(section "EXIT STATUS")
for code in 0 1; do
  grep -qE "^ +$code " <<<"$status" || fail "EXIT STATUS does not give code $code"
done

exit $failed
