#!/usr/bin/env bash
# What make install lays down under DESTDIR and a prefix: the two programs,
# stripped; the man pages, compressed, and the examples, naming the prefix;
# the guide, the README, the licence and the journal's format; the install's
# own list; nothing else. make uninstall then removes exactly that, and only
# with the same DESTDIR and prefix, with or without the build (make clean,
# another checkout): the directories the install made go, those that were
# there before stay. The install of the build's own component writes its own
# manifest, so a sysop's install_manifest.txt stays as it was.
# usage: install-layout.sh SOURCE_DIR BUILD_DIR CMAKE
set -uo pipefail
src=$1 build=$2
export CMAKE=$3
failed=0
fail() { echo "FAIL: $*"; failed=1; }
work=$(mktemp -d)
trap 'rm -rf --one-file-system "$work"' EXIT
# Every call of the man index's refresh is logged; none may reach the real one.
printf '#!/bin/sh\necho "mandb $*" >>"%s"\n' "$work/mandb.log" >"$work/mandb"
chmod +x "$work/mandb"
export NATALIX_MANDB=$work/mandb
install_into() {  # DESTDIR PREFIX: the install, its output in $work/log
  DESTDIR=$1 "$src/tools/install.sh" install "$build" "$2" natalix >"$work/log" 2>&1
}
# The uninstall from a build directory that does not exist: what make clean
# or another checkout leaves.
uninstall_from() {  # DESTDIR PREFIX
  DESTDIR=$1 "$src/tools/install.sh" uninstall "$work/no-build" "$2"
}

manifest=$build/install_manifest.txt
before=$( [ -f "$manifest" ] && cksum <"$manifest" || echo none)
prefix=/opt/natalix-test
dest=$work/dest
if ! install_into "$dest" "$prefix"; then
  cat "$work/log"
  echo "FAIL: the install failed"
  exit 1
fi
[ "$( [ -f "$manifest" ] && cksum <"$manifest" || echo none)" = "$before" ] || fail "the install changed $manifest"

root=$dest$prefix
expected=$( {
  printf '%s\n' bin/natalix bin/natalix-mkbbs share/doc/natalix/JOURNAL.md share/doc/natalix/NATLIX.DOC \
    share/doc/natalix/README.md share/doc/natalix/LICENSE share/man/man1/natalix.1.gz \
    share/man/man1/natalix-mkbbs.1.gz share/natalix/install-manifest
  for example in "$src"/contrib/*; do echo "share/doc/natalix/examples/${example##*/}"; done
} | LC_ALL=C sort)
found=$(cd "$dest" && find . ! -type d | sed "s|^\./${prefix#/}/||" | LC_ALL=C sort)
[ "$found" = "$expected" ] || fail "installed:"$'\n'"$found"$'\n'"expected:"$'\n'"$expected"
for program in natalix natalix-mkbbs; do
  [ -x "$root/bin/$program" ] || fail "bin/$program is not executable"
  # Section names stay in a stripped binary's header; debugging ones do not.
  ! LC_ALL=C grep -q '\.debug_info' "$root/bin/$program" || fail "bin/$program is not stripped"
done
[ ! -x "$root/share/man/man1/natalix.1.gz" ] || fail "the man page is executable"
cmp -s "$root/share/doc/natalix/LICENSE" "$src/LICENSE" || fail "the installed LICENSE is not the source's"
# Compressed as Debian's are: gzip -9, no name, no time stamp (bytes 4 to 7).
for page in natalix natalix-mkbbs; do
  header=$(od -An -tx1 -N10 "$root/share/man/man1/$page.1.gz" | tr -d ' \n')
  [ "${header:0:6}" = 1f8b08 ] || fail "$page.1.gz is not gzip data"
  [ "${header:6:10}" = 0000000000 ] || fail "$page.1.gz holds a name or a time stamp (header $header)"
  [ "${header:16:2}" = 02 ] || fail "$page.1.gz is not compressed with -9 (header $header)"
done
cmp -s "$root/share/doc/natalix/NATLIX.DOC" "$build/NATLIX.DOC" || fail "the installed NATLIX.DOC is not the built one"
cmp -s "$root/share/doc/natalix/JOURNAL.md" "$src/docs/JOURNAL.md" || fail "the installed JOURNAL.md is not docs/JOURNAL.md"

# The installed man pages and examples name the prefix, never /usr/local, and
# are the sources otherwise.
for installed in share/man/man1/natalix.1.gz share/man/man1/natalix-mkbbs.1.gz share/doc/natalix/examples/*; do
  file=$root/$installed
  [ -f "$file" ] || continue
  case $installed in
    share/man/*) source=$src/docs/$(basename "$installed" .gz); zcat "$file" >"$work/text" ;;
    *) source=$src/contrib/${installed##*/}; cp "$file" "$work/text" ;;
  esac
  ! grep -q /usr/local "$work/text" || fail "$installed names /usr/local"
  sed "s|/usr/local|$prefix|g" "$source" | cmp -s - "$work/text" || fail "$installed is not its source with the prefix"
done
grep -q "^ExecStart=.* $prefix/bin/natalix[ '\"]" "$root/share/doc/natalix/examples/natalix.service" ||
  fail "the installed service does not start $prefix/bin/natalix"
