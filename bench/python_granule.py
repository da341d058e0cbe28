#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The Python package on a whole granule against the C batch line.

    /usr/bin/python3 bench/python_granule.py BUILD_DIR [--lines 2000] [--rounds 5] [--record]

Times the package's geometry of a LINES x 1044 granule as a user writes it
(locate, then ctogd, then the solar and sensor zenith and azimuth through
ctotc against the Sun and the spacecraft), once with new result arrays and
once with out= arrays reused from granule to granule, against the C batch
line (BM_line_batch of BUILD_DIR/bench/osmil1_bench: osmi_locate_n,
osmi_ctogd_n and osmi_ctotc_n twice on one 1044-pixel line) times LINES, in
rounds of one run, and prints the ratios of the medians and of the best
rounds (on a loaded machine the best round is the least disturbed one). The
goal is at most 1.2. Beside them it times the C batch routines called line
by line (through ctypes, a few microseconds a line) over new arrays of the
whole granule, whose results go to memory as the package's do, where the C
line's stay in the cache. The lines are those of the C benchmark continued:
a sun-synchronous orbit 685 km up, view angles across +-30 degrees.
--record writes the figures to bench/results/python_granule.md
(bench/figures.py).
"""

from __future__ import annotations

import argparse
import json
import statistics
import subprocess
import sys
import time
from pathlib import Path

import figures

import numpy as np

NPIX = 1044
GOAL = 1.2


def granule(osmil1, lines: int):
    """Per-line spacecraft states, Sun positions and hour angles, and the
    view angles of the scan, as the C benchmark makes its lines."""
    rjd = 61212.0
    a = 6378136.3
    radius = a + 685e3
    incl = np.radians(98.2)
    sun0 = osmil1.sunpos(rjd)
    node = np.arctan2(sun0[1], sun0[0]) - osmil1.gmha(rjd) + np.pi - 2 * np.pi / 12
    u = 2.3 + 1e-3 * np.arange(lines)
    cu, su, cn, sn = np.cos(u), np.sin(u), np.cos(node), np.sin(node)
    ci, si = np.cos(incl), np.sin(incl)
    v = 7.5e3
    posvel = np.stack([radius * (cu * cn - su * ci * sn), radius * (cu * sn + su * ci * cn),
                       radius * (su * si), v * (-su * cn - cu * ci * sn),
                       v * (-su * sn + cu * ci * cn), v * (cu * si)], -1)
    att = np.tile(np.radians([0.02, -0.01, 0.03]), (lines, 1))
    p = np.arange(NPIX)
    view = np.stack([np.zeros(NPIX), np.radians(30.0) * (1 - 2 * (p + 0.5) / NPIX)], -1)
    t = rjd + np.arange(lines) / 86400.0
    return posvel, att, view, osmil1.sunpos(t), osmil1.gmha(t)


def package_granule(osmil1, posvel, att, view, sun, gha):
    """The granule's geometry through the package, as a user writes it."""
    points, status = osmil1.locate(posvel[:, None], att[:, None], view)
    lat, lon, h = osmil1.ctogd(points)
    geo = np.stack([lat, lon, h], -1)
    solar_az, solar_el, _ = osmil1.ctotc(sun[:, None], geo, gha[:, None])
    sensor_az, sensor_el, _ = osmil1.ctotc(posvel[:, None, :3], geo)
    return (np.pi / 2 - solar_el, solar_az, np.pi / 2 - sensor_el, sensor_az, status)


class Reused:
    """The same geometry with out= arrays made once and written granule
    after granule, as a chain over many granules of one size writes it."""

    def __init__(self, lines: int):
        self.points = np.empty((lines, NPIX, 3))
        self.status = np.empty((lines, NPIX), np.int32)
        self.geo = np.empty((lines, NPIX, 3))
        self.solar = np.empty((lines, NPIX, 3))
        self.sensor = np.empty((lines, NPIX, 3))
        self.zenith = np.empty((2, lines, NPIX))

    def __call__(self, osmil1, posvel, att, view, sun, gha):
        osmil1.locate(posvel[:, None], att[:, None], view, out=(self.points, self.status))
        osmil1.ctogd(self.points, out=self.geo)
        osmil1.ctotc(sun[:, None], self.geo, gha[:, None], out=self.solar)
        osmil1.ctotc(posvel[:, None, :3], self.geo, out=self.sensor)
        np.subtract(np.pi / 2, self.solar[..., 1], out=self.zenith[0])
        np.subtract(np.pi / 2, self.sensor[..., 1], out=self.zenith[1])
        return self.zenith


def c_granule(lib, posvel, att, view, sun, gha):
    """The C batch routines line by line (through ctypes) over arrays of the
    whole granule, as the package's loop does: the same routines and calls
    as the C line, with the results written to memory, not kept in cache."""
    lines = len(posvel)
    point = np.empty((lines, NPIX, 3))
    status = np.empty((lines, NPIX), np.int32)
    geo = np.empty((lines, NPIX, 3))
    solar = np.empty((lines, NPIX, 3))
    sensor = np.empty((lines, NPIX, 3))
    d = 8
    pv, at, vw, sn = (a.ctypes.data for a in (posvel, att, view, sun))
    pt, st, ge, so, se = (a.ctypes.data for a in (point, status, geo, solar, sensor))
    for k in range(lines):
        lib.osmi_locate_n(NPIX, pv + 6 * d * k, at + 3 * d * k, vw, pt + 3 * d * NPIX * k,
                          st + 4 * NPIX * k)
        lib.osmi_ctogd_n(NPIX, pt + 3 * d * NPIX * k, ge + 3 * d * NPIX * k, None, 0.0)
        lib.osmi_ctotc_n(NPIX, sn + 3 * d * k, 0, ge + 3 * d * NPIX * k, 3,
                         so + 3 * d * NPIX * k, None, float(gha[k]))
        lib.osmi_ctotc_n(NPIX, pv + 6 * d * k, 0, ge + 3 * d * NPIX * k, 3,
                         se + 3 * d * NPIX * k, None, 0.0)
    return status


