#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# 100,000 points through 'osmi-l1 convert' in both directions, beside the
# same input through GeographicLib's CartConvert and PROJ's cct on the same
# ellipsoid, timed by hyperfine in one run. The peers and hyperfine are for
# this measurement only (Debian: geographiclib-tools, proj-bin, hyperfine);
# a peer that is not installed is left out.
#   bench/streams.sh [BUILD_DIR] [--record]    (default build)
# --record writes the figures to bench/results/streams.md (bench/figures.py).
set -euo pipefail
build=build
record=
for arg in "$@"; do
  if [ "$arg" = --record ]; then record=1; else build=$arg; fi
done
here=$(cd "$(dirname "$0")" && pwd)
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
hyperfine --warmup 3 --runs 20 --export-json geo.json "${geo[@]}"
hyperfine --warmup 3 --runs 20 --export-json cart.json "${cart[@]}"
[ -n "$record" ] || exit 0

# The peers' answers beside ours, for the agreement the record states.
"$exe" convert --to-geodetic --csv < xyz.txt > ours.csv
if command -v CartConvert >/dev/null; then
  CartConvert -r -e 6378136.3 "$f" -p 9 < xyz.txt > cartconvert.txt
fi
if command -v cct >/dev/null; then
  cct -I -d 9 $proj < xyz.txt > cct.txt
fi

OSMIL1_STREAMS_COMMAND="bench/streams.sh $build" /usr/bin/python3 - "$here" <<'PY'
import json, os, sys
sys.path.insert(0, sys.argv[1])
import figures

def means(path):
    return {r["command"]: r["mean"] for r in json.load(open(path))["results"]}

def tool(command):
    if "--csv" in command:
        return "osmi-l1 convert --csv"
    if "convert" in command:
        return "osmi-l1 convert"
    return command.split()[0]

cols = ["osmi-l1 convert", "osmi-l1 convert --csv", "CartConvert", "cct"]
rows, values = [], {}
for label, key, path in (("X Y Z → latitude, longitude, height", "to_geodetic", "geo.json"),
                         ("latitude, longitude, height → X Y Z", "to_cartesian", "cart.json")):
    t = {tool(c): s for c, s in means(path).items()}
    ours = t["osmi-l1 convert"]
    cells = [label, f"{ours * 1e3:.0f} ms"]
    for name in cols[1:]:
        if name in t:
            cells.append(f"{t[name] * 1e3:.0f} ms ({t[name] / ours:.1f})")
            values[f"{key}_{name.replace(' ', '_').replace('-', '')}_ratio"] = round(t[name] / ours, 3)
        else:
            cells.append("—")
    values[f"{key}_us_per_line"] = round(ours / 100000 * 1e6, 3)
    rows.append(cells)
def agreement(path, lat_lon_h):
    """The largest differences from ours in height and along the meridian (m)."""
    if not os.path.exists(path):
        return None
    ours = [tuple(map(float, l.split(","))) for l in open("ours.csv").read().split("\n")[1:] if l]
    theirs = [tuple(map(float, l.split()[:3])) for l in open(path) if l.strip()]
    if not lat_lon_h:
        theirs = [(lat, lon, h) for lon, lat, h in theirs]
    dh = max(abs(a[2] - b[2]) for a, b in zip(ours, theirs))
    dn = max(abs(a[0] - b[0]) for a, b in zip(ours, theirs)) * 3.141592653589793 / 180 * 6378136.3
    return dh, dn

notes = ""
for name, path, order, flags in (("CartConvert -r -p 9", "cartconvert.txt", True, ""),
                                 ("cct -I", "cct.txt", False, " with `+proj=cart`")):
    d = agreement(path, order)
    if d:
        key = name.split()[0].lower()
        values[f"{key}_height_m"], values[f"{key}_meridian_m"] = d
        notes += (f"\nOn the same points `{name}`{flags} differs from `osmi-l1 convert "
                  f"--to-geodetic --csv` by at most {d[0]:.1e} m in height and {d[1]:.1e} m "
                  "along the meridian.\n")

body = ("100,000 points, uniform over the directions and 0 to 1000 km up, through "
        "`osmi-l1 convert` in both directions and the same input through GeographicLib's "
        "`CartConvert` and PROJ's `cct` on the same ellipsoid (a = 6378136.3 m, "
        "e² = 0.00669438499958795), each timed by `hyperfine` (mean of 20 runs after 3 "
        "warm-ups), with the ratio to `osmi-l1 convert` in the same run. The peers and "
        "`hyperfine` are for this measurement only (Debian's `geographiclib-tools`, "
        "`proj-bin`, `hyperfine`; not in `scripts/setup.sh`); a peer that is missing is left "
        "out. Each tool writes its default text (`-p 6` for `CartConvert`, `-d 9` / `-d 6` "
        "for `cct`) to a file.\n\n" +
        figures.table(["100,000 lines"] + [f"`{c}`" for c in cols], rows) +
        f"\nAbout {values['to_geodetic_us_per_line']:.2f} µs a line: `ctogd` itself is the "
        "largest part, the rest is reading the numbers (`std::from_chars`) and writing them "
        "(`std::to_chars`, fixed decimals for plain text, the shortest decimal that reads "
        "back as the same double for `--csv` and `--json`).\n" + notes)
figures.record(figures.RESULTS / "streams.md", title="The command's streams", order=50,
               script="bench/streams.sh", command=os.environ["OSMIL1_STREAMS_COMMAND"],
               yardstick="GeographicLib's CartConvert and PROJ's cct on the same points, "
                         "in the same run", values=values, body=body)
PY
