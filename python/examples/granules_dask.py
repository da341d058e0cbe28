#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Level-1A granules to Level-1B granules at scale, one Dask task per granule.

Each task runs the Level-1B step (osmil1.l1b.run, the step of `osmi-l1 l1b`)
on one Level-1A file in the worker process and writes that granule's
Level-1B file itself; only a small summary (lines, pixels, seconds) goes
back to the client, never the arrays. A granule that fails is reported with
its message and the others go on; the run ends with the list of failures
and exit status 1 when there were any. An output that exists already is
skipped, so a run that stopped can be started again and resumes; --force
processes every granule again.

Inputs are Level-1A files, folders (every *L1A*.nc in them) or, with
--list, a text file of paths, one a line. Outputs are named as `osmi-l1 l1b`
names them, in the folder --out: OSMI_L1A_20260621T100000.000.nc gives
OUT/OSMI_L1B_20260621T100000.000.nc.

Usage (with the package on PYTHONPATH, e.g. PYTHONPATH=build/python):

  granules_dask.py L1A_DIR --out OUT                       # local cluster, a worker per core (at most 8)
  granules_dask.py L1A_DIR --out OUT --workers 4
  granules_dask.py --list granules.txt --out OUT --scheduler tcp://host:8786
  granules_dask.py L1A_DIR --out OUT --serial              # in this process, no Dask

The workers of a local cluster are processes with one thread each (the
netCDF library serialises all work inside one process), on the loopback
interface only. With --scheduler, the workers must see the inputs, the
table and the output folder under the same paths as the client.
"""

from __future__ import annotations

import argparse
import logging
import os
import sys
import time
import warnings
from pathlib import Path
from typing import Dict, Iterable, List, Optional

import osmil1.l1b

# --- one granule ---------------------------------------------------------------

def output_path(l1a: Path, out_dir: Path) -> Path:
    """The output of a granule: in out_dir, under the name the step gives it
    (the last "L1A" of the name made "L1B")."""
    return out_dir / Path(osmil1.l1b.default_output(str(l1a))).name


def process_granule(l1a: str, out: str, table: Optional[str], force: bool) -> Dict:
    """One granule, where this runs (a worker, or the client when serial):
    a summary with "status" "done", "skipped" or "failed" ("message")."""
    t0 = time.perf_counter()
    summary: Dict = {"input": l1a, "output": out}
    if not force and os.path.exists(out):
        summary["status"] = "skipped"
        return summary
    try:
        os.makedirs(os.path.dirname(out) or ".", exist_ok=True)
        result = osmil1.l1b.run(l1a, out, table, force=force,
                                history=f"granules_dask.py {l1a} -> {out}")
    except Exception as e:  # every failure is one granule's, reported, not raised
        summary.update(status="failed", message=str(e) or type(e).__name__)
        return summary
    summary.update(status="done", lines=int(result.get("lines", 0)),
                   pixels=int(result.get("pixels", 0)),
                   seconds=time.perf_counter() - t0)
    return summary


def describe(summary: Dict) -> str:
    """A failure's message, after its input file unless it names it."""
    message = summary["message"]
    return message if summary["input"] in message else f"{summary['input']}: {message}"


# --- the set of granules ---------------------------------------------------------

def find_inputs(items: Iterable[str], listing: Optional[str]) -> List[Path]:
    paths: List[Path] = []
    if listing:
        with open(listing) as f:
            paths += [Path(line.strip()) for line in f if line.strip()
                      and not line.lstrip().startswith("#")]
    for item in items:
        p = Path(item)
        paths += sorted(p.glob("*L1A*.nc")) if p.is_dir() else [p]
    # The same granule named twice is processed once.
    seen, unique = set(), []
    for p in paths:
        if p not in seen:
            seen.add(p)
            unique.append(p)
    return unique


