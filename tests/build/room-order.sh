#!/usr/bin/env bash
# Fails when a file of a room includes a file of the same room that comes
# after it in the room's order. The order is the one the room's top header
# states in its comment, on the line "// Order: A, B, C." (it may go on over
# the comment lines after it, up to the full stop). A header stands at its
# own name; a .cpp at the header it includes first (main.cpp at "main").
# usage: room-order.sh SRC_DIR ROOM TOP_HEADER
set -euo pipefail
src=$1
room=$2
top=$3
dir=$src/src/$room
[ -f "$dir/$top" ] || { echo "FAIL: no $room/$top"; exit 1; }

order=$(awk '
  /^\/\/ Order: / { on = 1; sub(/^\/\/ Order: /, "") }
  on { line = $0; sub(/^\/\/ ?/, "", line); text = text " " line; if (line ~ /\.$/) exit }
  END { gsub(/[.,]/, " ", text); print text }
' "$dir/$top")
[ -n "$order" ] || { echo "FAIL: $room/$top states no \"// Order:\" line"; exit 1; }

declare -A at
n=0
for name in $order; do
  at[$name]=$n
  n=$((n + 1))
done

failed=0
for file in "$dir"/*.h "$dir"/*.cpp; do
  base=$(basename "$file")
  stem=${base%.*}
  includes=$(grep -oE "^#include \"$room/[A-Za-z0-9_]+\.h\"" "$file" | sed -E "s|^#include \"$room/||; s|\.h\"$||" || true)
  if [[ $base == *.cpp ]]; then
    own=$(head -n 1 <<<"$includes")
    [ "$stem" = main ] && own=main
  else
    own=$stem
  fi
  if [ -z "$own" ] || [ -z "${at[$own]+set}" ]; then
    echo "FAIL: $room/$base has no place in the order of $room/$top"
    failed=1
    continue
  fi
  for included in $includes; do
    if [ -z "${at[$included]+set}" ]; then
      echo "FAIL: $room/$base includes $room/$included.h, which has no place in the order of $room/$top"
      failed=1
    elif [ "${at[$included]}" -gt "${at[$own]}" ]; then
      echo "FAIL: $room/$base includes $room/$included.h, which comes after it in the order of $room/$top"
      failed=1
    fi
  done
done
exit $failed
