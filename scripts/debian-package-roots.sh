#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages of both releases the project supports, each built for
# its release and used there as a new user would. For Debian 12 (bookworm)
# and Debian 13 (trixie): the packages built by scripts/debian-package.sh
# (lintian clean) on this machine when it runs that release, else in a
# fresh minimal root of it with only debian/control's build dependencies
# and lintian installed; then installed with apt into another fresh minimal
# root of the release, where tests/package/check-installed.sh runs the
# demo, builds the docs' examples and imports the package. Root only
# (the roots: scripts/debian13-root.sh, cached in /var/cache/osmi-l1).
#   scripts/debian-package-roots.sh OUT
# OUT/bookworm and OUT/trixie receive each release's packages. The two
# releases run at once; each build and each root's run is bounded by
# OSMIL1_PACKAGE_ROOT_LIMIT seconds (default 900).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: debian-package-roots.sh OUT}
mkdir -p "$out"
out=$(cd "$out" && pwd)
host_suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
say() { echo "debian-package-roots: $*" >&2; }
limit=${OSMIL1_PACKAGE_ROOT_LIMIT:-900}
root() { OSMIL1_DEBIAN13_LIMIT=$limit "$top/scripts/debian13-root.sh" "$@"; }

# In a fresh root: debian/control's build dependencies (with the compilers
# of build-essential), lintian, then the packages into the bound folder.
build_in_root='export DEBIAN_FRONTEND=noninteractive &&
  apt-get update -q >/dev/null &&
  apt-get build-dep -y -q --no-install-recommends ./ >/dev/null &&
  apt-get install -y -q --no-install-recommends lintian >/dev/null &&
  scripts/debian-package.sh "$OSMIL1_ROOT_BIND"'

# One release: its packages built, then installed and used in a fresh root.
release() {
  local suite=$1 start
  start=$(date +%s)
  if [ "$suite" = "$host_suite" ]; then
    timeout --kill-after=30 "$limit" "$top/scripts/debian-package.sh" "$out/$suite"
  else
    root --suite "$suite" --bind "$out/$suite" --run "$build_in_root"
  fi
  say "$suite: packages built and lintian clean in $(( $(date +%s) - start )) s"
  start=$(date +%s)
  root --suite "$suite" --bind "$out/$suite" --run 'tests/package/check-installed.sh "$OSMIL1_ROOT_BIND"'
  say "$suite: installed and used in a fresh root in $(( $(date +%s) - start )) s"
}

# The two releases at once, each line of their output marked with its
# release; the step fails when either fails.
start=$(date +%s)
pids=()
for suite in bookworm trixie; do
  release "$suite" > >(sed -u "s/^/[$suite] /" >&2) 2>&1 </dev/null &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
if [ "$failed" -ne 0 ]; then
  say "failed after $(( $(date +%s) - start )) s (the lines above marked with their release)"
  exit 1
fi
say "both releases' packages built, installed and used in $(( $(date +%s) - start )) s"
