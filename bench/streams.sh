#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# 100,000 points through 'osmi-l1 convert' in both directions, beside the
# same input through GeographicLib's CartConvert and PROJ's cct on the same
# ellipsoid, timed by hyperfine in one run. The peers and hyperfine are for
# this measurement only (Debian: geographiclib-tools, proj-bin, hyperfine);
# a peer that is not installed is left out.
#   bench/streams.sh [BUILD_DIR]    (default build)
set -euo pipefail
build=${1:-build}
exe=$(cd "$build" && pwd)/tools/osmi-l1/osmi-l1
command -v hyperfine >/dev/null || { echo "streams: hyperfine is not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Points uniform on the sphere of directions, 0 to 1000 km up: X Y Z, and
# LAT LON H (LON LAT H for cct, which takes its axes in that order).
/usr/bin/python3 - <<'PY'
import math, random
random.seed(1)
a, e2 = 6378136.3, 0.00669438499958795
with open("xyz.txt", "w") as xyz, open("llh.txt", "w") as llh, open("lonlath.txt", "w") as cct:
    for _ in range(100000):
        lat = math.degrees(math.asin(2 * random.random() - 1))
        lon = 360 * random.random() - 180
        h = 1e6 * random.random()
        s = math.sin(math.radians(lat))
        n = a / math.sqrt(1 - e2 * s * s)
        r = (n + h) * math.cos(math.radians(lat))
        xyz.write(f"{r * math.cos(math.radians(lon)):.4f} {r * math.sin(math.radians(lon)):.4f} "
                  f"{(n * (1 - e2) + h) * s:.4f}\n")
        llh.write(f"{lat:.10f} {lon:.10f} {h:.4f}\n")
        cct.write(f"{lon:.10f} {lat:.10f} {h:.4f}\n")
PY

f=$(/usr/bin/python3 -c 'import math; print(repr(1 - math.sqrt(1 - 0.00669438499958795)))')
proj="+proj=cart +a=6378136.3 +es=0.00669438499958795"
geo=("$exe convert --to-geodetic < xyz.txt" "$exe convert --to-geodetic --csv < xyz.txt")
cart=("$exe convert --to-cartesian < llh.txt")
if command -v CartConvert >/dev/null; then
  geo+=("CartConvert -r -e 6378136.3 $f -p 6 < xyz.txt")
  cart+=("CartConvert -e 6378136.3 $f -p 6 < llh.txt")
fi
if command -v cct >/dev/null; then
  geo+=("cct -I -d 9 $proj < xyz.txt")
  cart+=("cct -d 6 $proj < lonlath.txt")
fi
hyperfine --warmup 3 --runs 20 "${geo[@]}"
hyperfine --warmup 3 --runs 20 "${cart[@]}"
