#!/usr/bin/env bash
# The man pages: groff finds nothing to warn about, the usual sections are
# there, FILES names every file the program reads and writes, ENVIRONMENT
# every variable the source reads (its test hooks aside, which no page names),
# every option a page documents is one the program takes, every option its
# --help lists is documented, and the exit codes are the program's.
# usage: man-page.sh SOURCE_DIR NATALIX NATALIX_MKBBS
#        exit 77 when groff is not installed
set -uo pipefail
src=$1
natalix=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
mkbbs=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
page=$src/docs/natalix.1
mkbbs_page=$src/docs/natalix-mkbbs.1
command -v groff >/dev/null 2>&1 || { echo "SKIP: the man page's check (groff is missing: apt-get install -y groff-base)"; exit 77; }
failed=0
fail() { echo "FAIL: $*"; failed=1; }
work=$(mktemp -d)
trap 'rm -rf --one-file-system "$work"' EXIT
# Variables only the test build of the program reads (tests/support/Faults.h).
hooks="NATALIX_FAULT_SIGNAL NATALIX_POWER_CUT"

# Warnings of every kind, in the typesetter's and the terminal's line breaking.
for one in "$page" "$mkbbs_page"; do
  for device in ps utf8; do
    warnings=$(LC_ALL=C.UTF-8 groff -man -T"$device" -ww -z "$one" 2>&1)
    [ -z "$warnings" ] || fail "groff -man -T$device -ww -z $one warns:"$'\n'"$warnings"
  done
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
# Read through the seam's GetEnv (host/Seam.h).
variables=$(grep -rhoE 'GetEnv\("[A-Za-z_][A-Za-z_0-9]*"\)' "$src/src" | sed -E 's/GetEnv\("(.*)"\)/\1/' | sort -u |
  grep -vxF "$(tr ' ' '\n' <<<"$hooks")")
[ -n "$variables" ] || fail "found no GetEnv(\"...\") in $src/src"
grep -rqF '"NATALIX_DRIVE_"' "$src/src" || fail "the drive variables' prefix is no longer in $src/src"
for name in $variables NATALIX_DRIVE_A NATALIX_DRIVE_Z TZ LC_ALL LC_CTYPE LANG; do
  grep -qw -- "$name" <<<"$environment" || fail "ENVIRONMENT does not name $name"
done

for hook in $hooks; do
  ! grep -qF -- "$hook" "$page" "$mkbbs_page" || fail "a man page names the test hook $hook"
done

# The options of a page's OPTIONS section, one a line with its argument's
# placeholder: "--journal file". The tags are the lines after .TP.
options_of() {
  awk '/^\.SH/ { inside = ($0 == ".SH OPTIONS"); next } inside && tag { print; tag = 0 } /^\.TP/ { tag = 1 }' "$1" |
    sed -E 's/^\.[A-Z]+ //; s/\\-/-/g; s/"//g' | tr ',' '\n' | sed -E 's/^ +//; s/ +$//' | grep '^-'
}
# The options a program's --help lists.
help_options() {
  "$1" --help | grep -E '^ +-' | grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z-]*' | sed -E 's/^[ ,]//' | sort -u
}
# Each documented option, against the program: never a usage error (2).
# $1 the program, $2 its page, $3 what stands for an argument, $4 a command
# that prepares a run's directory and prints the arguments to give before
# the option.
accepted() {
  local program=$1 documented n=0 option placeholder status
  documented=$(options_of "$2")
  [ -n "$documented" ] || fail "found no options in $2"
  while read -r option placeholder; do
    n=$((n + 1))
    mkdir -p "$work/run$n"
    local before
    before=$($4 "$work/run$n")
    # An option that goes only with a mode is given with it, as the
    # synopsis shows it.
    case "$(basename "$program"):$option" in
      natalix:-v | natalix:--verbose) before="$before --undo" ;;
    esac
    status=0
    # shellcheck disable=SC2086  # $before and the argument are words
    (cd "$work/run$n" && NATALIX_NO_WAIT=1 NATALIX_DRIVE_C="$work/run$n" \
       "$program" $before "$option" ${placeholder:+$3} </dev/null >"$work/out$n" 2>&1) || status=$?
    [ "$status" != 2 ] || fail "$(basename "$program") does not take $option ${placeholder:+$3}, which $(basename "$2") documents: $(head -n 1 "$work/out$n")"
  done <<<"$documented"
  local listed
  for listed in $(help_options "$program"); do
    grep -qxE -- "$listed( .*)?" <<<"$documented" || fail "$(basename "$2") does not document $listed, which $(basename "$program") --help lists"
  done
}
nothing() { :; }
fresh_tree() { echo "$1/tree"; }
accepted "$natalix" "$page" "$work/journal" nothing
accepted "$mkbbs" "$mkbbs_page" 1 fresh_tree

# Exit codes: the program's --help and the page give the same, and the
# binary gives 0, 1 and 2 where the page says.
status=$(section "EXIT STATUS")
help_codes=$("$natalix" --help | sed -n '/^Exit status/,/^See/p' | grep -oE '\b[0-9]{1,3}\b' | sort -u)
[ -n "$help_codes" ] || fail "natalix --help gives no exit codes"
for code in $help_codes; do
  grep -qE "^ +([0-9]+, )*$code(,| |$)" <<<"$status" || fail "EXIT STATUS does not give code $code"
done
code() { local got=0; (cd "$work" && NATALIX_NO_WAIT=1 "$@" </dev/null >/dev/null 2>&1) || got=$?; echo "$got"; }
mkdir -p "$work/empty"
[ "$(code "$natalix" --help)" = 0 ] || fail "natalix --help does not end with 0"
[ "$(code "$natalix" --bogus)" = 2 ] || fail "a usage error does not end with 2"
[ "$(cd "$work/empty" && code "$natalix")" = 1 ] || fail "a run without NATLIX.CFG does not end with 1"

exit $failed