class Progress:
    """Granules done, failed and skipped, granules per second and time left,
    on one line of stderr: redrawn on a terminal, a line every 10 s
    otherwise, nothing when quiet."""

    def __init__(self, total: int, quiet: bool):
        self.total, self.quiet = total, quiet
        self.tty = sys.stderr.isatty()
        self.done = self.failed = self.skipped = 0
        self.t0 = self.last = time.monotonic()

    def update(self, summary: Dict) -> None:
        status = summary["status"]
        if status == "done":
            self.done += 1
        elif status == "skipped":
            self.skipped += 1
        else:
            self.failed += 1
            if not self.quiet:
                self._clear()
                print(f"failed: {describe(summary)}", file=sys.stderr)
        self.draw()

    def _clear(self) -> None:
        if self.tty:
            print("\r\033[K", end="", file=sys.stderr)

    def draw(self, final: bool = False) -> None:
        if self.quiet:
            return
        now = time.monotonic()
        if not self.tty and not final and now - self.last < 10:
            return
        self.last = now
        finished = self.done + self.failed + self.skipped
        rate = self.done / (now - self.t0) if now > self.t0 else 0.0
        left = (self.total - finished) / rate if rate > 0 else float("nan")
        eta = f", {left:.0f} s left" if rate > 0 and finished < self.total else ""
        text = (f"{finished}/{self.total} granules: {self.done} done, {self.skipped} skipped, "
                f"{self.failed} failed; {rate:.2f} granules/s{eta}")
        if self.tty:
            print("\r\033[K" + text, end="\n" if final else "", file=sys.stderr, flush=True)
        else:
            print(text, file=sys.stderr, flush=True)


def run_serial(jobs: List[tuple], progress: Progress) -> List[Dict]:
    summaries = []
    for job in jobs:
        summaries.append(process_granule(*job))
        progress.update(summaries[-1])
    return summaries


def run_dask(jobs: List[tuple], client, progress: Progress,
             timeout: Optional[float] = None) -> List[Dict]:
    """Every job as one task on the cluster behind client, results taken as
    they finish and released at once. A task that dies with its worker is a
    failure of its granule, and so is every task not finished within timeout
    seconds (those are cancelled)."""
    from distributed import as_completed

    futures = client.map(process_granule, *zip(*jobs), pure=False)
    index = {f.key: job for f, job in zip(futures, jobs)}
    pending = {f.key: f for f in futures}
    del futures
    finished = as_completed(list(pending.values()))
    deadline = None if timeout is None else time.monotonic() + timeout
    summaries = []

    def failed(key, message):
        l1a, out = index[key][:2]
        return {"input": l1a, "output": out, "status": "failed", "message": message}

    while pending:
        batch = finished.next_batch(block=False)
        if not batch:
            if deadline is not None and time.monotonic() > deadline:
                client.cancel(list(pending.values()))
                for key in sorted(pending, key=lambda k: index[k][0]):
                    summaries.append(failed(key, f"not finished within {timeout:g} s"))
                    progress.update(summaries[-1])
                break
            time.sleep(0.05)
            continue
        for future in batch:
            if future.status == "finished":
                summary = future.result()
            else:
                summary = failed(future.key, f"task {future.status}: {future.exception()!r}")
            pending.pop(future.key, None)
            future.release()
            summaries.append(summary)
            progress.update(summary)
    return summaries


