#!/usr/bin/env bash
# Prints the clang++ that builds the fuzz targets, after making sure it can:
# clang and its fuzzer and sanitizer runtimes (Debian: libclang-rt-N-dev) are
# installed quietly through apt-get when missing. FUZZ_CXX picks the compiler.
set -euo pipefail

find_cxx() {
  if [ -n "${FUZZ_CXX:-}" ]; then command -v "$FUZZ_CXX" && return; fi
  for candidate in clang++ clang++-19 clang++-18 clang++-17 clang++-16 clang++-15 clang++-14; do
    command -v "$candidate" && return
  done
  return 1
}

apt_install() {
  local sudo=
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get -qq update >/dev/null
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get -qq install -y --no-install-recommends "$@" >/dev/null
}

# A fuzzer of one line, linked and run: the runtimes are there.
probe() {
  local dir status=0
  dir=$(mktemp -d)
  printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }' >"$dir/probe.cpp"
  { "$1" -fsanitize=fuzzer,address,undefined "$dir/probe.cpp" -o "$dir/probe" &&
    "$dir/probe" -runs=1 ; } >/dev/null 2>&1 || status=1
  rm -rf --one-file-system "$dir"
  return "$status"
}

cxx=$(find_cxx) || {
  echo "fuzz: installing clang" >&2
  apt_install clang
  cxx=$(find_cxx)
}
if ! probe "$cxx"; then
  major=$("$cxx" -dumpversion | cut -d. -f1)
  # Debian 12 on: libclang-rt-N-dev; before it the runtimes came with libclang-common-N-dev.
  for package in "libclang-rt-$major-dev" "libclang-common-$major-dev"; do
    if apt-cache show "$package" >/dev/null 2>&1; then
      echo "fuzz: installing $package" >&2
      apt_install "$package"
      break
    fi
  done
  probe "$cxx" || { echo "fuzz: $cxx cannot build a libFuzzer target (-fsanitize=fuzzer,address,undefined)" >&2; exit 1; }
fi
echo "$cxx"
