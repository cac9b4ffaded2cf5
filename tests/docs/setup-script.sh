#!/usr/bin/env bash
# tools/setup.sh against fake dpkg-query, apt-get, apt-cache, id and sudo on
# a PATH of their own: what it installs, through what, and what it says when
# it cannot. The real package database is never asked.
# usage: setup-script.sh SOURCE_DIR
set -uo pipefail
src=$1
failed=0
fail() { echo "FAIL: $*"; failed=1; }
work=$(mktemp -d)
trap 'rm -rf --one-file-system "$work"' EXIT

# The fakes keep their state in $FAKE: installed (one package a line),
# unavailable (packages apt-get cannot install), lists (after an update),
# log (every apt-get call, as "USER ARGS", USER root or sudo-root or a uid).
bin=$work/bin
mkdir -p "$bin"
for tool in sh env grep sed tr head cat; do
  ln -s "$(command -v "$tool")" "$bin/$tool"
done
cat >"$bin/dpkg-query" <<'FAKE'
#!/bin/sh
package=; format=
for arg; do case $arg in -f=*) format=${arg#-f=} ;; -*) ;; *) package=$arg ;; esac; done
grep -qx "$package" "$FAKE/installed" 2>/dev/null || { echo "dpkg-query: no packages found matching $package" >&2; exit 1; }
case $format in
  *Status*) echo installed ;;
  *Depends*) [ "$package" = clang ] && echo "clang-$FAKE_CLANG (>= $FAKE_CLANG~)" || echo "libc6" ;;
esac
FAKE
cat >"$bin/apt-cache" <<'FAKE'
#!/bin/sh
[ "$1 $2" = "depends clang" ] && [ -f "$FAKE/lists" ] && printf 'clang\n  Depends: clang-%s\n' "$FAKE_CLANG"
exit 0
FAKE
cat >"$bin/apt-get" <<'FAKE'
#!/bin/sh
who=${FAKE_SUDO:+sudo-}root
[ -n "${FAKE_SUDO:-}" ] || [ "$FAKE_UID" = 0 ] || who=$FAKE_UID
[ "${DEBIAN_FRONTEND:-}" = noninteractive ] || who="$who(interactive)"
[ -t 0 ] && who="$who(stdin)"
echo "$who $*" >>"$FAKE/log"
[ "$who" = root ] || [ "$who" = sudo-root ] || { echo "E: you are not root" >&2; exit 100; }
status=0
for arg; do
  case $arg in
    update) : >"$FAKE/lists" ;;
    -*|install) ;;
    *) if grep -qx "$arg" "$FAKE/unavailable" 2>/dev/null; then echo "E: Unable to locate package $arg" >&2; status=100
       else echo "$arg" >>"$FAKE/installed"; fi ;;
  esac
