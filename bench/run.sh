#!/usr/bin/env bash
# The whole-run benchmark of make bench: natalix and natalix-floor side by
# side on fresh copies of one natalix-mkbbs tree, through a pipe, alternating.
#
#   bench/run.sh [BUILD_DIR]            the whole run and the scan-only month
#   bench/run.sh --scaling [BUILD_DIR]  users 1000/8000/32767 x birthdays none/~1/12/all
#
# BENCH_RUNS (5) timed runs of each program per case; BENCH_USERS (32767);
# BENCH_DIR the directory the trees are copied into (by default the build
# tree, else $TMPDIR; never tmpfs: the journal's syncs are measured on disk).
# Wall times are medians of the timed runs; system calls come from one run
# under strace -c -f, peak memory from one run under /usr/bin/time -f %M, each
# on its own fresh copy, so neither tool weighs on the timed runs. The goals
# are printed beside the figures; a goal not met never fails the benchmark.
set -euo pipefail

scaling=0
if [ "${1:-}" = "--scaling" ]; then scaling=1; shift; fi
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
runs=${BENCH_RUNS:-5}
users=${BENCH_USERS:-32767}
natalix=$build/natalix
floor=$build/natalix-floor
for program in "$natalix" "$floor" "$build/natalix-mkbbs" "$build/natalix-bench-tree"; do
  [ -x "$program" ] || { echo "bench: $program is not built (make bench builds it)" >&2; exit 1; }
done

# strace and GNU time come from Debian's packages when missing.
install_package() {
  local sudo=
  [ "$(id -u)" = 0 ] || sudo=sudo
  echo "bench: installing $1"
  $sudo apt-get install -y -qq "$1" >/dev/null 2>&1 ||
    { $sudo apt-get update -qq >/dev/null && $sudo apt-get install -y -qq "$1" >/dev/null; }
}
command -v strace >/dev/null 2>&1 || install_package strace
[ -x /usr/bin/time ] || install_package time

# The trees live on a disk: on tmpfs a sync costs nothing and the run's
# durability would be measured free.
on_memory() { case $(stat -f -c %T "$1") in tmpfs|ramfs) return 0 ;; *) return 1 ;; esac; }
if [ -n "${BENCH_DIR:-}" ]; then
  candidates=("$BENCH_DIR")
else
  candidates=("$build")
  [ -z "${TMPDIR:-}" ] || candidates+=("$TMPDIR")
fi
parent=
for candidate in "${candidates[@]}"; do
  [ -d "$candidate" ] || { echo "bench: $candidate is not a directory" >&2; exit 1; }
  if ! on_memory "$candidate"; then parent=$candidate; break; fi
done
if [ -z "$parent" ]; then
  echo "bench: ${candidates[*]} on tmpfs; the benchmark measures the disk: set BENCH_DIR to a directory on one" >&2
  exit 1
fi
work=$(mktemp -d "$parent/natalix-bench.XXXXXX")
trap 'rm -rf --one-file-system "$work"' EXIT
echo "bench: trees copied into $work ($(stat -f -c %T "$work"))"
# The commit measured, "+changes" when the working tree differs from it.
commit=$(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo unknown)
git -C "$top" diff --quiet HEAD 2>/dev/null || commit="$commit+changes"
echo "bench: natalix of commit $commit, $(nproc) cores, load average $(cut -d ' ' -f 1-3 /proc/loadavg)"

# A tree of $2 users under $1 (its NATLIX.CFG as natalix-mkbbs writes it).
make_tree() {
  "$build/natalix-mkbbs" "$1" --users "$2" --conferences 10 --month 1 --seed 1 >/dev/null
}
# Line 4 of the tree's NATLIX.CFG, the upgrade level, set to $2.
set_level() {
  sed -i "4s/^[^\r]*/$2/" "$1/NATALIX/NATLIX.CFG"
}
# The month whose count of birthday users below level $2 comes closest to
# $3: "MM N".
pick_month() {
  "$build/natalix-bench-tree" count "$1" "$2" |
    awk -v want="$3" '{ d = $2 - want; if (d < 0) d = -d; if (best == "" || d < bestd) { best = $0; bestd = d } }
                      END { print best }'
}

now_of() { printf '2026-%02d-15T10:00:00' "$((10#$1))"; }

