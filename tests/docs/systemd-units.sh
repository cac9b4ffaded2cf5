#!/usr/bin/env bash
# The examples in contrib/: the crontab lines and the systemd units run the
# program monthly, in its directory, with a drive mapped, as a user that is
# not root, all of them reading the drives, the directory and the node units
# from /etc/default/natalix alone; the nodes named there are stopped and
# started around the run, and with none named nothing is; systemd-analyze
# (when installed) finds nothing to say about the units, with ExecStart=
# pointed at the built program and the man page that Documentation= names on
# MANPATH.
# usage: systemd-units.sh SOURCE_DIR BUILT_NATALIX
#        exit 77 when the contents pass and systemd-analyze is not installed
set -uo pipefail
src=$1 natalix=$2
contrib=$src/contrib
failed=0
fail() { echo "FAIL: $*"; failed=1; }
setting() { sed -n "s/^$2=//p" "$contrib/$1"; }  # the values of one key
work=$(mktemp -d)
trap 'rm -rf --one-file-system "$work"' EXIT

[ "$(setting natalix.service Type)" = oneshot ] || fail "the service is not Type=oneshot"
user=$(setting natalix.service User)
case $user in ''|root|0) fail "the service's User= is '$user', not the BBS's user" ;; esac
[ "$(setting natalix.service EnvironmentFile)" = /etc/default/natalix ] || fail "the service does not read /etc/default/natalix"
[ "$(setting natalix.timer Persistent)" = true ] || fail "the timer is not Persistent=true"
[ "$(setting natalix.timer WantedBy)" = timers.target ] || fail "the timer is not wanted by timers.target"

# The BBS's places are written once, in the defaults file: a drive, the
# NATALIX directory, and no node units unless the sysop names some.
grep -qE '^NATALIX_DRIVE_[A-Z]=/' "$contrib/natalix.default" || fail "natalix.default maps no drive"
grep -qE '^NATALIX_DIR=/.*/NATALIX$' "$contrib/natalix.default" || fail "natalix.default names no NATALIX directory"
grep -qx 'NATALIX_NODE_UNITS=' "$contrib/natalix.default" || fail "natalix.default names node units by default"
for example in natalix.service natalix.cron natalix-nodes.cron; do
  ! grep -v '^#' "$contrib/$example" | grep -qE 'NATALIX_DRIVE_|/srv/' ||
    fail "$example names the BBS's places itself rather than reading /etc/default/natalix"
done
for cron in natalix.cron natalix-nodes.cron; do
  # Minute, hour, day 1, every month, any weekday.
  [ "$(grep -cE '^[0-9]+ [0-9]+ 1 \* \* ' "$contrib/$cron")" = 1 ] || fail "$cron holds no single monthly line on day 1"
done

