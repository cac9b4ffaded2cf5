#!/usr/bin/env bash
# make deb: the Debian package, built with dpkg-buildpackage -us -uc -b and
# checked by lintian, which must find no error and no warning.
#
#   tools/deb.sh [JOBS]
#
# dpkg-buildpackage writes its results beside the source tree it builds, so
# it builds a copy of this one (as it stands, uncommitted changes too, without
# the builds and .git) made in build/deb/, and the .deb lands there. The
# copy goes after a success; the build's whole log is build/deb/build.log.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-2}
out=build/deb
version=$(dpkg-parsechangelog -S Version)
tree=$out/natalix-$version

if [ -d "$out" ]; then rm -rf --one-file-system "$out"; fi
mkdir -p "$tree"
tar --exclude=./build --exclude='./build-*' --exclude=./.git --exclude='./obj-*' -cf - . | tar -xf - -C "$tree"
echo "natalix: dpkg-buildpackage -us -uc -b in $tree"
if ! (cd "$tree" && DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -us -uc -b) \
     >"$out/build.log" 2>&1; then
  tail -n 30 "$out/build.log" >&2
  echo "natalix: make deb: dpkg-buildpackage failed; its whole log is $out/build.log" >&2
  exit 1
fi
rm -rf --one-file-system "$tree"
changes=$(ls "$out"/natalix_"$version"_*.changes)
if ! lintian --fail-on error,warning --info "$changes" >"$out/lintian.log" 2>&1; then
  cat "$out/lintian.log" >&2
  echo "natalix: make deb: lintian finds errors or warnings (above)" >&2
  exit 1
fi
# What lintian says short of a warning (info, pedantic) is kept for reading.
[ ! -s "$out/lintian.log" ] || echo "natalix: lintian: no errors, no warnings; its notes are in $out/lintian.log"
for deb in "$out"/natalix_"$version"_*.deb; do
  echo "natalix: the package is $deb"
done
