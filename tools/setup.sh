#!/bin/sh
# Installs the Debian packages a make target needs and that are missing:
#
#   sh tools/setup.sh [demo|test|fuzz|bench|fresh|deb|all]...     (no target: what make needs)
#
# One apt-get update, then one apt-get install -y --no-install-recommends of
# exactly the missing packages; through sudo when not root. Without root and
# without sudo it prints the apt-get line to run and ends with 1. With
# everything there it installs and prints nothing. The last line of a failure
# names what is missing and its package.
#
# Plain sh, for it runs on a system that may have nothing else yet.
set -u

usage() {
  echo "usage: sh tools/setup.sh [demo|test|fuzz|bench|fresh|deb|all]..." >&2
  exit 2
}

# What a package brings, for the message that names it missing.
what() {
  case $1 in
    g++) echo "a C++ compiler (g++)" ;;
    cmake) echo "CMake" ;;
    make) echo "make" ;;
    zlib1g-dev) echo "zlib (the journal's checksums)" ;;
    libgtest-dev) echo "GoogleTest" ;;
    groff-base) echo "groff (the man pages' check)" ;;
    systemd) echo "systemd-analyze (the systemd units' check)" ;;
    man-db) echo "man (the units' check of their Documentation= page)" ;;
    ansilove) echo "ansilove (the demo's picture)" ;;
    python3) echo "python3 (the demo's picture)" ;;
    clang) echo "clang (the fuzz targets)" ;;
    libclang-rt-*) echo "clang's fuzzer and sanitizer runtimes" ;;
    libbenchmark-dev) echo "Google Benchmark" ;;
    strace) echo "strace (the benchmark's system calls)" ;;
    time) echo "GNU time (the benchmark's memory)" ;;
    debootstrap) echo "debootstrap (make fresh's Debian)" ;;
    build-essential|dpkg-dev|debhelper) echo "$1 (make deb's dpkg-buildpackage)" ;;
    lintian) echo "lintian (make deb's check of the package)" ;;
    *) echo "$1" ;;
  esac
}

packages=
add() {
  for package in "$@"; do
    case " $packages " in *" $package "*) ;; *) packages="$packages $package" ;; esac
  done
}
fuzz=0
add g++ cmake make zlib1g-dev
[ $# -gt 0 ] || set -- build
label=$*
[ "$label" != build ] || label=
for target in "$@"; do
  case $target in
    build) ;;
    demo) add ansilove python3 ;;
    test) add libgtest-dev groff-base systemd man-db ;;
    fuzz) add clang; fuzz=1 ;;
    bench) add libbenchmark-dev strace time ;;
    fresh) add debootstrap ;;
    deb) add build-essential dpkg-dev debhelper lintian ;;
    all) add ansilove python3 libgtest-dev groff-base systemd man-db clang libbenchmark-dev strace time debootstrap \
             build-essential dpkg-dev debhelper lintian; fuzz=1 ;;
    *) usage ;;
  esac
done

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "natalix: not a Debian system (no dpkg-query); make sure these are installed:$packages" >&2
  exit 0
fi

installed() {
  dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null | grep -qx installed
}
missing_of() {
  missing=
  for package in "$@"; do
    installed "$package" || missing="$missing $package"
  done
}
# The fuzz targets need the runtimes of the clang that is, or will be,
# installed: libclang-rt-N-dev for clang N.
runtimes() {
  major=$( (dpkg-query -W -f='${Depends}\n' clang 2>/dev/null || apt-cache depends clang 2>/dev/null) |
    tr ',' '\n' | sed -n 's/^[^a-z]*\(Depends: \)\{0,1\}clang-\([0-9][0-9]*\).*/\2/p' | head -n 1)
  [ -n "$major" ] && echo "libclang-rt-$major-dev"
}

runtime=
if [ $fuzz = 1 ]; then
  runtime=$(runtimes)
  add $runtime
fi
# shellcheck disable=SC2086  # the lists are words
missing_of $packages
[ -n "$missing" ] || exit 0

sudo=
if [ "$(id -u)" != 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo=sudo
  else
    echo "natalix: missing for make${label:+ $label}:$missing; as root, run:" >&2
    echo "apt-get update && apt-get install -y --no-install-recommends$missing" >&2
    exit 1
  fi
fi
# apt-get's own errors go to standard error, less debconf's note that it
# has no apt-utils to configure with; its status is kept.
apt_get() {
  status=$( { { $sudo env DEBIAN_FRONTEND=noninteractive apt-get -qq "$@" </dev/null 2>&1 >/dev/null
                echo $? >&3; } | grep -v '^debconf: delaying package configuration' >&2; } 3>&1)
  return "$status"
}

apt_get update || echo "natalix: apt-get update failed; trying the package lists there are" >&2
# Without package lists before the update, clang's version shows only now.
if [ $fuzz = 1 ] && [ -z "$runtime" ]; then
  runtime=$(runtimes)
  if [ -n "$runtime" ] && ! installed "$runtime"; then
    missing="$missing $runtime"
    add "$runtime"
  fi
fi
echo "natalix: installing$missing" >&2
# shellcheck disable=SC2086
apt_get install -y --no-install-recommends $missing
# shellcheck disable=SC2086
missing_of $packages
[ -z "$missing" ] && exit 0
for package in $missing; do
  echo "natalix: $(what "$package") is missing: apt-get install -y $package" >&2
done
exit 1