# What the lines do, against fakes: natalix says where it runs and with which
# drive; systemctl and runuser log and pass on; the defaults file is the
# test's. ExecStartPre=, ExecStart= and ExecStopPost= run as systemd runs
# them (for these lines its quoting is the shell's, $$ is a $, and the
# prefixes only say who runs them); the cron lines through sh -c with cron's
# PATH.
mkdir -p "$work/bin" "$work/drive_c/NATALIX"
cat >"$work/bin/natalix" <<FAKE
#!/bin/sh
echo "natalix \$* in \$(pwd) with C=\${NATALIX_DRIVE_C:-none}" >>"$work/log"
exit \${FAKE_STATUS:-0}
FAKE
cat >"$work/bin/systemctl" <<FAKE
#!/bin/sh
echo "systemctl \$*" >>"$work/log"
FAKE
cat >"$work/bin/runuser" <<FAKE
#!/bin/sh
[ "\$1 \$3" = "-u --" ] || { echo "runuser: bad arguments: \$*" >&2; exit 1; }
echo "runuser \$2" >>"$work/log"
shift 3
exec "\$@"
FAKE
chmod +x "$work/bin"/*
defaults() {  # NODE_UNITS [DIR]: the test's /etc/default/natalix
  sed -e "s|^NATALIX_DRIVE_C=.*|NATALIX_DRIVE_C=$work/drive_c|" \
      -e "s|^NATALIX_DIR=.*|NATALIX_DIR=${2-$work/drive_c/NATALIX}|" \
      -e "s|^NATALIX_NODE_UNITS=.*|NATALIX_NODE_UNITS=\"$1\"|" "$contrib/natalix.default" >"$work/default"
}
localize() {  # the installed paths made the fakes'
  sed -e "s|/usr/local/bin/natalix|$work/bin/natalix|g" -e "s|/etc/default/natalix|$work/default|g"
}
service() {  # the service's lines in systemd's order: the start line's status
  local key line status=0
  : >"$work/log"
  for key in ExecStartPre ExecStart ExecStopPost; do
    line=$(setting natalix.service "$key" | sed -E 's/^[-+@!:]+//; s/\$\$/$/g' | localize)
    [ -n "$line" ] || continue
    env -i PATH="$work/bin:/usr/bin:/bin" sh -c 'set -a; . "$1"; set +a; eval "$2"' sh "$work/default" "$line" \
      >>"$work/log" 2>&1 || { [ $key = ExecStopPost ] || status=1; }
  done
  return $status
}
cron() {  # FILE: its monthly line as cron runs it; the line's status
  local line
  : >"$work/log"
  line=$(grep -E '^[0-9]+ [0-9]+ 1 \* \* ' "$contrib/$1" | localize | sed -E 's/^([^ ]+ +){5}//')
  # A system crontab names the user first.
  [ "$1" != natalix-nodes.cron ] || line=$(sed -E 's/^[^ ]+ +//' <<<"$line")
  env -i PATH="$work/bin:/usr/bin:/bin" HOME="$work" SHELL=/bin/sh FAKE_STATUS="${FAKE_STATUS:-0}" \
    sh -c "$line" >>"$work/log" 2>&1
}
run="in $work/drive_c/NATALIX with C=$work/drive_c"
nodes="bbs-nodes.target bbs-node@9.service"
# One case a line: what runs; the node units; what it must log, RUN standing
# for where and how natalix ran, | ending each line.
while IFS=';' read -r what units want; do
  defaults "$units"
  $what >/dev/null 2>&1
  want=$(tr '|' '\n' <<<"${want//RUN/$run}")
  [ "$(cat "$work/log")" = "$want" ] ||
    fail "$what with NATALIX_NODE_UNITS='$units' did:"$'\n'"$(cat "$work/log")"$'\n'"not:"$'\n'"$want"
done <<CASES
service;;natalix  RUN
service;$nodes;systemctl stop $nodes|natalix  RUN|systemctl start $nodes
cron natalix.cron;;natalix  RUN
cron natalix.cron;$nodes;natalix  RUN
cron natalix-nodes.cron;$nodes;systemctl stop $nodes|runuser bbs|natalix --quiet RUN|systemctl start $nodes
cron natalix-nodes.cron;;runuser bbs|natalix --quiet RUN
CASES
# A run that fails still starts the nodes again, and the cron line's status
# is the run's.
defaults "$nodes"
FAKE_STATUS=1 cron natalix-nodes.cron && fail "the nodes' cron line hid the run's failure"
[ "$(tail -n 1 "$work/log")" = "systemctl start $nodes" ] || fail "a failed run left the nodes down: $(cat "$work/log")"
# Without a NATALIX directory the service's run stops and names the setting.
defaults "" ""
service && fail "the service ran without NATALIX_DIR"
grep -q 'NATALIX_DIR' "$work/log" || fail "the service without NATALIX_DIR said: $(cat "$work/log")"
! grep -q '^natalix' "$work/log" || fail "the service ran natalix without NATALIX_DIR"

if ! command -v systemd-analyze >/dev/null 2>&1; then
  [ $failed = 0 ] || exit 1
  echo "the units' contents pass"
  echo "SKIP: systemd-analyze verify of the units (systemd-analyze is missing: apt-get install -y systemd)"
  exit 77
fi

mkdir -p "$work/units" "$work/man/man1"
cp "$src/docs/natalix.1" "$work/man/man1/"
sed "s|/usr/local/bin/natalix|$natalix|" "$contrib/natalix.service" >"$work/units/natalix.service"
cp "$contrib/natalix.timer" "$work/units/"
said=$(cd "$work/units" && MANPATH=$work/man systemd-analyze verify natalix.service natalix.timer 2>&1) ||
  fail "systemd-analyze verify failed"
[ -z "$said" ] || fail "systemd-analyze verify says:"$'\n'"$said"

# The timer's next two runs fall on the first of two months in a row.
calendar=$(setting natalix.timer OnCalendar)
runs=$(systemd-analyze calendar --iterations=2 "$calendar" 2>&1 | grep -oE '[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]+')
[ "$(grep -c -- '-01 ' <<<"$runs")" = 2 ] || fail "OnCalendar=$calendar does not run on the first of every month: $runs"
months=$(cut -c6-7 <<<"$runs" | sed 's/^0//' | tr '\n' ' ')
read -r first second <<<"$months"
[ "$(( first % 12 + 1 ))" = "${second:-x}" ] || fail "OnCalendar=$calendar skips a month: $runs"

exit $failed
