#!/usr/bin/env bash
# make install and make uninstall.
#
#   DESTDIR=... tools/install.sh install BUILD_DIR PREFIX [COMPONENT]
#   DESTDIR=... tools/install.sh uninstall BUILD_DIR PREFIX
#
# An install is cmake --install --strip under DESTDIR and PREFIX. Its list
# (every file it put down and every directory it made) is kept with the
# install itself, in PREFIX/share/natalix/install-manifest under DESTDIR, so
# an uninstall with the same DESTDIR and PREFIX finds it whatever became of
# the build (make clean, another checkout), and one with any other finds no
# list and touches nothing. The uninstall removes the listed files, then the
# listed directories that are empty: a directory that was there before the
# install (bin, share/man/man1) stays, and so does one that holds anything
# else.
#
# With no DESTDIR and as root, both refresh the man index (mandb -q, when
# there is one), so man -k finds the pages or no longer does.
set -uo pipefail
action=${1:-} build=${2:-} prefix=${3:-} component=${4:-}
destdir=${DESTDIR:-}
case $action in install|uninstall) ;; *) echo "usage: tools/install.sh install|uninstall BUILD_DIR PREFIX" >&2; exit 2 ;; esac
case $prefix in
  /*) ;;
  '') echo "make $action: PREFIX is empty" >&2; exit 2 ;;
  *) echo "make $action: PREFIX must be an absolute path, not '$prefix'" >&2; exit 2 ;;
esac
# One spelling of the prefix (no trailing or doubled slashes), so the list's
# paths and the checks against them agree.
prefix=$(printf '%s\n' "$prefix" | sed -E 's|/+|/|g; s|(.)/$|\1|')
destdir=${destdir%/}
manifest_path=$prefix/share/natalix/install-manifest
manifest=$destdir$manifest_path
where="DESTDIR='$destdir' PREFIX='$prefix'"

refresh_man_index() {
  [ -z "$destdir" ] && [ "$(id -u)" = 0 ] || return 0
  local mandb=${NATALIX_MANDB:-mandb}
  command -v "$mandb" >/dev/null 2>&1 || return 0
  "$mandb" -q >/dev/null 2>&1 || echo "natalix: $mandb -q failed; man -k shows the change after the next mandb run" >&2
}

# The directories of PATH (under DESTDIR) that do not exist yet, deepest last.
missing_dirs() {
  local dir=${1%/*}
  local dirs=()
  while [ -n "$dir" ] && [ ! -d "$destdir$dir" ]; do
    dirs=("$dir" "${dirs[@]}")
    dir=${dir%/*}
  done
  [ ${#dirs[@]} = 0 ] || printf '%s\n' "${dirs[@]}"
}

if [ "$action" = install ]; then
  cmake=${CMAKE:-cmake}
  listed=$build/install_manifest${component:+_$component}.txt
  work=$(mktemp -d "${TMPDIR:-/tmp}/natalix-install.XXXXXX") || exit 1
  trap 'rm -rf --one-file-system "$work"' EXIT
  # A first install into a scratch directory tells which files there will be,
  # and so which directories the real one is going to make.
  if ! DESTDIR=$work/stage "$cmake" --install "$build" --prefix "$prefix" --strip ${component:+--component "$component"} \
       >"$work/log" 2>&1; then
    cat "$work/log" >&2
    exit 1
  fi
  { awk 'NF' "$listed" && echo "$manifest_path"; } | LC_ALL=C sort -u >"$work/files" || exit 1
  while IFS= read -r file; do missing_dirs "$file"; done <"$work/files" | LC_ALL=C sort -u >"$work/dirs"
  # The list is down before the first file, so even an install that fails
  # half way can be taken back.
  mkdir -p "${manifest%/*}" || exit 1
  {
    echo "# natalix: make install $where; make uninstall with the same DESTDIR and PREFIX removes it."
    echo "# file: a file it put down; dir: a directory it made (removed when empty). Paths without DESTDIR."
    {
      sed 's/^/file /' "$work/files"
      sed 's/^/dir /' "$work/dirs"
      # An install over an earlier one keeps what that one listed: the
      # directories it made exist now and would otherwise be forgotten.
      [ ! -f "$manifest" ] || grep -E '^(file|dir) /' "$manifest"
    } | LC_ALL=C sort -u
  } >"$manifest.new" && mv -f "$manifest.new" "$manifest" || { rm -f "$manifest.new"; exit 1; }
  DESTDIR=$destdir "$cmake" --install "$build" --prefix "$prefix" --strip ${component:+--component "$component"} || exit 1
  echo "-- Installed: $manifest (the list make uninstall $where reads)"
  refresh_man_index
  exit 0
fi

# The list an earlier make install kept in the build (one full path a line,
# DESTDIR in front), read when the install's own is not there.
legacy=$build/install-manifests/$(printf '%s\n' "$destdir" "$prefix" | cksum | cut -d' ' -f1).txt
if [ -f "$manifest" ]; then
  list=$(grep -E '^(file|dir) /' "$manifest")
elif [ -n "$build" ] && [ -f "$legacy" ]; then
  manifest=$legacy
  list=$(grep -v -e '^#' -e '^$' "$legacy" | while IFS= read -r path; do echo "file ${path#"$destdir"}"; done
         printf 'dir %s\n' "$prefix/share/doc/natalix/examples" "$prefix/share/doc/natalix")
else
  echo "make uninstall: no natalix install with $where: $manifest is missing (give the DESTDIR and PREFIX of the install)" >&2
  exit 1
fi

status=0
files=() dirs=()
while IFS= read -r line; do
  kind=${line%% *} path=${line#* }
  # Only what lies under the prefix, or is the prefix or one of its parents:
  # a list that names anything else is not this install's.
  case $path in
    "$prefix"/*) ;;
    *) if [ "$kind" = dir ]; then case $prefix/ in "$path"/*) ;; *) path= ;; esac; else path=; fi ;;
  esac
  case $path in */../*|*/..|*/./*) path= ;; esac
  if [ -z "$path" ]; then
    echo "make uninstall: $manifest names ${line#* }, which is not under $prefix: left alone" >&2
    status=1
    continue
  fi
  if [ "$kind" = file ]; then files+=("$path"); else dirs+=("$path"); fi
done <<<"$list"

for path in "${files[@]}"; do
  file=$destdir$path
  [ "$file" != "$manifest" ] || continue
  # A file that is no longer there is nothing to say.
  [ -e "$file" ] || [ -L "$file" ] || continue
  if [ -d "$file" ] && [ ! -L "$file" ]; then
    echo "make uninstall: $file is a directory now; left alone" >&2
    status=1
  elif rm -f -- "$file"; then
    echo "-- Removed: $file"
  else
    status=1
  fi
done
# The list goes last of the files: a failed removal keeps it for another try.
[ $status = 0 ] || exit $status
rm -f -- "$manifest" || exit 1
# Deepest first; one that holds anything stays.
if [ ${#dirs[@]} -gt 0 ]; then
  while IFS= read -r dir; do
    [ -d "$destdir$dir" ] && rmdir -- "$destdir$dir" 2>/dev/null && echo "-- Removed: $destdir$dir/"
  done < <(printf '%s\n' "${dirs[@]}" | LC_ALL=C sort -ru)
fi
refresh_man_index
exit 0
