#!/usr/bin/env bash
# Runs each fuzz target of a build (cmake/Fuzz.cmake) for a bounded time,
# about FUZZ_SECONDS (60) in all, from a copy of its seed corpus; fails when
# any target finds a crash, a leak or undefined behaviour. Builds nothing and
# writes nothing into the repository: what a run finds stays in a scratch
# directory, named at the end.
#
#   tests/fuzz/run.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: run.sh BUILD_DIR}
build=$(cd "$build" && pwd)
total=${FUZZ_SECONDS:-60}

# target, share of the time (of 40), longest input. The record files hold
# the most code, so they get the largest share and inputs of several records.
targets=(
  "configuration 5 4096"
  "greeting 5 4096"
  "identity 4 4096"
  "marker 4 4096"
  "records 10 40960"
  "bulletin_name 2 512"
  "journal 4 65536"
  "journal_commands 6 256"
)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/natalix-fuzz.XXXXXX")
failed=()
for entry in "${targets[@]}"; do
  read -r name share maxlen <<<"$entry"
  binary=$build/fuzz_$name
  if [ ! -x "$binary" ]; then
    echo "fuzz: $binary is not built" >&2
    failed+=("$name")
    continue
  fi
  seconds=$(( total * share / 40 ))
  [ "$seconds" -ge 1 ] || seconds=1
  corpus=$scratch/corpus/$name
  mkdir -p "$corpus" "$scratch/artifacts" "$scratch/tmp/$name"
  cp "$here/corpus/$name"/* "$corpus"/
  log=$scratch/$name.log
  export TMPDIR=$scratch/tmp/$name
  cd "$TMPDIR"  # whatever a target writes by a relative path lands here
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

  # The reproducers kept from earlier finds must pass before anything new.
  status=0
  crashes=("$here/crashes/$name"/*)
  if [ -e "${crashes[0]}" ]; then
    "$binary" -rss_limit_mb=2048 "${crashes[@]}" >"$log" 2>&1 || status=$?
  fi
  if [ "$status" = 0 ]; then
    "$binary" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len="$maxlen" \
      -artifact_prefix="$scratch/artifacts/$name-" -print_final_stats=1 \
      "$corpus" >>"$log" 2>&1 || status=$?
  fi
  if [ "$status" = 0 ]; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
    echo "fuzz: $name: ${runs:-?} inputs in ${seconds} s, $cov, corpus $(ls "$corpus" | wc -l) files"
  else
    echo "fuzz: $name FAILED (exit $status); the end of its log:"
    tail -n 40 "$log"
    failed+=("$name")
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}; logs and reproducers in $scratch" >&2
  exit 1
fi
rm -rf --one-file-system "$scratch"
