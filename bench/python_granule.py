#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The Python package on a whole granule against the C batch line.

    /usr/bin/python3 bench/python_granule.py BUILD_DIR [--lines 2000] [--rounds 5]

Times the package's geometry of a LINES x 1044 granule as a user writes it
(locate, then ctogd, then the solar and sensor zenith and azimuth through
ctotc against the Sun and the spacecraft) and the C batch line
(BM_line_batch of BUILD_DIR/bench/osmil1_bench: osmi_locate_n, osmi_ctogd_n
and osmi_ctotc_n twice on one 1044-pixel line), in alternating rounds of one
run, and prints the ratio package / (C line x LINES) of the medians. The
goal is at most 1.2. For what stands between the two it also times the C
batch routines called line by line (through ctypes, a few microseconds a
line) over arrays of the whole granule, whose results go to memory as the
package's do, where the C line's stay in the cache. The lines are those of the C benchmark continued: a
sun-synchronous orbit 685 km up, view angles across +-30 degrees.
"""

from __future__ import annotations

import argparse
import json
import statistics
import subprocess
import sys
import time
from pathlib import Path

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
    args = ap.parse_args()
    sys.path.insert(0, str(args.build / "python"))
    import osmil1

    bench = args.build / "bench" / "osmil1_bench"
    inputs = granule(osmil1, args.lines)
    out = package_granule(osmil1, *inputs)        # warm-up, and a check
    if (out[-1] != osmil1.LOCATE_OK).any():
        sys.exit("a pixel of the granule misses the Earth")

    lib = load_library(osmil1)
    c_granule(lib, *inputs)
    py_s, c_ns, cg_s = [], [], []
    for _ in range(args.rounds):
        c_ns.append(c_line_ns(bench))
        start = time.perf_counter()
        package_granule(osmil1, *inputs)
        py_s.append(time.perf_counter() - start)
        start = time.perf_counter()
        c_granule(lib, *inputs)
        cg_s.append(time.perf_counter() - start)
    py = statistics.median(py_s)
    c = statistics.median(c_ns) * 1e-9 * args.lines
    cg = statistics.median(cg_s)
    ratio = py / c
    print(f"Python package, {args.lines} x {NPIX} granule:     {py * 1e3:9.1f} ms")
    print(f"C batch line (BM_line_batch) x {args.lines}:       {c * 1e3:9.1f} ms "
          f"({statistics.median(c_ns) / 1e3:.1f} us a line)")
    print(f"C batch routines over the granule's arrays: {cg * 1e3:9.1f} ms "
          f"(ratio to the line x {args.lines}: {cg / c:.2f})")
    print(f"ratio package / C line x {args.lines}: {ratio:.2f}  goal <= {GOAL}  "
          f"{'yes' if ratio <= GOAL else 'NO'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
