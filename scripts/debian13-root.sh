#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's two commands, `./x demo` then `./x test`, on a copy of this tree
# inside a fresh Debian 13 (trixie) root, as a new user of Debian 13 runs them:
# the root starts as `debootstrap --variant=minbase trixie` made it, and the
# project's own scripts/setup.sh installs everything else. Root only.
#
# The minimal root is made once and kept in $OSMIL1_DEBIAN13_CACHE (default
# /var/cache/osmi-l1), made anew when it is 30 days old; every run works on a
# fresh copy of it, removed afterwards. The .deb files apt downloads are kept
# there too, so that a later run fetches only what changed. The mirror is the
# one this machine's own apt configuration names for its Debian release.
#
# The copy's mounts (/proc, /sys, /dev, /dev/pts, /dev/shm, /run and the .deb
# cache) live in a mount namespace of the run's own, and its processes in a
# PID namespace of their own: whatever way the run ends (success, failure,
# time limit, a signal), the kernel ends every process in it and drops every
# mount with it, and nothing stays mounted on the machine. The run is bounded
# by OSMIL1_DEBIAN13_LIMIT seconds (default 1800).
#
# The copy's own `./x test` leaves this step out: it runs on Debian 13.
#
# The same machinery runs other commands in fresh roots of either release
# (the Debian packages' builds and installs, scripts/debian-package-roots.sh):
#   debian13-root.sh [--suite trixie|bookworm] [--bind DIR] [--run COMMAND]
# --suite names the root's release (trixie unless given; each has its own
# cached minimal root), --bind makes the host's folder DIR a folder of the
# root (read and written) that OSMIL1_ROOT_BIND names inside, and --run is
# the shell command run in the root's copy of the project in place of
# `./x demo && ./x test`. Inside, OSMIL1_TEST_ROOT names the root's release.
# The copy and that folder are in a temporary folder of the root's own.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cache=${OSMIL1_DEBIAN13_CACHE:-/var/cache/osmi-l1}
limit=${OSMIL1_DEBIAN13_LIMIT:-1800}
jobs=${OSMIL1_JOBS:-$(nproc 2>/dev/null || echo 2)}
suite=trixie
bind=
command='./x demo && ./x test'
while [ $# -gt 0 ]; do
  case "$1" in
    --suite) suite=$2; shift 2 ;;
    --bind) bind=$2; shift 2 ;;
    --run) command=$2; shift 2 ;;
    *) echo "debian13-root: unknown argument $1" >&2; exit 2 ;;
  esac
done
case "$suite" in
  trixie|bookworm) ;;
  *) echo "debian13-root: --suite is trixie or bookworm, not $suite" >&2; exit 2 ;;
esac
base=$cache/$suite-minbase
say() { echo "debian13-root ($suite): $*" >&2; }

[ "$(id -u)" -eq 0 ] || { say "needs root (debootstrap, chroot, mounts)"; exit 1; }

# The host's release codename: the suite whose mirror is the Debian archive.
host_suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")

# apt_sources: every enabled "deb" source of this machine's apt configuration,
# one "URI SUITE" a line, from the deb822 .sources files and the one-line
# sources.list files alike.
apt_sources() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -r "$f" ] || continue
    awk '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && enabled != "no")
          for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++) print u[i], s[j]
        types = ""; enabled = ""; nu = 0; ns = 0
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      {
        key = tolower($1); sub(/:$/, "", key)
        if (key == "types") { types = ""; for (i = 2; i <= NF; i++) types = types " " $i; types = types " " }
        else if (key == "enabled") enabled = tolower($2)
        else if (key == "uris") for (i = 2; i <= NF; i++) u[++nu] = $i
        else if (key == "suites") for (i = 2; i <= NF; i++) s[++ns] = $i
      }
      END { flush() }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -r "$f" ] || continue
    awk '$1 == "deb" {
           i = 2
           if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
           print $i, $(i + 1)
         }' "$f"
  done
}

sources=$(apt_sources)
# The archive: the URI serving the host's own release; its security archive:
# the URI serving that release's security updates.
mirror=$(awk -v s="$host_suite" '$2 == s { print $1; exit }' <<<"$sources")
security=$(awk -v s="$host_suite-security" '$2 == s { print $1; exit }' <<<"$sources")
if [ -z "$mirror" ]; then
  say "this machine's apt configuration names no Debian archive for its release (${host_suite:-unknown})"
  exit 1