# One run of $1 on a fresh copy of tree $2 in month $3, in mode $4: "wall"
# prints nanoseconds, "calls" the strace total (its table in $work/calls,
# the program's output in $work/stdout), "memory" the peak resident set in KB.
run_once() {
  local program=$1 base=$2 month=$3 mode=$4 tree=$work/run
  rm -rf --one-file-system "$tree"
  cp -a "$base" "$tree"
  sync
  local now
  now=$(now_of "$month")
  (
    cd "$tree/NATALIX"
    export NATALIX_NOW=$now NATALIX_DRIVE_C=$tree
    case $mode in
      wall)
        start=$(date +%s%N)
        "$program" </dev/null | cat >/dev/null
        end=$(date +%s%N)
        echo $((end - start))
        ;;
      calls)
        strace -c -f -o "$work/strace" "$program" </dev/null | cat >"$work/stdout"
        # "% time seconds usecs/call calls [errors] syscall": the calls and the name.
        awk '/^-/ { table++; next } table == 1 && NF >= 5 { print $NF, $4 }' "$work/strace" >"$work/calls"
        awk '$NF == "total" { print $4 }' "$work/strace"
        ;;
      memory)
        /usr/bin/time -f %M -o "$work/time" "$program" </dev/null | cat >/dev/null
        tail -n 1 "$work/time"
        ;;
    esac
  )
}

# The greetings natalix posted in the run just made: its "Total Messages
# Sent" on the totals screen (the number under the heading), else the
# headers in conference 1.
greetings_of() {
  local sent header=$work/run/TRIBBS/MWORK/M0001.HDR
  sent=$(awk '/Total Messages Sent/ { if ((getline line) > 0) { n = split(line, f, " "); print f[n] } exit }' \
           "$work/stdout" 2>/dev/null)
  case $sent in
    '' | *[!0-9]*) [ -f "$header" ] && echo $(($(stat -c %s "$header") / 1024)) || echo 0 ;;
    *) echo "$sent" ;;
  esac
}
# The size in bytes of the journal the run just made leaves in its start
# directory; only its size is read, never its entries.
journal_of() {
  local journal=$work/run/NATALIX/NATLIX.JNL
  [ -f "$journal" ] && stat -c %s "$journal" || echo 0
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf (b > 0 ? "%.2f" : "-"), a / b }'; }

# Measures case $1 (a name) on tree $2 in month $3, $4 timed runs of each
# program; sets <name>_{natalix,floor}_{wall,calls,memory}, <name>_greetings
# and <name>_journal (natalix's NATLIX.JNL in bytes, the median of the timed
# runs),
# and keeps each program's strace table as $work/<name>.<program>.calls.
measure() {
  local name=$1 base=$2 month=$3 count=$4 program label
  local -a walls_natalix=() walls_floor=() journals=()
  for ((i = 0; i < count; i++)); do
    walls_natalix+=("$(run_once "$natalix" "$base" "$month" wall)")
    # A batch closes after about 10 ms as well as at 64 greetings, so the
    # journal of a run slowed by strace has more, smaller batches: its size
    # is taken from the timed runs.
    journals+=("$(journal_of)")
    walls_floor+=("$(run_once "$floor" "$base" "$month" wall)")
  done
  printf -v "${name}_journal" '%s' "$(printf '%s\n' "${journals[@]}" | median)"
  printf -v "${name}_natalix_wall" '%s' "$(printf '%s\n' "${walls_natalix[@]}" | median)"
  printf -v "${name}_floor_wall" '%s' "$(printf '%s\n' "${walls_floor[@]}" | median)"
  for label in natalix floor; do
    [ $label = natalix ] && program=$natalix || program=$floor
    printf -v "${name}_${label}_calls" '%s' "$(run_once "$program" "$base" "$month" calls)"
    cp "$work/calls" "$work/$name.$label.calls"
    [ $label = natalix ] && printf -v "${name}_greetings" '%s' "$(greetings_of)"
    [ $label = natalix ] && cp -a "$work/run" "$work/$name.natalix.tree"
    printf -v "${name}_${label}_memory" '%s' "$(run_once "$program" "$base" "$month" memory)"
  done
  # The floor's BBS files against the program's (the floor's last run is in
  # $work/run); a file one of them never made counts as empty.
  local same=yes file
  for file in TRIBBS/MWORK/USERS.DAT TRIBBS/MWORK/USERS.SPM TRIBBS/MWORK/MCONF.DAT TRIBBS/SYSDAT1.DAT \
              TRIBBS/MWORK/M0001.HDR TRIBBS/MWORK/M0001.TXT; do
    cmp -s <(cat "$work/$name.natalix.tree/$file" 2>/dev/null) <(cat "$work/run/$file" 2>/dev/null) || same=no
  done
  rm -rf --one-file-system "$work/$name.natalix.tree"
  printf -v "${name}_same" '%s' "$same"
}

