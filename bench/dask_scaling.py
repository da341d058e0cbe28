#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Throughput of the Dask tool (osmi-l1-dask, osmil1.dask) against the number
of worker hosts, on a cluster of hosts in network namespaces, all in one run.

The set-up is the multi-host test's (python/tests/netns_cluster.py): a
scheduler in a namespace of its own and one single-threaded worker process
in each of --workers' largest count of worker namespaces, behind one
bridge, the granule folder shared as the same paths. The client runs in the
scheduler's namespace (this script starts itself there). For each N it
measures, on the same Level-1A granules:
  one      the tool's serial run (--serial): one granule at a time, each in
           a process of its own, from the client's host
  hosts N  the tool's run_dask with its tasks on the first N worker hosts
  pool N   N independent processes on the client's host (a multiprocessing
           pool, each taking the next granule when done) running the same
           granule function: what the machine gives N processes of this
           work at that moment, whatever else it is doing
Every granule's step runs on --step-threads threads (1 by default) in every
mode: the hosts are namespaces of one machine and share its cores, so the
figure is the workers' scaling, each granule on a core of its own, as on
hosts of one core each. It prints granules per second with the ratios
hosts N / one and hosts N / hosts 1 against the target 0.75 N, and hosts N /
pool N (the cost of Dask and the network, apart from the machine's load). Interpreter and cluster start-up are
left out of every figure (all workers import the package and warm up before
the clock starts). Every round runs all of them once, in a shuffled order,
--repeat times, and each figure is the median of its rounds, so that a
burst of load from other work on the machine does not fall on one figure
only. Needs root (network namespaces).

  PYTHONPATH=build/python /usr/bin/python3 bench/dask_scaling.py \\
      --tool build/tools/osmi-l1/osmi-l1 --granules 24 --lines 400 --workers 1,2,4,8

With --local, on this host alone and end to end (no root needed): for each
N, every round times, in a shuffled order,
  dask N   the tool as a user runs it, ``osmi-l1-dask DIR --out OUT
           --workers N``: interpreter, local cluster's start and stop included
  jobs N   ``osmi-l1 l1b DIR/*L1A*.nc -o OUT --jobs N``
  runs N   the yardstick: one-granule runs of ``osmi-l1 l1b``, N at once all
           along, each on the threads a --jobs N worker gets (the cores // N)
each on all --granules granules, with the tools' own
thread shares, and prints granules per second, medians of --repeat rounds,
with dask N / jobs N, dask N / runs N and jobs N / runs N.

  PYTHONPATH=build/python /usr/bin/python3 bench/dask_scaling.py --local \\
      --tool build/tools/osmi-l1/osmi-l1 --granules 48 --lines 2000 --workers 4,8
"""

from __future__ import annotations

import argparse
import json
import multiprocessing as mp
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import Dict, List

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "python" / "tests"))
import netns_cluster  # noqa: E402

import osmil1.dask as tool  # noqa: E402

import figures  # noqa: E402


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


def _pool_job(job_threads):
    job, threads = job_threads
    return tool.process_granule(*job, threads=threads)


def check(summaries):
    bad = [s for s in summaries if s["status"] != "done"]
    if bad:
        raise SystemExit(f"{bad[0]['input']}: {bad[0].get('message', bad[0]['status'])}")


def inside(config: Dict) -> int:
    """The measurement, run in the scheduler's namespace."""
    from distributed import Client

    paths = [Path(p) for p in config["granules"]]
    work = Path(config["work"])
    counts, repeat, threads = config["counts"], config["repeat"], config["threads"]
    client = Client(config["scheduler"], timeout=60)
    client.wait_for_workers(max(counts), timeout=60)
    # Worker addresses in the order of their hosts: hosts N are the first N.
    info = client.scheduler_info()["workers"]
    hosts = [a for a, _ in sorted(info.items(), key=lambda kv: int(kv[1]["name"][1:]))]

    def outcome(jobs):
        return tool.Outcome(jobs)

    quiet = tool.Progress(len(paths), quiet=True)
    # Warm-up: the package and the table's first read, everywhere.
    warm = jobs_for(paths[:1], work / "warm")
    check(tool.run_serial(warm, outcome(warm), quiet, threads))
    warm = jobs_for(paths[:len(hosts)], work / "warm")
    check(tool.run_dask(warm, client, outcome(warm), quiet, threads=threads))

    pools = {n: mp.get_context("spawn").Pool(n) for n in counts}
    for n, pool in pools.items():
        pool.map(_pool_job, [(j, threads) for j in jobs_for(paths[:n], work / "warm")], chunksize=1)

    def run_pool(n):
        jobs = [(j, threads) for j in jobs_for(paths, work / "out")]
        check(list(pools[n].imap_unordered(_pool_job, jobs)))

    def run_one():
        jobs = jobs_for(paths, work / "out")
        check(tool.run_serial(jobs, outcome(jobs), quiet, threads))

    def run_hosts(n):
        jobs = jobs_for(paths, work / "out")
        check(tool.run_dask(jobs, client, outcome(jobs), quiet, workers=hosts[:n], threads=threads))

    times: Dict = {}
    runs = [("one", run_one)]
    for n in counts:
        runs += [(("hosts", n), lambda n=n: run_hosts(n)), (("pool", n), lambda n=n: run_pool(n))]
    order = random.Random(1)
    for _ in range(repeat):
        order.shuffle(runs)
        for key, run in runs:
            t0 = time.perf_counter()
            run()
            times.setdefault(key, []).append(time.perf_counter() - t0)
    client.close()
    for pool in pools.values():
        pool.close()

    median = {key: statistics.median(t) for key, t in times.items()}
    k = len(paths)
    one = k / median["one"]
    base = k / median[("hosts", counts[0])] / counts[0]
    print(f"{k} granules of {config['lines']} lines, {threads} step thread(s) a granule, "
          f"median of {repeat} rounds; "
          f"cores {os.cpu_count()}, load average {os.getloadavg()[0]:.1f} at the end")
    print(f"{'run':<10}{'granules/s':>12}{'vs one':>9}{'vs hosts 1':>12}{'target':>9}"
          f"{'vs pool':>9}{'pool vs one':>13}")
    print(f"{'one':<10}{one:>12.2f}{1.0:>9.2f}")
    rows = [["one", f"{one:.2f}", "1.00", "", "", "", ""]]
    values = {"granules": k, "lines": config["lines"], "granules_per_s_one": round(one, 3)}
    for n in counts:
        d, p = k / median[("hosts", n)], k / median[("pool", n)]
        print(f"{'hosts ' + str(n):<10}{d:>12.2f}{d / one:>9.2f}{d / base:>12.2f}"
              f"{0.75 * n:>9.2f}{d / p:>9.2f}{p / one:>13.2f}")
        rows.append([f"hosts {n}", f"{d:.2f}", f"{d / one:.2f}", f"{d / base:.2f}",
                     f"{0.75 * n:.2f}", f"{d / p:.2f}", f"{p / one:.2f}"])
        values.update({f"hosts_{n}_vs_pool": round(d / p, 3), f"hosts_{n}_vs_one": round(d / one, 3),
                       f"pool_{n}_vs_one": round(p / one, 3)})
    if config.get("record"):
        body = (f"{k} granules of {config['lines']} lines, {threads} step thread(s) a granule, "
                f"median of {repeat} rounds, on the multi-host set-up of the tool's test "
                "(a scheduler and one single-threaded worker process per host, each host a "
                "network namespace of one machine). \"one\" is the tool's serial run, "
                "\"hosts N\" its tasks on the first N worker hosts, \"pool N\" N independent "
                "processes on one host running the same granule function (the machine's "
                "yardstick); start-up of the interpreters and of the cluster is outside the "
                "figures.\n\n" +
                figures.table(["run", "granules/s", "vs one", "vs hosts 1", "target 0.75·N",
                               "vs pool N", "pool N vs one"], rows))
        figures.record(config["record"], title="Many granules on Dask", order=60,
                       script="bench/dask_scaling.py", command=config["command"],
                       yardstick="N independent processes on one host running the same "
                                 "granule function (pool N), in the same rounds",
                       values=values, body=body)
    return 0


def local(args, counts: List[int]) -> int:
    """The --local measurement: the tools end to end on this host."""
    work = Path(tempfile.mkdtemp(prefix="osmil1-dask-local-"))
    try:
        paths = make_granules(args.tool, work / "l1a", args.granules, args.lines)
        out = work / "out"
        cores = len(os.sched_getaffinity(0))

        def fresh():
            if out.exists():
                shutil.rmtree(out)
            out.mkdir()

        def run_dask(n):
            fresh()
            subprocess.run([sys.executable, "-m", "osmil1.dask", str(work / "l1a"), "--out",
                            str(out), "--workers", str(n), "--quiet"], check=True,
                           capture_output=True, timeout=1800)

        def run_jobs(n):
            fresh()
            subprocess.run([args.tool, "l1b", *map(str, paths), "-o", str(out), "--jobs", str(n),
                            "-q"], check=True, capture_output=True, timeout=1800)

        def run_runs(n):
            # N at once all along: a run starts as soon as another ends.
            fresh()

            def one(p):
                subprocess.run([args.tool, "l1b", str(p), "-o", str(out / p.name), "-q",
                                "--threads", str(max(1, cores // n))], check=True,
                               capture_output=True, timeout=1800)

            with ThreadPoolExecutor(n) as pool:
                list(pool.map(one, paths))

        runs = [((kind, n), fn) for n in counts
                for kind, fn in (("dask", run_dask), ("jobs", run_jobs), ("runs", run_runs))]
        # Warm-up: the page cache and the table's first read.
        run_jobs(counts[0])
        run_dask(counts[0])
        times: Dict = {}
        order = random.Random(1)
        for _ in range(args.repeat):
            order.shuffle(runs)
            for key, fn in runs:
                t0 = time.perf_counter()
                fn(key[1])
                times.setdefault(key, []).append(time.perf_counter() - t0)
        rate = {key: len(paths) / statistics.median(t) for key, t in times.items()}
        print(f"{len(paths)} granules of {args.lines} lines, end to end, median of {args.repeat} "
              f"rounds; cores {cores}, load average {os.getloadavg()[0]:.1f} at the end")
        print(f"{'N':<4}{'dask g/s':>10}{'jobs g/s':>10}{'runs g/s':>10}{'dask/jobs':>11}"
              f"{'dask/runs':>11}{'jobs/runs':>11}")
        for n in counts:
            d, j, r = rate[("dask", n)], rate[("jobs", n)], rate[("runs", n)]
            print(f"{n:<4}{d:>10.2f}{j:>10.2f}{r:>10.2f}{d / j:>11.2f}{d / r:>11.2f}{j / r:>11.2f}")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tool", required=True, help="the osmi-l1 command (for simulate)")
    ap.add_argument("--granules", type=int, default=24)
    ap.add_argument("--lines", type=int, default=400, help="scan lines per granule")
    ap.add_argument("--workers", default="1,2,4,8", help="worker hosts of each run")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--step-threads", type=int, default=1,
                    help="threads of each granule's step in every mode (default 1)")
    ap.add_argument("--local", action="store_true",
                    help="the tools end to end on this host: osmi-l1-dask --workers N against "
                         "osmi-l1 l1b --jobs N and N one-granule runs at once")
    ap.add_argument("--inside", help=argparse.SUPPRESS)
    figures.add_record_option(ap, "dask_scaling")
    args = ap.parse_args()
    if args.inside:
        return inside(json.loads(args.inside))
    counts = sorted({int(n) for n in args.workers.split(",")})
    if counts[0] < 1:
        raise SystemExit("dask_scaling.py: --workers takes counts of 1 or more")
    if args.local:
        return local(args, counts)
    why = netns_cluster.unavailable()
    if why:
        raise SystemExit(f"dask_scaling.py: {why}")

    work = Path(tempfile.mkdtemp(prefix="osmil1-dask-bench-"))
    try:
        paths = make_granules(args.tool, work / "l1a", args.granules, args.lines)
        with netns_cluster.Hosts(max(counts)) as hosts:
            hosts.start_cluster(str(work), worker_ttl="60s")
            config = {"granules": [str(p) for p in paths], "work": str(work / "runs"),
                      "counts": counts, "repeat": args.repeat, "lines": args.lines,
                      "threads": args.step_threads,
                      "scheduler": hosts.scheduler_address,
                      "record": args.record, "command": figures.command_line()}
            measure = hosts.start(0, [sys.executable, str(Path(__file__).resolve()),
                                      "--tool", args.tool, "--inside", json.dumps(config)])
            return measure.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
