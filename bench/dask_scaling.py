#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Throughput of the Dask tool (python/examples/granules_dask.py) against one
process, with the machine's own yardstick, all in one run.

For each N of --workers it measures, on the same Level-1A granules:
  one      one process running the step on every granule in turn
  dask N   the tool's run_dask on a LocalCluster of N worker processes
  pool N   N independent processes (a multiprocessing pool, each taking
           the next granule when done) running the same step: what the
           machine gives N processes of this work, whatever else it is doing
and prints granules per second with the ratios dask N / one (target
>= 0.75 N) and dask N / pool N (the tool's own overhead). Interpreter and
cluster start-up are left out of every figure (all processes import the
package and warm up before the clock starts); start-up is printed apart.
Every round runs all of them once, in a shuffled order, --repeat times, and
each figure is the median of its rounds, so that a burst of load from
other work on the machine does not fall on one figure only.

  PYTHONPATH=build/python /usr/bin/python3 bench/dask_scaling.py \\
      --tool build/tools/osmi-l1/osmi-l1 --granules 24 --workers 1,2,4,8
"""

from __future__ import annotations

import argparse
import multiprocessing as mp
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import List

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "python" / "examples"))
import granules_dask as tool  # noqa: E402


def make_granules(tool_path: str, folder: Path, count: int, lines: int) -> List[Path]:
    folder.mkdir(parents=True, exist_ok=True)
    subprocess.run([tool_path, "simulate", "--granules", str(count), "--lines",
                    str(lines), "--out", str(folder)], check=True,
                   capture_output=True, timeout=600)
    paths = sorted(folder.glob("*L1A*.nc"))
    if len(paths) != count:
        raise SystemExit(f"osmi-l1 simulate wrote {len(paths)} granules, not {count}")
    return paths


def jobs_for(paths: List[Path], out: Path) -> List[tuple]:
    if out.exists():
        shutil.rmtree(out)
    out.mkdir(parents=True)
    return [(str(p), str(tool.output_path(p, out)), None, True) for p in paths]


def _pool_job(job):
    return tool.process_granule(*job)


def check(summaries):
    bad = [s for s in summaries if s["status"] != "done"]
    if bad:
        raise SystemExit(f"{bad[0]['input']}: {bad[0].get('message', bad[0]['status'])}")


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tool", required=True, help="the osmi-l1 command (for simulate)")
    ap.add_argument("--granules", type=int, default=24)
    ap.add_argument("--lines", type=int, default=200, help="scan lines per granule")
    ap.add_argument("--workers", default="1,2,4,8")
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    counts = [int(n) for n in args.workers.split(",")]

    work = Path(tempfile.mkdtemp(prefix="osmil1-dask-bench-"))
    try:
        paths = make_granules(args.tool, work / "l1a", args.granules, args.lines)
        quiet = tool.Progress(len(paths), quiet=True)
        # Warm-up: the package and the table's first read.
        check(tool.run_serial(jobs_for(paths[:1], work / "warm"), quiet))

        times = {}

        def keep(key, seconds):
            times.setdefault(key, []).append(seconds)

        clusters, startup = {}, {}
        from distributed import Client
        for n in counts:
            t0 = time.perf_counter()
            cluster = tool.local_cluster(n, timeout=120)
            client = Client(cluster)
            client.wait_for_workers(n)
            client.run(lambda: __import__("osmil1.l1b"))
            startup[n] = time.perf_counter() - t0
            clusters[n] = (cluster, client)
        pools = {n: mp.get_context("spawn").Pool(n) for n in counts}
        for n, pool in pools.items():
            pool.map(_pool_job, jobs_for(paths[:n], work / "warm"), chunksize=1)

        def run_one():
            check(tool.run_serial(jobs_for(paths, work / "out"), quiet))

        def run_dask(n):
            check(tool.run_dask(jobs_for(paths, work / "out"), clusters[n][1],
                                tool.Progress(len(paths), True)))

        def run_pool(n):
            check(list(pools[n].imap_unordered(_pool_job, jobs_for(paths, work / "out"))))

        runs = [("one", run_one)]
        for n in counts:
            runs += [(("dask", n), lambda n=n: run_dask(n)), (("pool", n), lambda n=n: run_pool(n))]
        order = random.Random(1)
        for _ in range(args.repeat):
            order.shuffle(runs)
            for key, run in runs:
                t0 = time.perf_counter()
                run()
                keep(key, time.perf_counter() - t0)
        for cluster, client in clusters.values():
            client.close()
            cluster.close()
        for pool in pools.values():
            pool.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    median = {key: statistics.median(t) for key, t in times.items()}
    k = len(paths)
    one = k / median["one"]
    print(f"{k} granules of {args.lines} lines, median of {args.repeat} rounds; "
          f"cores {os.cpu_count()}, load average {os.getloadavg()[0]:.1f} at the end")
    print(f"{'run':<10}{'granules/s':>12}{'vs one':>9}{'target':>9}{'vs pool':>9}"
          f"{'pool vs one':>13}{'start-up s':>12}")
    print(f"{'one':<10}{one:>12.2f}{1.0:>9.2f}")
    for n in counts:
        d, p = k / median[("dask", n)], k / median[("pool", n)]
        print(f"{'dask ' + str(n):<10}{d:>12.2f}{d / one:>9.2f}{0.75 * n:>9.2f}"
              f"{d / p:>9.2f}{p / one:>13.2f}{startup[n]:>12.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
