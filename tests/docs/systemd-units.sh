#!/usr/bin/env bash
# The examples in contrib/: the crontab line and the systemd units run the
# program monthly, in its directory, with a drive mapped, as a user that is
# not root; systemd-analyze (when installed) finds nothing to say about the
# units, with ExecStart= pointed at the built program and the man page that
# Documentation= names on MANPATH.
# usage: systemd-units.sh SOURCE_DIR BUILT_NATALIX
#        exit 77 when the contents pass and systemd-analyze is not installed
set -uo pipefail
src=$1 natalix=$2
contrib=$src/contrib
failed=0
fail() { echo "FAIL: $*"; failed=1; }
setting() { sed -n "s/^$2=//p" "$contrib/$1"; }  # the values of one key

[ "$(setting natalix.service Type)" = oneshot ] || fail "the service is not Type=oneshot"
user=$(setting natalix.service User)
case $user in ''|root|0) fail "the service's User= is '$user', not the BBS's user" ;; esac
setting natalix.service Environment | grep -q '^NATALIX_DRIVE_[A-Z]=/' || fail "the service maps no drive"
case $(setting natalix.service WorkingDirectory) in /*/NATALIX) ;; *) fail "the service's WorkingDirectory= is not a NATALIX directory" ;; esac
case $(setting natalix.service ExecStart) in /*/natalix) ;; *) fail "the service does not start natalix by its full path" ;; esac
[ "$(setting natalix.timer Persistent)" = true ] || fail "the timer is not Persistent=true"
[ "$(setting natalix.timer WantedBy)" = timers.target ] || fail "the timer is not wanted by timers.target"

# The cron line: minute, hour, day 1, every month, any weekday; run in the
# NATALIX directory, the drive mapped in the crontab or on the line.
cronline=$(grep -E '^[0-9]+ [0-9]+ 1 \* \* ' "$contrib/natalix.cron")
[ "$(grep -c . <<<"$cronline")" = 1 ] || fail "natalix.cron holds no single monthly line on day 1"
command=$(sed -E 's/^([^ ]+ +){5}//' <<<"$cronline")
grep -qE '^cd /[^ ]*/NATALIX && [^ ]*/natalix *$' <<<"$command" || fail "the cron line does not run natalix in its directory: $cronline"
grep -qE 'NATALIX_DRIVE_[A-Z]=/' "$contrib/natalix.cron" || fail "natalix.cron maps no drive"

if ! command -v systemd-analyze >/dev/null 2>&1; then
  [ $failed = 0 ] || exit 1
  echo "the units' contents pass"
  echo "SKIP: systemd-analyze verify of the units (systemd-analyze is missing: apt-get install -y systemd)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf --one-file-system "$work"' EXIT
mkdir -p "$work/units" "$work/man/man1"
cp "$src/docs/natalix.1" "$work/man/man1/"
sed "s|^ExecStart=.*|ExecStart=$natalix|" "$contrib/natalix.service" >"$work/units/natalix.service"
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
