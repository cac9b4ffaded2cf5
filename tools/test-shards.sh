#!/usr/bin/env bash
# Runs a long test program as GoogleTest shards side by side, as one ctest
# test: each shard's output in turn, failed when any shard failed. The
# whole-program tests spend most of their time waiting on the programs they
# start, so shards make the sanitizer build's run minutes shorter.
# usage: test-shards.sh SHARDS PROGRAM [ARGUMENT]...
set -uo pipefail
shards=$1
shift
out=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf --one-file-system "$out"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
for ((i = 0; i < shards; i++)); do
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i "$@" >"$out/$i" 2>&1 &
  pids+=($!)
done
status=0
for ((i = 0; i < shards; i++)); do
  wait "${pids[$i]}" || status=1
  cat "$out/$i"
done
pids=()
exit $status