# Case $1 on tree $2 in month $3, $4 timed runs of each program alternating,
# and one run of each under /usr/bin/time: sets <name>_{natalix,floor}_{wall,memory}
# only (no strace run: a row of the scaling table needs no call counts).
measure_row() {
  local name=$1 base=$2 month=$3 count=$4
  local -a walls_natalix=() walls_floor=()
  for ((i = 0; i < count; i++)); do
    walls_natalix+=("$(run_once "$natalix" "$base" "$month" wall)")
    walls_floor+=("$(run_once "$floor" "$base" "$month" wall)")
  done
  printf -v "${name}_natalix_wall" '%s' "$(printf '%s\n' "${walls_natalix[@]}" | median)"
  printf -v "${name}_floor_wall" '%s' "$(printf '%s\n' "${walls_floor[@]}" | median)"
  printf -v "${name}_natalix_memory" '%s' "$(run_once "$natalix" "$base" "$month" memory)"
  # The headers natalix's run left: its greetings.
  local header=$work/run/TRIBBS/MWORK/M0001.HDR
  printf -v "${name}_greetings" '%s' "$([ -f "$header" ] && echo $(($(stat -c %s "$header") / 1024)) || echo 0)"
  printf -v "${name}_floor_memory" '%s' "$(run_once "$floor" "$base" "$month" memory)"
}

# A tree of $2 users in $1 for birthdays $3 (none, twelfth or all): prints
# the month to run it in. Line 4 (the level) at 256 lets every drawn level
# in; none sets it to -32768; all moves every birthday into that month.
make_case_tree() {
  local tree=$1 u=$2 kind=$3 month
  make_tree "$tree" "$u"
  set_level "$tree" 256
  read -r month _ < <(pick_month "$tree" 256 $((u / 12)))
  case $kind in
    none) set_level "$tree" -32768 ;;
    all) "$build/natalix-bench-tree" born "$tree" "$month" ;;
  esac
  echo "$month"
}

v() { local n=$1; echo "${!n}"; }
ms() { awk -v ns="$1" 'BEGIN { printf "%.1f", ns / 1e6 }'; }

if [ $scaling = 1 ]; then
  echo "| users | birthdays | greetings | natalix ms | floor ms | natalix calls | floor calls | calls/floor |"
  echo "|---:|---|---:|---:|---:|---:|---:|---:|"
  for u in 1000 8000 32767; do
    base=$work/base$u
    make_tree "$base" "$u"
    set_level "$base" 256
    read -r month _ < <(pick_month "$base" 256 $((u / 12)))
    for kind in none twelfth all; do
      tree=$work/$kind$u
      rm -rf --one-file-system "$tree"
      cp -a "$base" "$tree"
      case $kind in
        none) set_level "$tree" -32768; label="none" ;;
        twelfth) label="~1/12" ;;
        all) "$build/natalix-bench-tree" born "$tree" "$month"; label="all" ;;
      esac
      measure s "$tree" "$month" "${BENCH_RUNS:-3}"
      echo "| $u | $label | $s_greetings | $(ms "$s_natalix_wall") | $(ms "$s_floor_wall") | $s_natalix_calls | $s_floor_calls | $(ratio "$s_natalix_calls" "$s_floor_calls") |"
      rm -rf --one-file-system "$tree"
    done
    rm -rf --one-file-system "$base"
  done
  exit 0
fi

