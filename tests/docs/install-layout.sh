#!/usr/bin/env bash
# What make install lays down under DESTDIR and a prefix: the two programs,
# stripped; the man pages and the examples, naming the prefix; the guide,
# the README and the journal's format; nothing else. make uninstall then
# removes exactly that, and only with the same DESTDIR and prefix. The
# install of the build's own component writes its own manifest, so a
# sysop's install_manifest.txt stays as it was.
# usage: install-layout.sh SOURCE_DIR BUILD_DIR CMAKE
set -uo pipefail
src=$1 build=$2
export CMAKE=$3
failed=0
fail() { echo "FAIL: $*"; failed=1; }
work=$(mktemp -d)
trap 'rm -rf --one-file-system "$work"' EXIT

manifest=$build/install_manifest.txt
before=$( [ -f "$manifest" ] && cksum <"$manifest" || echo none)
prefix=/opt/natalix-test
dest=$work/dest
if ! DESTDIR=$dest "$src/tools/install.sh" install "$build" "$prefix" natalix >"$work/log" 2>&1; then
  cat "$work/log"
  echo "FAIL: the install failed"
  exit 1
fi
[ "$( [ -f "$manifest" ] && cksum <"$manifest" || echo none)" = "$before" ] || fail "the install changed $manifest"

root=$dest$prefix
expected=$( {
  printf '%s\n' bin/natalix bin/natalix-mkbbs share/doc/natalix/JOURNAL.md share/doc/natalix/NATLIX.DOC \
    share/doc/natalix/README.md share/man/man1/natalix.1 share/man/man1/natalix-mkbbs.1
  for example in "$src"/contrib/*; do echo "share/doc/natalix/examples/${example##*/}"; done
} | LC_ALL=C sort)
found=$(cd "$dest" && find . ! -type d | sed "s|^\./${prefix#/}/||" | LC_ALL=C sort)
[ "$found" = "$expected" ] || fail "installed:"$'\n'"$found"$'\n'"expected:"$'\n'"$expected"
for program in natalix natalix-mkbbs; do
  [ -x "$root/bin/$program" ] || fail "bin/$program is not executable"
  # Section names stay in a stripped binary's header; debugging ones do not.
  ! LC_ALL=C grep -q '\.debug_info' "$root/bin/$program" || fail "bin/$program is not stripped"
done
[ ! -x "$root/share/man/man1/natalix.1" ] || fail "the man page is executable"
cmp -s "$root/share/doc/natalix/NATLIX.DOC" "$build/NATLIX.DOC" || fail "the installed NATLIX.DOC is not the built one"
cmp -s "$root/share/doc/natalix/JOURNAL.md" "$src/docs/JOURNAL.md" || fail "the installed JOURNAL.md is not docs/JOURNAL.md"

# The installed man pages and examples name the prefix, never /usr/local, and
# are the sources otherwise.
for installed in share/man/man1/natalix.1 share/man/man1/natalix-mkbbs.1 share/doc/natalix/examples/*; do
  file=$root/$installed
  case $installed in
    share/man/*) source=$src/docs/${installed##*/} ;;
    *) source=$src/contrib/${installed##*/} ;;
  esac
  [ -f "$file" ] || continue
  ! grep -q /usr/local "$file" || fail "$installed names /usr/local"
  sed "s|/usr/local|$prefix|g" "$source" | cmp -s - "$file" || fail "$installed is not its source with the prefix"
done
grep -q "^ExecStart=$prefix/bin/natalix\$" "$root/share/doc/natalix/examples/natalix.service" ||
  fail "the installed service does not start $prefix/bin/natalix"
grep -qF "$prefix/share/doc/natalix/JOURNAL.md" "$root/share/man/man1/natalix.1" ||
  fail "the installed man page does not point at the installed JOURNAL.md"

listed=$(LC_ALL=C sort "$build/install_manifest_natalix.txt")
[ "$listed" = "$(sed "s|^|$prefix/|" <<<"$expected")" ] || fail "the manifest lists:"$'\n'"$listed"

# An uninstall with another DESTDIR or prefix finds nothing to remove and
# removes nothing (the files of the live system with it).
for other in "DESTDIR= $prefix" "DESTDIR=$dest /usr/local" "DESTDIR=$work/elsewhere $prefix"; do
  read -r destdir_setting other_prefix <<<"$other"
  if env "$destdir_setting" "$src/tools/install.sh" uninstall "$build" "$other_prefix" >"$work/out" 2>&1; then
    fail "an uninstall with $other succeeded"
  fi
  grep -q Removed "$work/out" && fail "an uninstall with $other removed: $(cat "$work/out")"
done
[ "$(cd "$dest" && find . ! -type d | wc -l)" = "$(wc -l <<<"$expected")" ] || fail "a wrong uninstall removed files"

# The same DESTDIR and prefix: everything goes, a file already gone is not
# mentioned, the documentation's directory goes with its files.
rm -f "$root/share/doc/natalix/README.md"
if ! DESTDIR=$dest "$src/tools/install.sh" uninstall "$build" "$prefix" >"$work/out" 2>&1; then
  fail "the uninstall failed: $(cat "$work/out")"
fi
left=$(cd "$dest" && find . ! -type d)
[ -z "$left" ] || fail "the uninstall left:"$'\n'"$left"
! grep -q README "$work/out" || fail "the uninstall spoke of README.md, which was no longer there"
[ "$(grep -c '^-- Removed: ' "$work/out")" = "$(( $(wc -l <<<"$expected") - 1 ))" ] ||
  fail "the uninstall did not list each file it removed: $(cat "$work/out")"
[ ! -e "$root/share/doc/natalix" ] || fail "the uninstall left share/doc/natalix"
[ -d "$root/bin" ] || fail "the uninstall removed bin, which others share"
# Its list went with it: a second uninstall finds nothing.
DESTDIR=$dest "$src/tools/install.sh" uninstall "$build" "$prefix" >/dev/null 2>&1 && fail "a second uninstall succeeded"

exit $failed
