#!/usr/bin/env bash
# make test's runner: ctest in each build directory given, one line per test
# program (ctest's "Start" lines left out) and a failing program's output in
# full; then one line naming each check that did not run and what would run
# it, so no skip passes unseen.
# usage: tools/test.sh JOBS BUILD_DIR...
set -uo pipefail
jobs=$1
shift
status=0
for build in "$@"; do
  echo "$build:"
  rm -f "$build/Testing/Temporary/LastTest.log"
  (cd "$build" && ctest --output-on-failure -j "$jobs") | grep -v '^ *Start  *[0-9][0-9]*: '
  [ "${PIPESTATUS[0]}" = 0 ] || status=1
done

# A script test that cannot run says "SKIP: what (what runs it)" and exits
# 77; a GoogleTest skip prints "FILE:LINE: Skipped" and its reason.
skipped=$(for build in "$@"; do
  log=$build/Testing/Temporary/LastTest.log
  [ -f "$log" ] || continue
  awk '
    /^[0-9]+\/[0-9]+ Test: / { test = $3; next }
    reason != "" { print test " " reason " (" ($0 == "" ? "no reason given" : $0) ")"; reason = ""; next }
    /^SKIP: / { print substr($0, 7); next }
    /: Skipped$/ { reason = $0; sub(/: Skipped$/, "", reason); sub(/^.*\//, "", reason) }
  ' "$log"
done | awk '!seen[$0]++ { all = all (all == "" ? "" : "; ") $0 } END { print all }')
if [ -n "$skipped" ]; then
  echo "Did not run: $skipped."
else
  echo "Every check ran in $*."
fi
exit $status