echo "== The whole run: natalix and natalix-floor, $runs timed runs each, alternating"
base=$work/base
make_tree "$base" "$users"
tree_level=$(sed -n '4s/\r$//p' "$base/NATALIX/NATLIX.CFG")
want=$((users * 2700 / 32767))  # about 2700 of 32767
read -r plain_month plain_count < <(pick_month "$base" "$tree_level" "$want")
read -r month count < <(pick_month "$base" 256 "$want")
echo "natalix-mkbbs draws every month alike and levels from 10 10 20 20 20 30 40 50 60 100 255 -1;"
echo "at its level $tree_level the best month gives $plain_count birthday users, so line 4 is raised to 256:"
echo "month $month, $count birthday users below the level."
cp -a "$base" "$work/whole" && set_level "$work/whole" 256
# Nobody is below -32768: the scan alone.
cp -a "$base" "$work/scan" && set_level "$work/scan" -32768
rm -rf --one-file-system "$base"
measure whole "$work/whole" "$month" "$runs"
measure scan "$work/scan" "$month" "$runs"

echo
printf '%-28s %14s %14s %14s\n' "" natalix floor natalix/floor
for c in whole scan; do
  [ $c = whole ] && title="whole run ($(v ${c}_greetings) greetings)" || title="scan only ($(v ${c}_greetings) greetings)"
  echo "$title, $users users"
  printf '  %-26s %14s %14s %14s\n' "wall time (ms, median)" "$(ms "$(v ${c}_natalix_wall)")" "$(ms "$(v ${c}_floor_wall)")" \
    "$(ratio "$(v ${c}_natalix_wall)" "$(v ${c}_floor_wall)")"
  printf '  %-26s %14s %14s %14s\n' "system calls" "$(v ${c}_natalix_calls)" "$(v ${c}_floor_calls)" \
    "$(ratio "$(v ${c}_natalix_calls)" "$(v ${c}_floor_calls)")"
  printf '  %-26s %14s %14s %14s\n' "peak memory (KB)" "$(v ${c}_natalix_memory)" "$(v ${c}_floor_memory)" \
    "$(ratio "$(v ${c}_natalix_memory)" "$(v ${c}_floor_memory)")"
  printf '  %-26s %14s %14s\n' "journal NATLIX.JNL (bytes)" "$(v ${c}_journal)" -
  printf '  %-26s %14s %14s\n' "journal per greeting (B)" \
    "$(awk -v j="$(v ${c}_journal)" -v g="$(v ${c}_greetings)" 'BEGIN { if (g > 0) printf "%.0f", j / g; else printf "-" }')" -
  printf '  %-26s %14s\n' "floor's files as natalix's" "$(v ${c}_same)"
done

# One goal: its name, the measured value as numerator and denominator (a
# denominator of 0: nothing to measure), the most it may be, and the printf
# format of the value. Printed, never enforced.
goal() {
  awk -v name="$1" -v a="$2" -v b="$3" -v limit="$4" -v format="$5" 'BEGIN {
    if (b > 0) { value = sprintf(format, a / b); verdict = (a / b <= limit) ? "met" : "not met" }
    else { value = "-"; verdict = "nothing measured" }
    printf "  %-40s %10s  goal <= %-6s %s\n", name, value, limit, verdict
  }'
}
echo
echo "Goals, beside this run's figures (a goal not met is a figure, not a failure):"
goal "whole run: wall time, natalix/floor" "$whole_natalix_wall" "$whole_floor_wall" 0.45 %.2f
goal "whole run: system calls, natalix/floor" "$whole_natalix_calls" "$whole_floor_calls" 0.2 %.2f
goal "whole run: journal bytes per greeting" "$whole_journal" "$whole_greetings" 400 %.0f
goal "whole run: natalix peak memory (MB)" "$whole_natalix_memory" 1024 3 %.2f
goal "scan only: wall time, natalix/floor" "$scan_natalix_wall" "$scan_floor_wall" 0.25 %.2f
goal "scan only: system calls, natalix/floor" "$scan_natalix_calls" "$scan_floor_calls" 0.05 %.2f
goal "scan only: natalix peak memory (MB)" "$scan_natalix_memory" 1024 3 %.2f

