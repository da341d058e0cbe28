#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The project's Debian packages for the release this machine runs, built by
# Debian's own tooling (dpkg-buildpackage, debhelper: debian/) from a copy
# of the tree as a clone has it, then checked by lintian at its default
# level (a warning or an error fails):
#   scripts/debian-package.sh OUT
# OUT receives libosmil1-0, libosmil1-dev, osmi-l1 and python3-osmil1 (and
# their -dbgsym), the .buildinfo and the .changes; the build's log is
# OUT/build.log. The build tools are those debian/control names: installed
# by scripts/setup.sh --package on this project's machines, by
# `apt-get build-dep ./` elsewhere.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: debian-package.sh OUT}
jobs=${OSMIL1_JOBS:-$(nproc 2>/dev/null || echo 2)}
say() { echo "debian-package: $*" >&2; }

mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "$out/src" "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
mkdir -p "$out/src/osmi-l1"
"$top/scripts/copy-tree.sh" "$top" "$out/src/osmi-l1"

start=$(date +%s)
say "dpkg-buildpackage in $out/src (log: $out/build.log)"
if ! (cd "$out/src/osmi-l1" && dpkg-buildpackage -b -uc -us -j"$jobs") >"$out/build.log" 2>&1; then
  # The first errors, which a parallel build's last lines bury.
  { grep -m 12 -A 4 -E '(error|Error):' "$out/build.log" || tail -n 30 "$out/build.log"; } >&2
  say "dpkg-buildpackage failed (the whole log: $out/build.log)"
  exit 1
fi
mv "$out"/src/*.deb "$out"/src/*.changes "$out"/src/*.buildinfo "$out"/
rm -rf "$out/src"
say "built in $(( $(date +%s) - start )) s: $(cd "$out" && echo *.deb)"

# lintian as root says so on stderr; its findings go to stdout.
if ! lintian --fail-on error,warning "$out"/*.changes 2> >(grep -v 'root privileges' >&2); then
  say "lintian reports warnings or errors"
  exit 1
fi
say "lintian: no warning, no error"