def load_library(osmil1):
    import ctypes as C
    lib = C.CDLL(osmil1._core.library_path())
    p, n = C.c_void_p, C.c_size_t
    lib.osmi_locate_n.argtypes = [n, p, p, p, p, p]
    lib.osmi_locate_n.restype = n
    lib.osmi_ctogd_n.argtypes = [n, p, p, p, C.c_double]
    lib.osmi_ctotc_n.argtypes = [n, p, n, p, n, p, p, C.c_double]
    return lib


def c_line_ns(bench: Path) -> float:
    """The median time of one C batch line, in ns, from a short run of the
    benchmark binary."""
    proc = subprocess.run(
        [str(bench), "--benchmark_filter=^BM_line_batch$", "--benchmark_format=json",
         "--benchmark_min_time=0.2", "--benchmark_repetitions=3",
         "--benchmark_report_aggregates_only=true"],
        capture_output=True, text=True, check=True, timeout=300)
    runs = [b for b in json.loads(proc.stdout)["benchmarks"]
            if b.get("aggregate_name") == "median"]
    if not runs:
        sys.exit(f"{bench} has no BM_line_batch case")
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[runs[0]["time_unit"]]
    return runs[0]["real_time"] * scale


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build", type=Path)
    ap.add_argument("--lines", type=int, default=2000)
    ap.add_argument("--rounds", type=int, default=5)
    figures.add_record_option(ap, "python_granule")
    args = ap.parse_args()
    sys.path.insert(0, str(args.build / "python"))
    import osmil1

    bench = args.build / "bench" / "osmil1_bench"
    inputs = granule(osmil1, args.lines)
    out = package_granule(osmil1, *inputs)        # warm-up, and a check
    if (out[-1] != osmil1.LOCATE_OK).any():
        sys.exit("a pixel of the granule misses the Earth")

    lib = load_library(osmil1)
    reused = Reused(args.lines)
    reused(osmil1, *inputs)
    c_granule(lib, *inputs)
    forms = {"package": package_granule, "package, out= reused": reused,
             "C routines over the granule's arrays": lambda _, *a: c_granule(lib, *a)}
    times = {name: [] for name in forms}
    c_ns = []
    for k in range(args.rounds):
        c_ns.append(c_line_ns(bench) * 1e-9 * args.lines)
        # The granule forms take turns at going first.
        names = list(forms)
        for name in names[k % len(names):] + names[:k % len(names)]:
            start = time.perf_counter()
            forms[name](osmil1, *inputs)
            times[name].append(time.perf_counter() - start)
    lines = [f"{args.rounds} rounds on a {args.lines} x {NPIX} granule, median (best):",
             f"  {'C batch line (BM_line_batch) x ' + str(args.lines):40s}"
             f"{statistics.median(c_ns) * 1e3:7.1f} ms ({min(c_ns) * 1e3:.1f})"]
    values = {"lines": args.lines, "rounds": args.rounds,
              "c_line_ms": round(statistics.median(c_ns) * 1e3, 1)}
    for name, t in times.items():
        lines.append(f"  {name:40s}{statistics.median(t) * 1e3:7.1f} ms ({min(t) * 1e3:.1f})  "
                     f"ratio {statistics.median(t) / statistics.median(c_ns):.2f} "
                     f"({min(t) / min(c_ns):.2f})")
    verdicts = []
    for name, key in (("package", "package_ratio"), ("package, out= reused", "out_ratio")):
        ratio = statistics.median(times[name]) / statistics.median(c_ns)
        values[key] = round(ratio, 3)
        verdicts.append(f"{name}: {ratio:.2f} of the C line x {args.lines}, goal <= {GOAL}: "
                        f"{'yes' if ratio <= GOAL else 'NO'}")
    print("\n".join(lines + verdicts))
    if args.record:
        body = (
            f"The package's geometry of a {args.lines} x {NPIX} granule as a user writes it "
            "(`locate` over `posvel[:, None]`, `att[:, None]` and the scan's view angles; "
            "`ctogd`; `np.stack` of its results; `ctotc` against the Sun with the per-line "
            "`gmha` and against the spacecraft; the two zenith angles as π/2 − elevation), "
            "once with new result arrays and once with `out=` arrays made once and written "
            "round after round, against `BM_line_batch` × the lines, in rounds of one run; "
            "beside them the C batch routines called line by line (through ctypes) over new "
            "arrays of the whole granule. The package calls the same batch routines once per "
            "line (every run of the innermost axis shares the spacecraft state, the Sun or "
            f"one `gha`). Median (best round) of {args.rounds} rounds:\n\n```\n" +
            "\n".join(line.strip() for line in lines[1:]) + "\n```\n\n" +
            "\n".join(f"- {v}" for v in verdicts) + "\n\n"
            "The C line keeps its 1044 pixels' results in the cache, where a granule writes "
            "new granule-sized arrays: with new arrays for every result, the kernel's clearing "
            "of their pages on first touch is a large part of the time, for the package and "
            "for C writing into new granule-sized arrays alike (the last row); `out=` arrays "
            "reused spare it. The figures swing from round to round on a shared machine; "
            "compare the ratios of one run only.\n")
        figures.record(args.record, title="The Python package on a granule", order=25,
                       yardstick="the C batch line (BM_line_batch) times the granule's lines, "
                                 "timed in the same rounds",
                       values=values, body=body)
    return 0


if __name__ == "__main__":
    sys.exit(main())
