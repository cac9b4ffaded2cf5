#!/usr/bin/env bash
# make install and make uninstall.
#
#   DESTDIR=... tools/install.sh install BUILD_DIR PREFIX [COMPONENT]
#   DESTDIR=... tools/install.sh uninstall BUILD_DIR PREFIX
#
# An install is cmake --install --strip under DESTDIR and PREFIX. Its list of
# files, each with DESTDIR in front, is kept in BUILD_DIR/install-manifests/
# under a name made from that DESTDIR and PREFIX, so an uninstall removes what
# the install of the same DESTDIR and PREFIX put down and nothing else: after
# an install into a package's DESTDIR, an uninstall without it finds no list
# and touches no file of the live system.
set -uo pipefail
action=${1:-} build=${2:-} prefix=${3:-} component=${4:-}
destdir=${DESTDIR:-}
case $action in install|uninstall) ;; *) echo "usage: tools/install.sh install|uninstall BUILD_DIR PREFIX" >&2; exit 2 ;; esac
[ -n "$prefix" ] || { echo "make $action: PREFIX is empty" >&2; exit 2; }
key=$(printf '%s\n%s\n' "$destdir" "$prefix" | cksum | cut -d' ' -f1)
manifests=$build/install-manifests
manifest=$manifests/$key.txt
where="DESTDIR='$destdir' PREFIX='$prefix'"

if [ "$action" = install ]; then
  DESTDIR=$destdir "${CMAKE:-cmake}" --install "$build" --prefix "$prefix" --strip ${component:+--component "$component"} || exit 1
  listed=$build/install_manifest${component:+_$component}.txt
  mkdir -p "$manifests" || exit 1
  {
    echo "# make install $where"
    awk -v destdir="$destdir" 'NF { print destdir $0 }' "$listed"
  } >"$manifest.new" && mv -f "$manifest.new" "$manifest" || exit 1
  exit 0
fi

if [ ! -f "$manifest" ]; then
  echo "make uninstall: nothing was installed from $build with $where (give the DESTDIR and PREFIX of the install)" >&2
  exit 1
fi
status=0
dirs=()
while IFS= read -r file || [ -n "$file" ]; do
  case $file in ''|'#'*) continue ;; esac
  # A file that is no longer there is nothing to say.
  [ -e "$file" ] || [ -L "$file" ] || continue
  if rm -f -- "$file"; then
    echo "-- Removed: $file"
  else
    status=1
  fi
  case $file in */doc/natalix/*) dirs+=("$(dirname "$file")") ;; esac
done <"$manifest"
# The documentation's own directories go when they are empty; the shared
# ones (bin, man1) stay.
printf '%s\n' "${dirs[@]}" | sort -ru | while IFS= read -r dir; do
  while case $dir in */doc/natalix|*/doc/natalix/*) true ;; *) false ;; esac; do
    rmdir -- "$dir" 2>/dev/null || break
    dir=$(dirname "$dir")
  done
done
[ $status = 0 ] && rm -f -- "$manifest"
exit $status
