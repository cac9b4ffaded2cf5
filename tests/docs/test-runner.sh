#!/usr/bin/env bash
# tools/test.sh, make test's runner, against a fake ctest: one line per test
# program (no "Start" lines), ctest's failure kept as the exit code, and a
# last line naming every check that did not run in any build, each once.
# usage: test-runner.sh SOURCE_DIR
set -uo pipefail
src=$1
failed=0
fail() { echo "FAIL: $*"; failed=1; }
work=$(mktemp -d)
trap 'rm -rf --one-file-system "$work"' EXIT

mkdir -p "$work/bin" "$work/one" "$work/two"
# The fake prints what ctest prints and writes the log ctest writes, from
# the files beside it: ./status (its exit code) and ./log.
cat >"$work/bin/ctest" <<'FAKE'
#!/bin/sh
echo "Test project $(pwd)"
echo "      Start  1: test_host"
echo " 1/1 Test  #1: test_host ........................   Passed    0.06 sec"
mkdir -p Testing/Temporary
cp log Testing/Temporary/LastTest.log
exit "$(cat status)"
FAKE
chmod +x "$work/bin/ctest"
log() {  # a LastTest.log of test $2 whose output is the rest
  local name=$2
  shift 2
  printf '1/1 Testing: %s\n1/1 Test: %s\nOutput:\n----------\n' "$name" "$name"
  printf '%s\n' "$@"
  printf '<end of output>\nTest Passed.\n'
}
{ log x docs_man_page "SKIP: the man page's check (groff is missing: apt-get install -y groff-base)"
  log x test_host "/src/tests/host/FileTest.cpp:126: Skipped" "as root: root opens any file" "[  PASSED  ] 89 tests."
} >"$work/one/log"
# The second build skips the same test again, and one more.
{ log x test_host "/src/tests/host/FileTest.cpp:126: Skipped" "as root: root opens any file"
  log x test_run "/src/tests/run/X.cpp:9: Skipped" ""
} >"$work/two/log"

run() {  # the exit codes of the two builds' ctest
  echo "$1" >"$work/one/status"
  echo "$2" >"$work/two/status"
  status=0
  (cd "$work" && PATH=$work/bin:$PATH "$src/tools/test.sh" 2 one two) >"$work/out" 2>&1 || status=$?
}

run 0 0
[ "$status" = 0 ] || fail "two passing builds gave $status"
! grep -q 'Start ' "$work/out" || fail "ctest's Start lines are printed"
[ "$(grep -c 'Test  #1: test_host' "$work/out")" = 2 ] || fail "not one line per program and build: $(cat "$work/out")"
want="Did not run: the man page's check (groff is missing: apt-get install -y groff-base); test_host FileTest.cpp:126 (as root: root opens any file); test_run X.cpp:9 (no reason given)."
[ "$(tail -n 1 "$work/out")" = "$want" ] || fail "the last line is:"$'\n'"$(tail -n 1 "$work/out")"$'\n'"not:"$'\n'"$want"

run 0 8
[ "$status" = 1 ] || fail "a failing second build gave $status"
[ "$(tail -n 1 "$work/out")" = "$want" ] || fail "after a failure the last line is: $(tail -n 1 "$work/out")"
run 8 0
[ "$status" = 1 ] || fail "a failing first build gave $status"
grep -q '^two:' "$work/out" || fail "the second build did not run after the first failed"

: >"$work/one/log"
: >"$work/two/log"
run 0 0
[ "$(tail -n 1 "$work/out")" = "Every check ran in one two." ] || fail "with no skips the last line is: $(tail -n 1 "$work/out")"

exit $failed