fi

# Each release's .deb files in a folder of their own, so that roots of the
# two releases can run apt at once (apt locks the folder it downloads to).
debs=$cache/debs/$suite
mkdir -p "$debs/partial" "$cache/runs"

# The minimal root, made under a lock (two runs at once make it once), in a
# scratch folder renamed into place only when debootstrap succeeded.
exec 9>"$cache/lock"
flock 9
# $base.made: when the root was made.
if [ -d "$base" ] && [ -z "$(find "$base.made" -mtime -30 2>/dev/null)" ]; then
  say "the minimal root is 30 days old: made anew"
  rm -rf --one-file-system "$base"
fi
if [ ! -d "$base" ]; then
  say "making the minimal $suite root (debootstrap --variant=minbase) from $mirror"
  rm -rf --one-file-system "$base.new"
  start=$(date +%s)
  if ! debootstrap --variant=minbase "$suite" "$base.new" "$mirror" >"$cache/debootstrap.log" 2>&1; then
    tail -n 20 "$cache/debootstrap.log" >&2
    rm -rf --one-file-system "$base.new"
    say "debootstrap failed (the whole log: $cache/debootstrap.log)"
    exit 1
  fi
  rm -f "$base.new"/var/cache/apt/archives/*.deb
  mv "$base.new" "$base"
  touch "$base.made"
  say "minimal root made in $(( $(date +%s) - start )) s"
fi
# Held shared while the root is copied: a later run that makes it anew waits.
flock -s 9

run=$(mktemp -d "$cache/runs/run.XXXXXX")
root=$run/root
pid=
cleanup() {
  local rc=$?
  trap - EXIT INT TERM HUP
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  # The mounts were only ever in the run's own namespace: here the copy is
  # plain folders, removed without leaving this file system.
  rm -rf --one-file-system "$run"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

start=$(date +%s)
cp -a "$base" "$root"
flock -u 9
{
  echo "deb $mirror $suite main"
  echo "deb $mirror $suite-updates main"
  [ -z "$security" ] || echo "deb $security $suite-security main"
} >"$root/etc/apt/sources.list"
cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
# dpkg without fsync: the copy is thrown away after the run.
echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/unsafe-io"

# The project as a clone has it: the files git tracks and those it would add
# (no build folders, no output), or, outside a git checkout, the tree less
# those folders.
work=$(mktemp -d "$root/tmp/osmi-l1.XXXXXX")
inside=${work#"$root"}
"$top/scripts/copy-tree.sh" "$top" "$work/project"
mkdir -p "$work/bind"
[ -z "$bind" ] || mkdir -p "$bind"
say "fresh copy of the root and the project in $(( $(date +%s) - start )) s"

inner=$(cat <<'EOF'
set -eu
root=$1 debs=$2 bind=$5 inside=$7
# The root a mount of its own: `ip netns exec` makes / a slave mount.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
mount -t tmpfs -o mode=755,nosuid,nodev run "$root/run"
mount --bind "$debs" "$root/var/cache/apt/archives"
[ -z "$bind" ] || mount --bind "$bind" "$root$inside/bind"
chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin OSMIL1_JOBS="$3" \
  OSMIL1_TEST_ROOT="$6" OSMIL1_ROOT_BIND="$inside/bind" \
  /bin/bash -c "cd '$inside/project' && $4"
EOF
)

say "$command (at most $limit s)"
start=$(date +%s)
timeout --kill-after=30 "$limit" \
  unshare --mount --propagation private --pid --kill-child \
    /bin/sh -c "$inner" sh "$root" "$debs" "$jobs" "$command" "$bind" "$suite" "$inside" </dev/null &
pid=$!
rc=0
wait "$pid" || rc=$?
pid=
took=$(( $(date +%s) - start ))
if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
  say "stopped at the time limit after $took s"
elif [ "$rc" -ne 0 ]; then
  say "failed (status $rc) after $took s"
else
  say "$command: passed in $took s"
fi
exit "$rc"
