#!/usr/bin/env bash
# make fresh: the README's set-up proven on a system that has nothing.
#
# Makes a minimal Debian 12 (debootstrap --variant=minbase) under
# build/fresh/, puts a clone of this repository's HEAD into it at
# /root/natalix, and there, as root, runs exactly the indented command lines
# of the README's "Setting up on Debian" section, one by one, printing each
# step's time and result. /proc and /dev are mounted into it for the steps
# and unmounted on every exit, before anything under them is removed.
# Then the package: make deb there, apt-get install of the .deb, the
# program and its man page found, apt-get purge, and nothing of it left.
#
#   tools/fresh.sh            (as root, or through sudo)
#   FRESH_MIRROR=URL          the Debian mirror (default deb.debian.org)
#   FRESH_KEEP=1              keep build/fresh/ after a success too
#   FRESH_JOBS=N              the build jobs of make there (JOBS; default: every CPU)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
fresh=$top/build/fresh
root=$fresh/root
mirror=${FRESH_MIRROR:-http://deb.debian.org/debian}
suite=bookworm

if [ "$(id -u)" != 0 ]; then
  command -v sudo >/dev/null 2>&1 || { echo "natalix: make fresh needs root (debootstrap, chroot, mount)" >&2; exit 1; }
  exec sudo -E bash "$0" "$@"
fi

mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -l "${mounted[i]}" 2>/dev/null || true
  done
  mounted=()
}
# Whatever ends the script, the bind mounts go first: removing the tree with
# /dev still bound into it would remove the host's devices.
trap unmount_all EXIT
trap 'unmount_all; exit 130' INT
trap 'unmount_all; exit 143' TERM

remove_fresh() {
  unmount_all
  # A mount left by an earlier run that was killed before its trap.
  local point
  for point in "$root/dev" "$root/proc"; do
    if mountpoint -q "$point" 2>/dev/null; then umount -l "$point"; fi
  done
  if [ -d "$fresh" ]; then rm -rf --one-file-system "$fresh"; fi
}

step_count=0
failed=
# step NAME COMMAND...: runs the command, prints its time and result.
step() {
  local name=$1
  shift
  step_count=$((step_count + 1))
  echo "fresh: step $step_count: $name"
  local start=$SECONDS status=0
  "$@" || status=$?
  local took=$((SECONDS - start))
  if [ "$status" = 0 ]; then
    echo "fresh: step $step_count: ok in ${took} s: $name"
  else
    echo "fresh: step $step_count: FAILED (exit $status) after ${took} s: $name"
    failed=$name
  fi
  return "$status"
}

# The README's set-up lines: the indented lines of its "Setting up on
# Debian" section up to its first table, as written there.
readme_lines() {
  awk '/^## Setting up on Debian/ { inside = 1; next }
       inside && /^## / { exit }
       inside && /^\|/ { exit }
       inside && /^    [^ ]/ { sub(/^    /, ""); print }' README.md
}

mapfile -t lines < <(readme_lines)
if [ "${#lines[@]}" = 0 ]; then
  echo "natalix: the README's \"Setting up on Debian\" section holds no command lines" >&2
  exit 1
fi

sh tools/setup.sh fresh
remove_fresh
mkdir -p "$fresh"

bootstrap() {
  debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$fresh/debootstrap.log" 2>&1 ||
    { tail -n 20 "$fresh/debootstrap.log"; return 1; }
}
step "debootstrap --variant=minbase $suite" bootstrap || exit 1

# HEAD, as a clean clone has it: what lands is what is proven.
step "a clone of HEAD at /root/natalix" git clone -q --no-hardlinks "$top" "$root/root/natalix" || exit 1

cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
for point in proc dev; do
  mkdir -p "$root/$point"
  if [ $point = proc ]; then mount -t proc proc "$root/proc"; else mount --bind /dev "$root/dev"; fi
  mounted+=("$root/$point")
done

in_chroot() {
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    TERM=dumb LANG=C.UTF-8 ${FRESH_JOBS:+JOBS="$FRESH_JOBS"} /bin/sh -c "cd /root/natalix && $1"
}
for line in "${lines[@]}"; do
  step "$line" in_chroot "$line" || break
done

# Of the paths the package holds, those that were there before it (/usr/bin,
# /lib, a link in a merged /usr) and, after the purge, every one the
# package's dpkg -L listed: each is gone unless it was there before; dpkg
# and systemd's helper keep nothing of it, and man no longer finds it.
there_before='
  dpkg-deb --fsys-tarfile ./build/deb/natalix_*.deb | tar -t | sed "s|^\./|/|; s|/\$||; s|^\$|/|" |
    while IFS= read -r path; do if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi; done >/root/natalix.before
  echo "$(grep -c . /root/natalix.before) of the package'"'"'s paths are there before it:"; cat /root/natalix.before'
nothing_left='
  status=0
  while IFS= read -r path; do
    [ "$path" = /. ] || grep -qxF -- "$path" /root/natalix.before && continue
    if [ -e "$path" ] || [ -L "$path" ]; then echo "left after the purge: $path"; status=1; fi
  done </root/natalix.list
  if dpkg-query -W natalix >/dev/null 2>&1; then echo "dpkg still knows natalix"; status=1; fi
  for path in /var/lib/dpkg/info/natalix.* /var/lib/systemd/deb-systemd-helper-*/*natalix*; do
    if [ -e "$path" ]; then echo "left after the purge: $path"; status=1; fi
  done
  if man -w natalix >/dev/null 2>&1; then echo "man still finds natalix: $(man -w natalix)"; status=1; fi
  [ $status = 1 ] || echo "nothing of the package is left: of its $(grep -c . /root/natalix.list) paths, only the $(grep -c . /root/natalix.before) there before it"
  exit $status'
# The package's steps: a name and a command each (a command that is its own
# name where the name is empty).
package_names=("" "what of the package is there before it" "" "" "the units installed, not enabled; /etc/default/natalix a conffile" "" "" "" "nothing of the package left")
package_commands=(
  "make deb"
  "$there_before"
  "DEBIAN_FRONTEND=noninteractive apt-get install -y ./build/deb/natalix_*.deb"
  "natalix --version"
  'test "$(systemctl is-enabled natalix.timer natalix.service | tr "\n" " ")" = "disabled static " &&
   dpkg-query -W -f="\${Conffiles}\n" natalix | grep "^ /etc/default/natalix "'
  "man -w natalix && man -k natalix"
  "dpkg -L natalix >/root/natalix.list && cat /root/natalix.list"
  "DEBIAN_FRONTEND=noninteractive apt-get purge -y natalix"
  "$nothing_left"
)
if [ -z "$failed" ]; then
  for i in "${!package_commands[@]}"; do
    command=${package_commands[i]}
    step "${package_names[i]:-$command}" in_chroot "$command" || break
  done
fi

unmount_all
if [ -n "$failed" ]; then
  echo "natalix: make fresh failed at: $failed (the system is kept in $root)" >&2
  exit 1
fi
echo "fresh: the README's set-up works on a fresh Debian $suite: ${#lines[@]} lines, and the package installs, runs and purges leaving nothing: $SECONDS s in all"
if [ "${FRESH_KEEP:-0}" != 1 ]; then remove_fresh; fi
