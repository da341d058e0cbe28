#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Zarr store against netCDF file for one granule: write time and size, as
ratios measured in one run.

On one simulated granule (--lines, 2,000 by default) of 1044-pixel lines,
`osmi-l1 l1b` writes the netCDF file and `osmi-l1 l1b --format zarr` the
Zarr store, alternately, --repeat times each, both with the same --threads;
each time is the median of its runs, the whole command as a user sees it
(the granule read, computed, written and put in place), each output a new
one (the one before removed outside the time). Sizes are the bytes
of the file and of every file in the store (metadata included).

  /usr/bin/python3 bench/l1b_zarr.py --tool build/tools/osmi-l1/osmi-l1 [--record]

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
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--repeat", type=int, default=5)
    figures.add_record_option(ap, "l1b_zarr")
    a = ap.parse_args()
    tool = os.path.abspath(a.tool)
    work = Path(tempfile.mkdtemp(prefix="osmil1-bench-zarr-"))
    try:
        subprocess.run([tool, "simulate", "--out", "s", "--granules", "1", "--lines", str(a.lines)],
                       cwd=work, check=True, stdout=subprocess.DEVNULL)
        granule = str(next((work / "s").glob("*L1A*")))
        common = [tool, "l1b", "-q", "--force", "--threads", str(a.threads), granule]
        times = {"netcdf": [], "zarr": []}
        for _ in range(a.repeat):
            # Each output new, as a run writes it: the one before removed
            # outside the time (replacing a store removes its 570 files).
            for old in (work / "g.nc", work / "g.zarr"):
                shutil.rmtree(old) if old.is_dir() else old.unlink(missing_ok=True)
            times["netcdf"].append(timed(common + ["-o", "g.nc"], work))
            times["zarr"].append(timed(common + ["-o", "g.zarr", "--format", "zarr"], work))
        t_nc, t_z = statistics.median(times["netcdf"]), statistics.median(times["zarr"])
        s_nc, s_z = size(work / "g.nc"), size(work / "g.zarr")
        raw = a.lines * 1044 * (15 * 4 + 1) + a.lines * 8
        print(f"granule: {a.lines} lines x 1044 pixels, {raw / 1e6:.1f} MB of values; "
              f"--threads {a.threads}, median of {a.repeat}")
        print(f"netcdf  {t_nc:7.3f} s  {s_nc / 1e6:7.2f} MB")
        print(f"zarr    {t_z:7.3f} s  {s_z / 1e6:7.2f} MB  "
              f"({sum(1 for p in (work / 'g.zarr').rglob('*') if p.is_file())} files)")
        print(f"zarr / netcdf: time {t_z / t_nc:.2f}, size {s_z / s_nc:.2f}; "
              f"size / values: netcdf {s_nc / raw:.2f}, zarr {s_z / raw:.2f}")
        if a.record:
            files = sum(1 for p in (work / "g.zarr").rglob("*") if p.is_file())
            body = (f"One simulated granule of {a.lines} lines x 1044 pixels ({raw / 1e6:.1f} MB "
                    "of values) written by `osmi-l1 l1b` as a netCDF file and with `--format "
                    f"zarr` as a Zarr store, alternately, `--threads {a.threads}` (with the "
                    "step's compression threads); each time is the median of "
                    f"{a.repeat} runs of the whole command, each size the bytes written (every "
                    "file of the store, metadata included):\n\n" +
                    figures.table(
                        ["output", "seconds", "MB", "vs netCDF: time", "vs netCDF: size",
                         "size / values"],
                        [["netCDF-4 file (deflate 1, shuffle)", f"{t_nc:.3f}", f"{s_nc / 1e6:.2f}", "1.00", "1.00",
                          f"{s_nc / raw:.2f}"],
                         [f"Zarr v2 store (zlib 1, {files} files)", f"{t_z:.3f}", f"{s_z / 1e6:.2f}",
                          f"{t_z / t_nc:.2f}", f"{s_z / s_nc:.2f}", f"{s_z / raw:.2f}"]]) +
                    f"""
- **The store is {s_z / s_nc:.2f} times the file**: the same level of zlib on
  the same 64-line chunks, but without the byte shuffle of the netCDF file,
  which puts the floats' like bytes together; the store keeps to zlib
  alone, which every Zarr reader decodes.
- **Writing takes {t_z / t_nc:.2f} times as long**: netCDF's NCZarr in Debian
  has no compression filters, so it writes every chunk uncompressed and
  the step then reads each back, compresses it with zlib (libdeflate) in
  the compression threads (or `--threads`, when more) and writes it again.
  The extra pass over the chunk files is the difference.
""")
            figures.record(a.record, title="Zarr stores against netCDF files", order=70,
                           yardstick="the netCDF file of the same granule, written "
                                     "alternately in the same run",
                           values={"time_ratio": round(t_z / t_nc, 3),
                                   "size_ratio": round(s_z / s_nc, 3),
                                   "netcdf_s": round(t_nc, 3), "zarr_s": round(t_z, 3),
                                   "netcdf_bytes": s_nc, "zarr_bytes": s_z, "lines": a.lines,
                                   "threads": a.threads},
                           body=body)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