zcat "$root/share/man/man1/natalix.1.gz" | grep -qF "$prefix/share/doc/natalix/JOURNAL.md" ||
  fail "the installed man page does not point at the installed JOURNAL.md"

listed=$(LC_ALL=C sort "$build/install_manifest_natalix.txt")
[ "$listed" = "$(grep -v install-manifest <<<"$expected" | sed "s|^|$prefix/|")" ] || fail "cmake's manifest lists:"$'\n'"$listed"
listed=$(sed -n 's/^file //p' "$root/share/natalix/install-manifest")
[ "$listed" = "$(sed "s|^|$prefix/|" <<<"$expected")" ] || fail "the install's list names:"$'\n'"$listed"

# An uninstall with another DESTDIR or prefix finds nothing to remove and
# removes nothing (the files of the live system with it).
for other in "DESTDIR= $prefix" "DESTDIR=$dest /usr/local" "DESTDIR=$work/elsewhere $prefix"; do
  read -r destdir_setting other_prefix <<<"$other"
  if env "$destdir_setting" "$src/tools/install.sh" uninstall "$work/no-build" "$other_prefix" >"$work/out" 2>&1; then
    fail "an uninstall with $other succeeded"
  fi
  grep -q Removed "$work/out" && fail "an uninstall with $other removed: $(cat "$work/out")"
done
[ "$(cd "$dest" && find . ! -type d | wc -l)" = "$(wc -l <<<"$expected")" ] || fail "a wrong uninstall removed files"

# An install over the first one, then the uninstall without the build:
# everything goes, the directories the first install made with it (DESTDIR
# itself aside, which the packager named); a file already gone is not
# mentioned.
install_into "$dest" "$prefix" || fail "the second install failed: $(cat "$work/log")"
rm -f "$root/share/doc/natalix/README.md"
uninstall_from "$dest" "$prefix" >"$work/out" 2>&1 || fail "the uninstall failed: $(cat "$work/out")"
left=$(cd "$dest" && find . -mindepth 1)
[ -z "$left" ] || fail "the uninstall left:"$'\n'"$left"
! grep -q README "$work/out" || fail "the uninstall spoke of README.md, which was no longer there"
[ "$(grep -c '^-- Removed: .*[^/]$' "$work/out")" = "$(( $(wc -l <<<"$expected") - 2 ))" ] ||
  fail "the uninstall did not list each file it removed: $(cat "$work/out")"
# Its list went with it: a second uninstall finds nothing.
uninstall_from "$dest" "$prefix" >/dev/null 2>&1 && fail "a second uninstall succeeded"

# Directories that were there before the install stay, empty or not, and so
# does what the install did not put down.
dest=$work/shared root=$work/shared$prefix
mkdir -p "$root/bin" "$root/share/man"
echo sysop >"$root/bin/other"
install_into "$dest" "$prefix" || fail "the install beside other files failed: $(cat "$work/log")"
echo sysop >"$root/share/doc/natalix/examples/mine.service"
uninstall_from "$dest" "$prefix" >"$work/out" 2>&1 || fail "the uninstall beside other files failed: $(cat "$work/out")"
left=$(cd "$root" && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')
[ "$left" = "./bin ./bin/other ./share ./share/doc ./share/doc/natalix ./share/doc/natalix/examples ./share/doc/natalix/examples/mine.service ./share/man " ] ||
  fail "beside other files, the uninstall left: $left"

# A list that names a file outside the prefix is not obeyed there.
dest=$work/forged root=$work/forged$prefix
install_into "$dest" "$prefix" || fail "the install to forge failed: $(cat "$work/log")"
echo keep >"$work/victim"
echo "file $work/victim" >>"$root/share/natalix/install-manifest"
echo "file $prefix/../../victim" >>"$root/share/natalix/install-manifest"
uninstall_from "$dest" "$prefix" >"$work/out" 2>&1 && fail "an uninstall of a forged list succeeded"
[ -f "$work/victim" ] || fail "an uninstall removed a file outside the prefix"
grep -q "not under $prefix" "$work/out" || fail "the forged list's uninstall did not say why: $(cat "$work/out")"

# Only an install into the live system (no DESTDIR) refreshes the man
# index, and only as root, who can write it.
[ ! -e "$work/mandb.log" ] || fail "an install into a DESTDIR ran mandb: $(cat "$work/mandb.log")"
install_into "" "$work/live" || fail "the install without DESTDIR failed: $(cat "$work/log")"
uninstall_from "" "$work/live" >"$work/out" 2>&1 || fail "the uninstall without DESTDIR failed: $(cat "$work/out")"
want=""
[ "$(id -u)" != 0 ] || want="mandb -q"$'\n'"mandb -q"
[ "$(cat "$work/mandb.log" 2>/dev/null)" = "$want" ] || fail "the live install and uninstall ran: $(cat "$work/mandb.log" 2>/dev/null)"
[ ! -e "$work/live" ] || fail "the live uninstall left: $(cd "$work" && find live)"
NATALIX_MANDB=$work/no-such-mandb install_into "" "$work/live" || fail "the install without mandb failed: $(cat "$work/log")"
! grep -q mandb "$work/log" || fail "the install without mandb spoke of it: $(cat "$work/log")"

exit $failed
