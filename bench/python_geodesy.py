#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The package's gdtoc and ctogd against pymap3d on a granule's points.

    /usr/bin/python3 bench/python_geodesy.py BUILD_DIR [--points 2088000] [--rounds 9]

Times osmil1.gdtoc (geodetic to Earth-centred positions) on POINTS points
of a granule (latitudes, longitudes and heights as one (..., 3) array, and
as three arrays) against pymap3d's geodetic2ecef on the same three arrays,
and osmil1.ctogd against pymap3d's ecef2geodetic, in shuffled rounds of one
run, and prints the medians and the speed ratios (peer time over ours: 1 or
more is at least the peer's speed). pymap3d is given the library's
ellipsoid. Each row is timed twice: with the CPUs the process has, and
pinned to one of them (a large gdtoc call from the main thread shares the
process's CPUs; pymap3d's numpy runs on one). Without pymap3d (Debian's
python3-pymap3d) the peer is the same closed form written in numpy.

Both peers use numpy's sin and cos, which run in vector lanes and differ
from the C library's in the last bits; the package gives the C routine's
bits, and its time per point is mostly the C library's two sincos calls.
"""

from __future__ import annotations

import argparse
import os
import random
import statistics
import sys
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
try:
    import figures  # bench/figures.py: --record, where the figures are kept
except ImportError:
    figures = None

A = 6378136.3
E2 = 0.00669438499958795


def numpy_gdtoc(lat, lon, h):
    """The closed form of osmi_gdtoc in numpy, the peer without pymap3d."""
    s = np.sin(lat)
    n = A / np.sqrt(1.0 - (s * E2) * s)
    r = (n + h) * np.cos(lat)
    return r * np.cos(lon), r * np.sin(lon), (n * (1.0 - E2) + h) * s


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build", type=Path)
    ap.add_argument("--points", type=int, default=2000 * 1044)
    ap.add_argument("--rounds", type=int, default=9)
    if figures is not None:
        figures.add_record_option(ap, "python_geodesy")
    args = ap.parse_args()
    sys.path.insert(0, str(args.build / "python"))
    import osmil1

    rng = np.random.default_rng(2027)
    n = args.points
    lat = rng.uniform(-np.pi / 2, np.pi / 2, n)
    lon = rng.uniform(-np.pi, np.pi, n)
    h = rng.uniform(0.0, 1e4, n)
    geo = np.stack([lat, lon, h], -1)
    pos = osmil1.gdtoc(geo)
    x, y, z = (np.ascontiguousarray(pos[:, k]) for k in range(3))

    try:
        import pymap3d
        ell = pymap3d.Ellipsoid()
        ell.semimajor_axis = A
        ell.semiminor_axis = A * np.sqrt(1.0 - E2)
        peer = f"pymap3d {pymap3d.__version__}"
        gdtoc_peer = lambda: pymap3d.geodetic2ecef(lat, lon, h, ell, deg=False)  # noqa: E731
        ctogd_peer = lambda: pymap3d.ecef2geodetic(x, y, z, ell, deg=False)  # noqa: E731
    except ImportError:
        peer = "numpy closed form"
        gdtoc_peer = lambda: numpy_gdtoc(lat, lon, h)  # noqa: E731
        ctogd_peer = None

    cases = {
        "osmil1.gdtoc(geo)": lambda: osmil1.gdtoc(geo),
        "osmil1.gdtoc(lat, lon, h)": lambda: osmil1.gdtoc(lat, lon, h),
        "peer geodetic2ecef": gdtoc_peer,
        "osmil1.ctogd(pos)": lambda: osmil1.ctogd(pos),
    }
    if ctogd_peer is not None:
        cases["peer ecef2geodetic"] = ctogd_peer

    cpus = sorted(os.sched_getaffinity(0))
    settings = {f"{len(cpus)} CPUs": set(cpus), "1 CPU": {cpus[-1]}}
    times = {(s, c): [] for s in settings for c in cases}
    order = list(times)
    for _ in range(args.rounds):
        random.shuffle(order)
        for setting, case in order:
            os.sched_setaffinity(0, settings[setting])
            t0 = time.perf_counter()
            cases[case]()
            times[setting, case].append(time.perf_counter() - t0)
    os.sched_setaffinity(0, set(cpus))

    med = {k: statistics.median(v) * 1e3 for k, v in times.items()}
    lines, values = [], {}
    for setting in settings:
        lines.append(f"{setting}:")
        for key, ours, theirs in (("gdtoc", "osmil1.gdtoc(geo)", "peer geodetic2ecef"),
                                  ("gdtoc_3", "osmil1.gdtoc(lat, lon, h)", "peer geodetic2ecef"),
                                  ("ctogd", "osmil1.ctogd(pos)", "peer ecef2geodetic")):
            if theirs not in cases:
                continue
            a, b = med[setting, ours], med[setting, theirs]
            lines.append(f"  {ours:27s} {a:8.1f} ms   {theirs:20s} {b:8.1f} ms   speed ratio "
                         f"{b / a:5.2f}")
            values[f"{key}_ratio_{'one_cpu' if setting == '1 CPU' else 'all_cpus'}"] = \
                round(b / a, 3)
    head = (f"{n} points, {args.rounds} shuffled rounds, medians; peer: {peer}; "
            f"load average {os.getloadavg()[0]:.1f}")
    print(head + "\n\n" + "\n".join(lines))
    if figures is not None and args.record:
        figures.record(args.record, title="Geodesy in Python against pymap3d", order=26,
                       yardstick=f"{peer} on the same points, timed in the same rounds",
                       values=values,
                       body=f"{head}; speed ratio = the peer's time over ours.\n\n```\n" +
                       "\n".join(lines) + "\n```\n\n" + NOTES)
    return 0


NOTES = """On one CPU, most of a gdtoc point's time is the C library's two `sincos`
calls; pymap3d's numpy computes its sines and cosines in vector lanes, whose
results differ from the C library's in the last bits. No vector form gives the
C library's bits, so the package keeps the C routine's and shares a large call
among the process's CPUs instead (a call of 2^16 points a thread or more from
the interpreter's main thread). The three-array form pays for `np.stack`.
"""


if __name__ == "__main__":
    sys.exit(main())