def local_cluster(workers: int, timeout: Optional[float] = None):
    """Worker processes on this machine, one thread each, on the loopback
    interface, without dashboards."""
    from distributed import LocalCluster

    import dask

    extra = {} if timeout is None else {"timeout": timeout, "death_timeout": timeout}
    # Dask's nanny gives its workers MALLOC_TRIM_THRESHOLD_, which turns off
    # glibc's adaptive mmap threshold: every granule's buffers would then be
    # fresh pages from the kernel (ten times the page faults, 15 % slower).
    # Between granules a worker then keeps at most glibc's own adaptive trim
    # threshold (tens of MB) of freed memory.
    environ = {k: v for k, v in dask.config.get("distributed.nanny.pre-spawn-environ").items()
               if k != "MALLOC_TRIM_THRESHOLD_"}
    with dask.config.set({"distributed.nanny.pre-spawn-environ": environ}), \
            warnings.catch_warnings():
        # The scheduler's small HTTP server (health checks only, on the
        # loopback interface) takes another port when its usual one is busy.
        warnings.filterwarnings("ignore", message="Port .* is already in use",
                                category=UserWarning)
        return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                            host="127.0.0.1", dashboard_address=None,
                            worker_dashboard_address=None,
                            silence_logs=logging.ERROR, **extra)


def main(argv: Optional[List[str]] = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("inputs", nargs="*", help="Level-1A files or folders of them")
    ap.add_argument("--list", help="a file of Level-1A paths, one a line")
    ap.add_argument("--out", required=True, help="folder for the Level-1B files")
    ap.add_argument("--table", help="calibration table for every granule "
                    "(default: the one each granule names)")
    ap.add_argument("--force", action="store_true",
                    help="process granules whose output exists already")
    mode = ap.add_mutually_exclusive_group()
    mode.add_argument("--serial", action="store_true", help="run in this process, without Dask")
    mode.add_argument("--scheduler", help="address of a running Dask scheduler")
    ap.add_argument("--workers", type=int, default=min(8, os.cpu_count() or 1),
                    help="worker processes of the local cluster (default: cores, at most 8)")
    ap.add_argument("--timeout", type=float, default=None,
                    help="seconds allowed for starting the cluster and for the whole run")
    ap.add_argument("--quiet", action="store_true", help="no progress on stderr")
    args = ap.parse_args(argv)

    inputs = find_inputs(args.inputs, args.list)
    if not inputs:
        ap.error("no Level-1A granules given")
    out_dir = Path(args.out)
    out_dir.mkdir(parents=True, exist_ok=True)
    table = os.path.abspath(args.table) if args.table else None
    jobs, settled, owner = [], [], {}
    for p in inputs:
        out = output_path(p, out_dir)
        if out in owner:
            # Granules of the same name from different folders would write
            # one output; the first named keeps it.
            settled.append({"input": str(p), "output": str(out), "status": "failed",
                            "message": f"its output {out} is also that of {owner[out]}"})
            continue
        owner[out] = p
        # Outputs the client sees are skipped without a task; the worker
        # checks again for those it alone can see.
        if not args.force and out.exists():
            settled.append({"input": str(p), "output": str(out), "status": "skipped"})
        else:
            jobs.append((os.path.abspath(p), os.path.abspath(out), table, args.force))
    progress = Progress(len(inputs), args.quiet)
    for s in settled:
        progress.update(s)

    summaries = list(settled)
    if jobs and args.serial:
        summaries += run_serial(jobs, progress)
    elif jobs:
        from distributed import Client

        if args.scheduler:
            connect = {} if args.timeout is None else {"timeout": args.timeout}
            with Client(args.scheduler, **connect) as client:
                summaries += run_dask(jobs, client, progress, args.timeout)
        else:
            with local_cluster(args.workers, args.timeout) as cluster, \
                    Client(cluster) as client:
                summaries += run_dask(jobs, client, progress, args.timeout)
    progress.draw(final=True)

    failed = sorted((s for s in summaries if s["status"] == "failed"), key=lambda s: s["input"])
    done = [s for s in summaries if s["status"] == "done"]
    n_skipped = sum(1 for s in summaries if s["status"] == "skipped")
    lines = sum(s["lines"] for s in done)
    print(f"{len(done)} granules written ({lines} lines), {n_skipped} skipped, "
          f"{len(failed)} failed -> {out_dir}")
    if failed:
        print("failed granules:", file=sys.stderr)
        for s in failed:
            print(f"  {describe(s)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
