#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Calibrate and geolocate a set of OSMI Level-1A granules, one Dask task per
granule, each worker with a Calibrator of its own.

The granules are those that `osmi-l1 demo --granules N --out DIR` writes:
DIR/granule_NNN.json with its .counts, .lines and .view files and the
calibration table. For each granule the result is an .npz file with

  calibrated    float32 (lines, 8, npix)  calibrated counts
  lat, lon      float64 (lines, npix)     geodetic latitude, longitude (radians)
  height        float64 (lines, npix)     height above the ellipsoid (metres)
  status        int32   (lines, npix)     locate's status (0 hit, 1 miss, 2 behind)
  solar_zenith  float64 (lines, npix)     solar zenith angle (radians)

Pixels whose line of sight misses the Earth have NaN coordinates and angles.

Usage (with the package on PYTHONPATH, e.g. PYTHONPATH=build/python):

  /usr/bin/python3 python/examples/granules_dask.py DIR --out OUT              # 2 local workers
  /usr/bin/python3 python/examples/granules_dask.py DIR --out OUT --workers 4
  /usr/bin/python3 python/examples/granules_dask.py DIR --out OUT --serial     # no Dask
  /usr/bin/python3 python/examples/granules_dask.py DIR --out OUT --scheduler tcp://host:8786

The workers of a local cluster are processes that talk over the loopback
interface only.
"""

from __future__ import annotations

import argparse
import json
import logging
import os
import sys
import threading
from pathlib import Path
from typing import Dict, List, Optional

import numpy as np

import osmil1

GRANULE_FORMAT = "osmi-l1-granule/1"
LINE_FIELDS = 11  # scan_msec, rjd_utc, x, y, z, vx, vy, vz, pitch, roll, yaw


def load_granule(json_path: os.PathLike | str) -> dict:
    """The metadata and arrays of one granule (arrays read from its files)."""
    json_path = Path(json_path)
    meta = json.loads(json_path.read_text())
    if meta.get("format") != GRANULE_FORMAT:
        raise ValueError(f"{json_path}: not a {GRANULE_FORMAT} granule")
    folder = json_path.parent
    lines, npix = int(meta["lines"]), int(meta["npix"])
    counts = np.fromfile(folder / meta["counts"], dtype="<i2")
    per_line = np.fromfile(folder / meta["lines_file"], dtype="<f8")
    view = np.fromfile(folder / meta["view_file"], dtype="<f8")
    if counts.size != lines * 8 * npix or per_line.size != lines * LINE_FIELDS \
            or view.size != npix * 2:
        raise ValueError(f"{json_path}: file sizes do not match lines={lines}, npix={npix}")
    return {
        "meta": meta,
        "table": folder / meta["table"],
        "counts": counts.reshape(lines, 8, npix),
        "lines": per_line.reshape(lines, LINE_FIELDS),
        "view": view.reshape(npix, 2),
    }


def granule_table(json_path: os.PathLike | str) -> Path:
    """The calibration table of a granule, from its metadata alone."""
    json_path = Path(json_path)
    return json_path.parent / json.loads(json_path.read_text())["table"]


def process_granule(json_path: os.PathLike | str,
                    calibrator: osmil1.Calibrator) -> Dict[str, np.ndarray]:
    """Calibrate and geolocate one granule with the given Calibrator."""
    g = load_granule(json_path)
    meta, lines = g["meta"], g["lines"]
    if meta.get("frame", "earth-fixed") != "earth-fixed":
        raise ValueError(f"{json_path}: positions must be Earth-fixed")

    # Calibration: all lines in one call, each with its own scan_msec.
    scan_msec = lines[:, 0].astype(np.int32)
    if not np.array_equal(scan_msec, lines[:, 0]):
        raise ValueError(f"{json_path}: scan_msec values are not whole milliseconds")
    start = meta["start"]
    calibrated = calibrator.calibrate(
        g["counts"], start=(start["year"], start["day"], start["msec"]),
        end_day=meta["end_day"], scan_msec=scan_msec,
        pos_index=meta["pos_index"], temperature=meta["temperature"])

    # Geolocation: every pixel of every line in one call (lines x npix).
    posvel = lines[:, None, 2:8]
    att = lines[:, None, 8:11]
    points, status = osmil1.locate(posvel, att, g["view"])
    lat, lon, height = osmil1.ctogd(points, 0.0)

    # Solar zenith: the Sun (mean of date) seen from each point on the
    # ellipsoid, in the celestial frame at the line's hour angle.
    rjd = lines[:, 1]
    sun = osmil1.sunpos(rjd)
    gha = osmil1.gmha(rjd)
    obs = np.stack([lat, lon, np.zeros_like(lat)], axis=-1)
    _, elevation, _ = osmil1.ctotc(sun[:, None, :], obs, gha[:, None])
    solar_zenith = np.pi / 2 - elevation

    return {"calibrated": calibrated, "lat": lat, "lon": lon, "height": height,
            "status": status, "solar_zenith": solar_zenith}


def find_granules(folder: os.PathLike | str) -> List[Path]:
    paths = sorted(Path(folder).glob("granule_*.json"))
    if not paths:
        raise FileNotFoundError(f"no granule_*.json in {folder}")
    return paths


# --- serial ------------------------------------------------------------------

def run_serial(paths: List[Path]) -> Dict[str, Dict[str, np.ndarray]]:
    """Every granule in this process, one Calibrator per table."""
    calibrators: Dict[Path, osmil1.Calibrator] = {}
    results = {}
    for p in paths:
        table = granule_table(p)
        if table not in calibrators:
            calibrators[table] = osmil1.Calibrator(table)
        results[p.name] = process_granule(p, calibrators[table])
    for cal in calibrators.values():
        cal.close()
    return results


# --- Dask --------------------------------------------------------------------

def _worker_calibrator(table: Path) -> osmil1.Calibrator:
    """The Calibrator of this worker thread for a table, made on first use
    and kept on the worker between tasks, so that a table is read once per
    worker and start time, not once per task."""
    from distributed import get_worker

    worker = get_worker()
    store = getattr(worker, "_osmil1_calibrators", None)
    if store is None:
        store = {}
        worker._osmil1_calibrators = store
    key = (str(table), threading.get_ident())
    if key not in store:
        store[key] = osmil1.Calibrator(table)
    return store[key]


def granule_task(json_path: str) -> Dict[str, np.ndarray]:
    """One Dask task: one granule, with the worker's own Calibrator."""
    return process_granule(json_path, _worker_calibrator(granule_table(json_path)))


