#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writing a Zarr store against writing the netCDF file, from the same
compressed chunks: the writers alone, as ratios measured in one run.

On one simulated granule (--lines, 2,000 by default), the netCDF file the
step writes gives its chunks as HDF5 holds them (shuffled and deflated);
tests/zarr/zarr_copy then writes, alternately, --repeat times each, the
netCDF file from them as the step writes it (defined, its chunks placed by
HDF5's direct chunk writes, synced) and the Zarr store (osmi_zarr::Store,
its chunks put from --threads threads, synced as the staging syncs it). Each
time is the median of its runs; sizes are the file's bytes and those of
every file of the store.

  /usr/bin/python3 bench/zarr_write.py --tool build/tools/osmi-l1/osmi-l1 \\
      --copy build/tests/zarr/zarr_copy
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
from pathlib import Path

from l1b_zarr import size


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tool", required=True, help="the osmi-l1 command")
    ap.add_argument("--copy", required=True, help="tests/zarr/zarr_copy of the same build")
    ap.add_argument("--lines", type=int, default=2000)
    ap.add_argument("--threads", type=int, nargs="+", default=[1, 8])
    ap.add_argument("--repeat", type=int, default=9)
    ap.add_argument("--codec", choices=["shuffle", "blosc"], default="shuffle",
                    help="the store's codec: shuffle then zlib, or blosc (zlib, byte shuffle)")
    a = ap.parse_args()
    tool, copy = os.path.abspath(a.tool), os.path.abspath(a.copy)
    work = Path(tempfile.mkdtemp(prefix="osmil1-bench-zarr-write-"))
    try:
        subprocess.run([tool, "simulate", "--out", "s", "--granules", "1", "--lines", str(a.lines)],
                       cwd=work, check=True, stdout=subprocess.DEVNULL)
        granule = str(next((work / "s").glob("*L1A*")))
        subprocess.run([tool, "l1b", "-q", granule, "-o", "g.nc"], cwd=work, check=True)
        print(f"granule of {a.lines} lines, {a.codec} store; medians of {a.repeat} alternate writes")
        print(f"{'threads':>7}  {'netCDF s':>9}  {'store s':>9}  {'store/netCDF':>12}")
        for threads in a.threads:
            for old in work.glob("w*"):
                shutil.rmtree(old) if old.is_dir() else old.unlink()
            r = subprocess.run([copy, "g.nc", "w", "--compare", str(a.repeat), "--threads", str(threads),
                                "--codec", a.codec],
                               cwd=work, check=True, capture_output=True, text=True)
            times = {"netcdf": [], "zarr": []}
            for line in r.stdout.splitlines():
                kind, seconds = line.split()
                times[kind].append(float(seconds))
            t_nc, t_z = statistics.median(times["netcdf"]), statistics.median(times["zarr"])
            print(f"{threads:>7}  {t_nc:>9.4f}  {t_z:>9.4f}  {t_z / t_nc:>12.2f}")
        s_nc, s_z = size(work / "g.nc"), size(work / "w.1")
        print(f"size: file {s_nc} bytes, store {s_z} bytes, store/file {s_z / s_nc:.3f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