done
exit $status
FAKE
cat >"$bin/id" <<'FAKE'
#!/bin/sh
echo "$FAKE_UID"
FAKE
chmod +x "$bin"/*
sudo_fake() {
  printf '%s\n' '#!/bin/sh' 'FAKE_SUDO=1 exec "$@"' >"$bin/sudo"
  chmod +x "$bin/sudo"
}

everything="g++ cmake make zlib1g-dev libgtest-dev groff-base systemd man-db ansilove python3 clang libclang-rt-14-dev libbenchmark-dev strace time debootstrap build-essential dpkg-dev debhelper lintian"

# One case: a name, the uid, sudo (yes/no), the installed packages, the
# unavailable ones, the targets; then the exit code, the apt-get calls (one a
# line, "" for none) and the last line of standard error ("" for nothing
# said) it must give.
check() {
  local name=$1 uid=$2 sudo=$3 installed=$4 unavailable=$5 targets=$6 want_status=$7 want_log=$8 want_last=$9
  local fake=$work/$name
  mkdir -p "$fake"
  tr ' ' '\n' <<<"$installed" | grep . >"$fake/installed"
  tr ' ' '\n' <<<"$unavailable" | grep . >"$fake/unavailable"
  rm -f "$bin/sudo"
  [ "$sudo" = no ] || sudo_fake
  local status=0
  # shellcheck disable=SC2086  # the targets are words
  env -i PATH="$bin" FAKE="$fake" FAKE_UID="$uid" FAKE_CLANG=14 /bin/sh "$src/tools/setup.sh" $targets \
    >"$fake/out" 2>"$fake/err" </dev/null || status=$?
  [ "$status" = "$want_status" ] || fail "$name: exit code $status, not $want_status; it said: $(cat "$fake/err")"
  local log
  log=$(cat "$fake/log" 2>/dev/null)
  [ "$log" = "$want_log" ] || fail "$name: apt-get was called as:"$'\n'"$log"$'\n'"not:"$'\n'"$want_log"
  [ "$(tail -n 1 "$fake/err")" = "$want_last" ] || fail "$name: the last line said is '$(tail -n 1 "$fake/err")', not '$want_last'"
  [ ! -s "$fake/out" ] || fail "$name: it printed on standard output: $(cat "$fake/out")"
}

install="-qq install -y --no-install-recommends"
check nothing-missing 0 no "$everything" "" "all" 0 "" ""
check make-only 1000 no "g++ cmake make zlib1g-dev" "" "" 0 "" ""
check as-root 0 no "g++ cmake make zlib1g-dev systemd" "" "test" 0 \
  "root -qq update"$'\n'"root $install libgtest-dev groff-base man-db" "natalix: installing libgtest-dev groff-base man-db"
check with-sudo 1000 yes "g++ cmake make zlib1g-dev systemd python3" "" "test demo" 0 \
  "sudo-root -qq update"$'\n'"sudo-root $install libgtest-dev groff-base man-db ansilove" "natalix: installing libgtest-dev groff-base man-db ansilove"
check from-nothing 0 no "" "" "test" 0 \
  "root -qq update"$'\n'"root $install g++ cmake make zlib1g-dev libgtest-dev groff-base systemd man-db" \
  "natalix: installing g++ cmake make zlib1g-dev libgtest-dev groff-base systemd man-db"
check no-sudo 1000 no "g++ make" "" "demo" 1 "" \
  "apt-get update && apt-get install -y --no-install-recommends cmake zlib1g-dev ansilove python3"
check not-available 0 no "g++ cmake make zlib1g-dev" "ansilove" "demo" 1 \
  "root -qq update"$'\n'"root $install ansilove python3" \
  "natalix: ansilove (the demo's picture) is missing: apt-get install -y ansilove"
check fuzz-runtime 0 no "g++ cmake make zlib1g-dev clang" "" "fuzz" 0 \
  "root -qq update"$'\n'"root $install libclang-rt-14-dev" "natalix: installing libclang-rt-14-dev"
check fuzz-clang-after-update 0 no "g++ cmake make zlib1g-dev" "" "fuzz" 0 \
  "root -qq update"$'\n'"root $install clang libclang-rt-14-dev" "natalix: installing clang libclang-rt-14-dev"
check bench 0 no "g++ cmake make zlib1g-dev strace" "" "bench" 0 \
  "root -qq update"$'\n'"root $install libbenchmark-dev time" "natalix: installing libbenchmark-dev time"
check fresh 0 no "g++ cmake make zlib1g-dev" "" "fresh" 0 \
  "root -qq update"$'\n'"root $install debootstrap" "natalix: installing debootstrap"
check deb 0 no "g++ cmake make zlib1g-dev dpkg-dev" "" "deb" 0 \
  "root -qq update"$'\n'"root $install build-essential debhelper lintian" "natalix: installing build-essential debhelper lintian"
check deb-not-available 0 no "g++ cmake make zlib1g-dev build-essential dpkg-dev debhelper" "lintian" "deb" 1 \
  "root -qq update"$'\n'"root $install lintian" \
  "natalix: lintian (make deb's check of the package) is missing: apt-get install -y lintian"
check unknown-target 0 no "$everything" "" "tests" 2 "" "usage: sh tools/setup.sh [demo|test|fuzz|bench|fresh|deb|all]..."

# The no-sudo line is one that works when pasted as root.
grep -qx 'apt-get update && apt-get install .*' "$work/no-sudo/err" || fail "no-sudo: no apt-get line to paste"

exit $failed