g=$whole_greetings
echo
echo "Per user scanned (scan only / users) and per greeting posted ((whole - scan) / greetings):"
for label in natalix floor; do
  wall_user=$(awk -v t="$(v scan_${label}_wall)" -v u="$users" 'BEGIN { printf "%.2f", t / u / 1000 }')
  calls_user=$(awk -v c="$(v scan_${label}_calls)" -v u="$users" 'BEGIN { printf "%.2f", c / u }')
  wall_greeting=$(awk -v a="$(v whole_${label}_wall)" -v b="$(v scan_${label}_wall)" -v g="$g" \
    'BEGIN { printf (g > 0 ? "%.1f" : "-"), (a - b) / g / 1000 }')
  calls_greeting=$(awk -v a="$(v whole_${label}_calls)" -v b="$(v scan_${label}_calls)" -v g="$g" \
    'BEGIN { printf (g > 0 ? "%.1f" : "-"), (a - b) / g }')
  printf '  %-8s %8s us %8s calls per user   %8s us %8s calls per greeting\n' \
    "$label" "$wall_user" "$calls_user" "$wall_greeting" "$calls_greeting"
done

echo
echo "Where the system calls go (per user scanned, per greeting posted):"
printf '  %-14s %12s %12s %12s %12s\n' call "natalix/user" "floor/user" "natalix/gr." "floor/gr."
cat "$work"/*.calls | awk '{ print $1 }' | sort -u | while read -r call; do
  row=$call
  for c in scan.natalix scan.floor; do
    n=$(awk -v k="$call" '$1 == k { print $2 }' "$work/$c.calls"); row="$row ${n:-0}"
  done
  for label in natalix floor; do
    a=$(awk -v k="$call" '$1 == k { print $2 }' "$work/whole.$label.calls")
    b=$(awk -v k="$call" '$1 == k { print $2 }' "$work/scan.$label.calls")
    row="$row ${a:-0} ${b:-0}"
  done
  echo "$row"
done | awk -v u="$users" -v g="$g" '{
    pu_n = $2 / u; pu_f = $3 / u; pg_n = g ? ($4 - $5) / g : 0; pg_f = g ? ($6 - $7) / g : 0
    if (pu_n + pu_f + pg_n + pg_f >= 0.01) printf "  %-14s %12.2f %12.2f %12.1f %12.1f\n", $1, pu_n, pu_f, pg_n, pg_f
  }'

# The scaling: boards of 1000 and 8000 users as most are, and 32767 with
# every user greeted, beside the whole run above (32767 users, a twelfth).
# Each row's trees are made here; wall times are paired as above.
echo
echo "Scaling: natalix/floor wall time (median of $runs paired runs) and natalix's peak memory, each against its goal"
printf '  %-6s %-10s %9s %11s %11s %9s %-16s %12s %-14s\n' users birthdays greetings "natalix ms" "floor ms" \
  "wall n/f" "goal" "natalix KB" "goal <= 3 MB"
# One row: users, birthdays label, the case's name, the wall goal ("-" for none).
row() {
  local u=$1 label=$2 name=$3 limit=$4 a b verdict memory
  a=$(v "${name}_natalix_wall") b=$(v "${name}_floor_wall") memory=$(v "${name}_natalix_memory")
  if [ "$limit" = - ]; then
    verdict="-"
  else
    verdict=$(awk -v a="$a" -v b="$b" -v l="$limit" 'BEGIN { printf "<= %s %s", l, (b > 0 && a / b <= l) ? "met" : "not met" }')
  fi
  printf '  %-6s %-10s %9s %11s %11s %9s %-16s %12s %-14s\n' "$u" "$label" "$(v "${name}_greetings")" "$(ms "$a")" \
    "$(ms "$b")" "$(ratio "$a" "$b")" "$verdict" "$memory" \
    "$(awk -v m="$memory" 'BEGIN { print (m > 0 && m <= 3 * 1024) ? "met" : "not met" }')"
}
for row in "1000 none 1.0" "1000 twelfth -" "1000 all 0.7" "8000 twelfth 0.6" "32767 twelfth 0.45" "32767 all 0.45"; do
  read -r u kind limit <<<"$row"
  case $kind in none) label=none ;; twelfth) label="~1/12" ;; all) label=all ;; esac
  if [ "$u" = "$users" ] && [ "$kind" = twelfth ]; then
    # The whole run above is this row.
    row "$u" "$label" whole "$limit"
    continue
  fi
  tree=$work/row
  rm -rf --one-file-system "$tree"
  month=$(make_case_tree "$tree" "$u" "$kind")
  measure_row r "$tree" "$month" "$runs"
  row "$u" "$label" r "$limit"
  rm -rf --one-file-system "$tree"
done