def run_dask(paths: List[Path], client,
             timeout: Optional[float] = None) -> Dict[str, Dict[str, np.ndarray]]:
    """Every granule as one task on the cluster behind client; raises
    TimeoutError when the tasks have not all finished within timeout
    seconds."""
    from distributed import wait

    futures = client.map(granule_task, [str(p) for p in paths], pure=False)
    wait(futures, timeout=timeout)
    return {p.name: r for p, r in zip(paths, client.gather(futures))}


def local_cluster(workers: int, timeout: Optional[float] = None):
    """A cluster of worker processes on this machine, on the loopback
    interface, one thread each, without dashboards. A worker that cannot
    start within timeout seconds fails the start instead of being retried."""
    from distributed import LocalCluster

    extra = {} if timeout is None else {"timeout": timeout, "death_timeout": timeout}
    return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                        host="127.0.0.1", dashboard_address=None,
                        worker_dashboard_address=None,
                        silence_logs=logging.ERROR, **extra)


def write_results(results: Dict[str, Dict[str, np.ndarray]], out: Path) -> None:
    out.mkdir(parents=True, exist_ok=True)
    for name, arrays in results.items():
        np.savez(out / (Path(name).stem + ".l1b.npz"), **arrays)


def main(argv: Optional[List[str]] = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("granules", help="folder with granule_NNN.json files")
    ap.add_argument("--out", required=True, help="folder for the .l1b.npz results")
    mode = ap.add_mutually_exclusive_group()
    mode.add_argument("--serial", action="store_true", help="run without Dask")
    mode.add_argument("--scheduler", help="address of a running Dask scheduler")
    ap.add_argument("--workers", type=int, default=2,
                    help="worker processes of the local cluster (default 2)")
    ap.add_argument("--timeout", type=float, default=None,
                    help="seconds allowed for starting the cluster and for the tasks")
    args = ap.parse_args(argv)

    paths = find_granules(args.granules)
    if args.serial:
        results = run_serial(paths)
    else:
        from distributed import Client

        if args.scheduler:
            with Client(args.scheduler, timeout=args.timeout) as client:
                results = run_dask(paths, client, args.timeout)
        else:
            with local_cluster(args.workers, args.timeout) as cluster, \
                    Client(cluster) as client:
                results = run_dask(paths, client, args.timeout)
    write_results(results, Path(args.out))
    hits = sum(int(np.count_nonzero(r["status"] == osmil1.LOCATE_OK))
               for r in results.values())
    pixels = sum(r["status"].size for r in results.values())
    print(f"{len(results)} granules, {pixels} pixels, {hits} on the ground -> {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
