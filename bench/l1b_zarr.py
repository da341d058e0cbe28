#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Zarr store against netCDF file for one granule: write time and size, as
ratios measured in one run.

On one simulated granule (--lines, 2,000 by default) of 1044-pixel lines,
`osmi-l1 l1b` writes the netCDF file and `osmi-l1 l1b --format zarr` the
Zarr store, alternately, --repeat times each, both with the same --threads;
each time is the median of its runs, the whole command as a user sees it
(the granule read, computed, written and put in place), each output a new
one (the one before removed outside the time), at each thread count. Sizes are the bytes
of the file and of every file in the store (metadata included).

  /usr/bin/python3 bench/l1b_zarr.py --tool build/tools/osmi-l1/osmi-l1 [--threads 1,8] [--record]

--record writes the figures to bench/results/l1b_zarr.md (bench/figures.py).
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

import figures


def timed(cmd, cwd) -> float:
    t0 = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return time.perf_counter() - t0


def size(path: Path) -> int:
    if path.is_file():
        return path.stat().st_size
    return sum(p.stat().st_size for p in path.rglob("*") if p.is_file())


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tool", required=True, help="the osmi-l1 command")
    ap.add_argument("--lines", type=int, default=2000)
    ap.add_argument("--threads", default="1,8",
                    help="thread counts, comma-separated; each run pinned (taskset) to as many "
                         "of the cores the script may use")
    ap.add_argument("--repeat", type=int, default=5)
    figures.add_record_option(ap, "l1b_zarr")
    a = ap.parse_args()
    tool = os.path.abspath(a.tool)
    cores = sorted(os.sched_getaffinity(0))
    counts = [int(n) for n in a.threads.split(",")]
    work = Path(tempfile.mkdtemp(prefix="osmil1-bench-zarr-"))
    try:
        subprocess.run([tool, "simulate", "--out", "s", "--granules", "1", "--lines", str(a.lines)],
                       cwd=work, check=True, stdout=subprocess.DEVNULL)
        granule = str(next((work / "s").glob("*L1A*")))
        raw = a.lines * 1044 * (15 * 4 + 1) + a.lines * 8
        rows, values = [], {"lines": a.lines, "rounds": a.repeat}
        for n in counts:
            pin = ["taskset", "-c", ",".join(str(c) for c in cores[:n])]
            common = pin + [tool, "l1b", "-q", "--force", "--threads", str(n), granule]
            times = {"netcdf": [], "zarr": []}
            for _ in range(a.repeat):
                # Each output new, as a run writes it: the one before removed
                # outside the time (replacing a store removes its files).
                for old in (work / "g.nc", work / "g.zarr"):
                    shutil.rmtree(old) if old.is_dir() else old.unlink(missing_ok=True)
                times["netcdf"].append(timed(common + ["-o", "g.nc"], work))
                times["zarr"].append(timed(common + ["-o", "g.zarr", "--format", "zarr"], work))
            t_nc, t_z = statistics.median(times["netcdf"]), statistics.median(times["zarr"])
            s_nc, s_z = size(work / "g.nc"), size(work / "g.zarr")
            files = sum(1 for p in (work / "g.zarr").rglob("*") if p.is_file())
            print(f"{n} cores: netcdf {t_nc:.3f} s {s_nc / 1e6:.2f} MB, zarr {t_z:.3f} s "
                  f"{s_z / 1e6:.2f} MB ({files} files): time {t_z / t_nc:.2f}, size {s_z / s_nc:.2f}")
            rows.append([n, f"{t_nc:.3f}", f"{t_z:.3f}", f"{t_z / t_nc:.2f}", f"{s_nc / 1e6:.2f}",
                         f"{s_z / 1e6:.2f}", f"{s_z / s_nc:.3f}"])
            values.update({f"time_ratio_{n}": round(t_z / t_nc, 3),
                           f"size_ratio_{n}": round(s_z / s_nc, 3),
                           f"netcdf_s_{n}": round(t_nc, 3), f"zarr_s_{n}": round(t_z, 3)})
        if a.record:
            body = (f"One simulated granule of {a.lines} lines x 1044 pixels ({raw / 1e6:.1f} MB "
                    "of values) written by `osmi-l1 l1b` as a netCDF file and with `--format "
                    "zarr` as a Zarr store, alternately, each run pinned (taskset) to N cores "
                    f"with `--threads N`; each time is the median of {a.repeat} runs of the "
                    "whole command, each output a new one, each size the bytes written (every "
                    "file of the store, metadata included):\n\n" +
                    figures.table(["N", "netCDF s", "Zarr s", "time", "netCDF MB", "Zarr MB",
                                   "size"], rows) +
                    """
- The store holds the netCDF file's own chunks: the step's block pipeline
  shuffles and deflates each chunk once, and the netCDF writer places it
  with HDF5's direct chunk write while the store's writer puts the same
  zlib stream, in blosc's frame, in a file of its own from the thread that
  compressed it; the store's files are synced together by one `syncfs`
  before the store is put in place.
""")
            figures.record(a.record, title="Zarr stores against netCDF files", order=70,
                           yardstick="the netCDF file of the same granule on the same cores, "
                                     "written alternately in the same run",
                           values=values, body=body)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
