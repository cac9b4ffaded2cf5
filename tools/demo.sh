#!/usr/bin/env bash
# make demo: a fresh demo BBS tree under build/demo, one monthly run of
# Natalix in it, and where to find what the run wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
demo="$top/build/demo"
rm -rf --one-file-system "$demo"
"$top/build/natalix-mkbbs" "$demo" --users 150 --conferences 5
# The program's screens send the sysop to NATLIX.DOC in its directory.
cp "$top/build/NATLIX.DOC" "$demo/NATALIX/NATLIX.DOC"
echo
echo "Running Natalix in $demo/NATALIX ..."
sleep 1
status=0
(cd "$demo/NATALIX" && NATALIX_DRIVE_C="$demo" "$top/build/natalix") || status=$?
echo
echo "Natalix ended with exit code $status."
bulletin=$(ls "$demo"/TRIBBS/DISPLAY/* 2>/dev/null | head -n 1 || true)
[ -n "$bulletin" ] || bulletin=$(ls "$demo"/NATALIX/BIRTHDAY.BBS 2>/dev/null || true)
report=$(ls "$demo"/NATALIX/*.[0-9][0-9] 2>/dev/null | head -n 1 || true)
echo "The bulletin for callers:    ${bulletin:-none}"
echo "The report for the sysop:    ${report:-none}"
echo "The sysop's guide:           $demo/NATALIX/NATLIX.DOC"
[ -z "$report" ] || { echo; cat "$report" | tr -d '\r'; }
# The picture of the bulletin; without it, one line says what would make it.
if [ -z "$bulletin" ]; then
  echo "natalix: no picture of the bulletin: the run wrote no bulletin"
elif ! command -v python3 >/dev/null 2>&1; then
  echo "natalix: no picture of the bulletin: python3 is missing: apt-get install -y python3"
elif ! command -v ansilove >/dev/null 2>&1; then
  echo "natalix: no picture of the bulletin: ansilove is missing: apt-get install -y ansilove"
# The BBS's @X colour codes become ANSI colours for the picture.
elif python3 "$top/tools/pcboard2ans.py" "$bulletin" "$demo/bulletin.ans" &&
     ansilove -q -o "$demo/bulletin.png" "$demo/bulletin.ans" >/dev/null 2>&1; then
  echo "The page callers will see:   $demo/bulletin.png"
else
  echo "natalix: no picture of the bulletin: ansilove could not draw $demo/bulletin.ans"
fi
exit 0
