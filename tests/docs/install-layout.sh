#!/usr/bin/env bash
# What an install lays down, under DESTDIR and a prefix: the two programs, the
# man page, the guide, the README and the examples, nothing else, each listed
# in the install's manifest (which make uninstall reads). The install of the
# build's own component writes its own manifest, so a sysop's
# install_manifest.txt stays as it was.
# usage: install-layout.sh BUILD_DIR CMAKE
set -uo pipefail
build=$1 cmake=$2
failed=0
fail() { echo "FAIL: $*"; failed=1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

manifest=$build/install_manifest.txt
before=$( [ -f "$manifest" ] && cksum <"$manifest" || echo none)
if ! DESTDIR=$work/dest "$cmake" --install "$build" --prefix /opt/natalix --component natalix >"$work/log" 2>&1; then
  cat "$work/log"
  echo "FAIL: cmake --install failed"
  exit 1
fi
[ "$( [ -f "$manifest" ] && cksum <"$manifest" || echo none)" = "$before" ] || fail "the install changed $manifest"

root=$work/dest/opt/natalix
expected="bin/natalix
bin/natalix-mkbbs
share/doc/natalix/NATLIX.DOC
share/doc/natalix/README.md
share/doc/natalix/examples/natalix.cron
share/doc/natalix/examples/natalix.service
share/doc/natalix/examples/natalix.timer
share/man/man1/natalix.1"
found=$(cd "$work/dest" && find . ! -type d | sed 's|^\./opt/natalix/||' | LC_ALL=C sort)
[ "$found" = "$expected" ] || fail "installed:"$'\n'"$found"$'\n'"expected:"$'\n'"$expected"
for program in natalix natalix-mkbbs; do
  [ -x "$root/bin/$program" ] || fail "bin/$program is not executable"
done
[ ! -x "$root/share/man/man1/natalix.1" ] || fail "the man page is executable"
cmp -s "$root/share/doc/natalix/NATLIX.DOC" "$build/NATLIX.DOC" || fail "the installed NATLIX.DOC is not the built one"

listed=$(LC_ALL=C sort "$build/install_manifest_natalix.txt")
# Without DESTDIR: make uninstall puts it in front again.
[ "$listed" = "$(sed "s|^|/opt/natalix/|" <<<"$expected")" ] || fail "the manifest lists:"$'\n'"$listed"

exit $failed
