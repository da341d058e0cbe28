# SPDX-License-Identifier: MIT
"""Level-1A granules to Level-1B granules at scale, one Dask task per granule.

Run as ``osmi-l1-dask`` (installed beside ``osmi-l1``) or ``python3 -m
osmil1.dask``. Each task runs the Level-1B step (the step of ``osmi-l1
l1b``) on one Level-1A file through the runner of ``osmi-l1 l1b --jobs``:
in a process of its own, forked from the worker (no interpreter started),
and that process writes the granule's Level-1B file itself; only
a small summary (lines, pixels, seconds) goes back to the client, never the
arrays. A granule that fails, crashes its process or outlives the time
limit per granule (--granule-timeout, 600 s unless given) is reported with
its message and the others go on (a granule whose Level-1A reader gives no
answer for --stall seconds, 60 unless given, fails sooner, as damaged); a
worker that gives no result for a granule within its time limit and 5 s
more (a worker stopped or cut off) has its task sent once to another
worker, or, where there is none, the granule reported failed, naming the
worker; the run ends with the list of failures
and exit status 1 when there were any. A granule is reported failed only
when its output is not in place at the end: an output written by any
attempt of the run (a task repeated after its worker died, say) counts as
done. An output that exists already is skipped, so a run that stopped can
be started again and resumes; --force processes every granule again.

Inputs are Level-1A files, folders (every *L1A*.nc in them) or, with
--list, a text file of paths, one a line. Outputs are named as ``osmi-l1
l1b`` names them, in the folder --out: OSMI_L1A_20260621T100000.000.nc
gives OUT/OSMI_L1B_20260621T100000.000.nc, or with --format zarr the Zarr
store OUT/OSMI_L1B_20260621T100000.000.zarr (a folder, staged whole).

Usage:

  osmi-l1-dask L1A_DIR --out OUT                       # local cluster, a worker per core
  osmi-l1-dask L1A_DIR --out OUT --workers 4
  osmi-l1-dask --list granules.txt --out OUT --scheduler tcp://host:8786
  osmi-l1-dask L1A_DIR --out OUT --serial              # no Dask, one granule at a time

The workers of a local cluster are processes with one thread each (a
granule at a time; each granule's step on the worker's share of the
cores, as ``osmi-l1 l1b --jobs`` shares them), on the loopback interface
only. With --scheduler, the workers must see the inputs, the
table and the output folder under the same paths as the client (a shared
file system). One run at a time may use an output folder: a second is
refused while the first holds it. The temporaries of a granule's process
that crashed or was killed are removed by the runner that started it, by
its process id; a granule's process whose worker is killed ends with it
and removes its own.

Exit status: 0 every granule done or skipped, 1 some granule failed or the
scheduler cannot be reached, 2 a bad command line.
"""

from __future__ import annotations

import argparse
import errno
import fcntl
import logging
import os
import signal
import sys
import time
import warnings
from pathlib import Path
from typing import Dict, Iterable, List, Optional, Set, Tuple, Union

import osmil1.l1b
from osmil1.errors import l1b_error

#: Seconds one granule may take, unless --granule-timeout says otherwise: a
#: granule of the largest size the step is measured on takes well under a
#: minute, so only a granule that hangs reaches it.
DEFAULT_GRANULE_TIMEOUT = 600.0

#: The name the tool gives itself in messages and in each file's history.
PROG = "osmi-l1-dask"

# --- one granule ---------------------------------------------------------------

def output_path(l1a: Path, out_dir: Path, fmt: str = "netcdf") -> Path:
    """The output of a granule: in out_dir, under the name the step gives it
    (the last "L1A" of the name made "L1B"; for fmt "zarr", ".zarr" for
    ".nc")."""
    return out_dir / Path(osmil1.l1b.default_output(str(l1a), fmt)).name


def _signal_name(code: int) -> str:
    try:
        return signal.Signals(code).name
    except ValueError:
        return f"signal {code}"


def _cores() -> int:
    return len(os.sched_getaffinity(0))


def step_threads(client, usable: Optional[List[str]] = None) -> Dict[str, int]:
    """Threads of one granule's step on each worker of the cluster behind
    client, by worker address: the cores the worker may run on, shared among
    the granules that its host runs at once (the nthreads of every worker on
    that host), at least one, as ``osmi-l1 l1b`` shares them among --jobs.
    Only the workers usable names (all when None) are asked."""
    try:
        workers = client.scheduler_info()["workers"]
        cores = client.run(_cores, workers=usable)
    except Exception:  # a worker that cannot answer: one thread on every worker
        return {}
    at_once: Dict[str, int] = {}
    for w in workers.values():
        at_once[w["host"]] = at_once.get(w["host"], 0) + int(w["nthreads"])
    return {a: max(1, int(cores.get(a, 1)) // max(1, at_once[w["host"]]))
            for a, w in workers.items()}


def _threads_here(threads: Union[None, int, Dict[str, int]]) -> Optional[int]:
    """This worker's share of threads from step_threads; one on a worker that
    joined later; None (the step's default) outside a worker. A number is
    the threads of every granule, wherever it runs."""
    if threads is None or isinstance(threads, int):
        return threads
    try:
        from distributed import get_worker

        return threads.get(get_worker().address, 1)
    except (ImportError, ValueError):
        return None


def process_granule(l1a: str, out: str, table: Optional[str], force: bool,
                    limit: Optional[float] = DEFAULT_GRANULE_TIMEOUT,
                    fmt: str = "netcdf",
                    threads: Union[None, int, Dict[str, int]] = None,
                    stall: float = osmil1.l1b.DEFAULT_STALL,
                    waiting=None) -> Dict:
    """One granule, where this runs (a worker, or the client when serial),
    through the step's runner of many granules (the runner of ``osmi-l1 l1b
    --jobs``): in a worker process of its own, forked from this one, that is
    ended after limit seconds (its reader given up when silent for stall
    seconds, as osmil1.l1b.run's), with this worker's threads of
    step_threads (threads, by worker address; a number: that many threads
    wherever it runs): a summary with "status" "done", "skipped" or
    "failed" ("message"). The runner removes the temporaries of a granule's
    process that crashed or was killed, by its process id. waiting, when
    given, is called about every 50 ms while the granule's process runs
    (the serial run's progress line)."""
    t0 = time.perf_counter()
    summary: Dict = {"input": l1a, "output": out}
    if not force and os.path.exists(out):
        summary["status"] = "skipped"
        return summary
    n = _threads_here(threads)
    ended = osmil1.l1b._core().run_granule(
        l1a, out, table, force, f"{PROG} {l1a} -> {out}", threads=n or 0,
        at_once=max(1, _cores() // n) if n else 1, format=fmt, stall=float(stall),
        limit=float(limit or 0.0), waiting=waiting)
    end = ended["end"]
    if end == "done":
        summary.update(status="done", lines=int(ended["lines"]), pixels=int(ended["pixels"]),
                       seconds=time.perf_counter() - t0)
    elif end == "failed":
        error = l1b_error(ended["message"], ended["kind"], ended["errno"], ended["filename"])
        if isinstance(error, FileExistsError):
            # Another attempt put the output in place first.
            summary["status"] = "skipped"
        else:
            summary.update(status="failed", message=str(error) or type(error).__name__)
    elif end == "timed_out":
        summary.update(status="failed",
                       message=f"not finished within {limit:g} s (the granule's time limit)")
    else:
        summary.update(status="failed",
                       message=f"the step's process ended by {_signal_name(ended['signal'])}")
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


def _signature(path: str) -> Optional[Tuple[int, int, int, int]]:
    """What tells one file at path from another: device, inode, size and
    modification time; None when there is none."""
    try:
        st = os.stat(path)
    except OSError:
        return None
    return (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)


class Outcome:
    """The final word on each granule: a summary counts as done when the
    granule's output is in place and was not there (or not the same file)
    when the run began, whatever the task that reports on it says."""

    def __init__(self, jobs: List[tuple]):
        self.before = {job[1]: _signature(job[1]) for job in jobs}

    def settle(self, summary: Dict) -> Dict:
        out = summary["output"]
        if summary["status"] == "done" or out not in self.before:
            return summary
        now = _signature(out)
        if now is not None and now != self.before[out]:
            return {"input": summary["input"], "output": out, "status": "done",
                    "lines": summary.get("lines", 0)}
        return summary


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

    def tick(self) -> None:
        """Draws the line when it is due while no granule finishes: every
        10 s when stderr is not a terminal, every second on one."""
        if not self.quiet and (self.tty or time.monotonic() - self.last >= 10):
            if self.tty and time.monotonic() - self.last < 1:
                return
            self.draw()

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


def run_serial(jobs: List[tuple], outcome: Outcome, progress: Progress,
               threads: Optional[int] = None,
               stall: float = osmil1.l1b.DEFAULT_STALL) -> List[Dict]:
    """Every job in turn on this host, each granule's step with threads
    threads (None: the cores available) and its reader's stall limit."""
    summaries = []
    for job in jobs:
        summaries.append(outcome.settle(process_granule(*job, threads=threads, stall=stall,
                                                        waiting=progress.tick)))
        progress.update(summaries[-1])
    return summaries


#: Seconds the run waits for a first worker to join a scheduler given by
#: address, unless --timeout is shorter.
WORKER_WAIT = 30.0

#: What a worker runs first: the package's import, as each task needs it.
_IMPORT_CHECK = "import osmil1.dask, osmil1._l1b"


class NoWorker(Exception):
    """No worker of the cluster can run a granule; the message says why."""


def usable_workers(client, wait: float) -> Optional[List[str]]:
    """The addresses of the workers behind client that can import the
    package, None when all can (a worker that joins later, a restarted one
    among them, takes tasks too), waiting at most wait seconds for a first
    worker to join. Each
    worker that cannot is reported on stderr with its error, within
    seconds; NoWorker when none joins or none can. The check itself is sent
    as exec of a text, which any worker can unpickle, where a function of
    the package would take its worker down with it."""
    try:
        client.wait_for_workers(1, timeout=wait)
    except (TimeoutError, OSError) as e:
        raise NoWorker(f"no worker joined the scheduler within {wait:g} s ({e or 'timed out'})") \
            from None
    results = client.run(exec, _IMPORT_CHECK, on_error="return")
    usable = []
    for address, result in sorted(results.items()):
        if isinstance(result, BaseException):
            print(f"{PROG}: the worker {address} cannot import the package "
                  f"({type(result).__name__}: {result}); no granule goes to it",
                  file=sys.stderr, flush=True)
        else:
            usable.append(address)
    if not usable:
        raise NoWorker(f"no worker can import the package ({len(results)} tried, see above)")
    return None if len(usable) == len(results) else usable


#: Seconds past a granule's time limit that the client waits for its worker
#: to report it: enough for the worker to kill the granule's process and
#: send its own message first.
STALL_MARGIN = 5.0


class _Stuck:
    """Tasks that the scheduler has held on one worker for longer than their
    granule's time limit and STALL_MARGIN seconds, counted from when the
    task was first seen there or, later, when the worker last finished a
    task (a task waiting behind another on its worker starts only then)."""

    def __init__(self, limits: Dict[str, Optional[float]]):
        self.limits = limits
        self.seen: Dict[str, Tuple[str, float]] = {}  # key: (worker, since)
        self.held: Dict[str, Set[str]] = {}  # worker: keys it held at the last look
        self.last = 0.0

    def poll(self, client, pending) -> List[Tuple[str, str]]:
        """About once a second, the pending tasks stuck now, as (key, worker)."""
        now = time.monotonic()
        if now - self.last < 1.0:
            return []
        self.last = now
        try:
            processing = client.processing()
        except Exception:  # the scheduler cannot answer now: asked again next time
            return []
        stuck = []
        held = {}
        for address, keys in processing.items():
            keys = {k for k in keys if k in pending}
            held[address] = keys
            moved_on = bool(self.held.get(address, set()) - keys)
            for key in keys:
                worker, since = self.seen.get(key, (None, now))
                if worker != address or moved_on:
                    since = now
                self.seen[key] = (address, since)
                limit = self.limits.get(key)
                if limit is not None and now - since > limit + STALL_MARGIN:
                    stuck.append((key, address))
        self.held = held
        for key, _ in stuck:
            self.seen.pop(key, None)
        return stuck


def run_dask(jobs: List[tuple], client, outcome: Outcome, progress: Progress,
             timeout: Optional[float] = None,
             workers: Optional[List[str]] = None,
             threads: Optional[int] = None,
             stall: float = osmil1.l1b.DEFAULT_STALL) -> List[Dict]:
    """Every job as one task on the cluster behind client (on the workers
    of those addresses only, when given), results taken as they finish and
    released at once, each granule's step with threads threads (None: its
    worker's share of its host's cores, step_threads). A task that dies
    with its worker more often than the scheduler allows, or is not finished
    within timeout seconds (those are cancelled), is a failure of its
    granule, unless its output is in place. So is a task that the scheduler
    has seen on one worker for longer than its granule's time limit and
    STALL_MARGIN seconds with no task of that worker finished meanwhile (a
    worker stopped or cut off, whose granule's own process cannot report):
    it is cancelled and sent once to another worker, or, where there is
    none, is a failure named with its worker."""
    from distributed import as_completed

    where = {} if workers is None else {"workers": workers, "allow_other_workers": False}
    step = step_threads(client, workers) if threads is None else threads
    futures = client.map(process_granule, *zip(*jobs), pure=False, stall=stall, threads=step,
                         **where)
    index = {f.key: job for f, job in zip(futures, jobs)}
    pending = {f.key: f for f in futures}
    del futures
    finished = as_completed(list(pending.values()))
    deadline = None if timeout is None else time.monotonic() + timeout
    summaries = []

    def failed(key, message):
        l1a, out = index[key][:2]
        return {"input": l1a, "output": out, "status": "failed", "message": message}

    stuck = _Stuck({key: job[4] for key, job in index.items()})
    shunned: Set[str] = set()
    sent_again: Set[str] = set()
    while pending:
        batch = finished.next_batch(block=False)
        if not batch:
            for key, address in stuck.poll(client, pending):
                if key not in pending:
                    continue
                # Its worker gives no result: the task goes once to another
                # worker, as Dask sends again the tasks of a worker that
                # died; where there is none, or it went once already, the
                # granule fails, naming the worker.
                shunned.add(address)
                others = [w for w in (workers or client.scheduler_info()["workers"])
                          if w not in shunned]
                job = index[key]
                client.cancel([pending.pop(key)], force=True)
                if others and job[0] not in sent_again:
                    sent_again.add(job[0])
                    again = client.submit(process_granule, *job, pure=False, stall=stall,
                                          threads=step, workers=others,
                                          allow_other_workers=False)
                    index[again.key] = job
                    stuck.limits[again.key] = job[4]
                    pending[again.key] = again
                    finished.add(again)
                    continue
                summaries.append(outcome.settle(failed(
                    key, f"no result from worker {address} within {job[4]:g} s "
                         f"(the granule's time limit) nor {STALL_MARGIN:g} s after")))
                progress.update(summaries[-1])
            if deadline is not None and time.monotonic() > deadline:
                client.cancel(list(pending.values()))
                for key in sorted(pending, key=lambda k: index[k][0]):
                    summaries.append(outcome.settle(
                        failed(key, f"not finished within {timeout:g} s")))
                    progress.update(summaries[-1])
                break
            progress.tick()
            time.sleep(0.05)
            continue
        for future in batch:
            if future.key not in pending:  # cancelled as stuck, reported already
                future.release()
                continue
            if future.status == "finished":
                summary = future.result()
            else:
                error = future.exception() if future.status == "error" else None
                reason = f"{type(error).__name__}: {error}" if error else future.status
                summary = failed(future.key, f"the task ended without a result ({reason})")
            pending.pop(future.key, None)
            future.release()
            summaries.append(outcome.settle(summary))
            progress.update(summaries[-1])
    return summaries


def _start_fork_server() -> None:
    """Starts the fork server that the local cluster's workers are forked
    from (multiprocessing's, one a process), with Dask and this package
    imported, so that it starts while this process imports Dask itself
    and a worker needs almost no import of its own."""
    import multiprocessing
    import multiprocessing.forkserver

    # The step's extension, not this module: a worker runs this module anew
    # as its main when the tool was started as ``python3 -m osmil1.dask``.
    multiprocessing.get_context("forkserver").set_forkserver_preload(["distributed",
                                                                      "osmil1.l1b"])
    multiprocessing.forkserver.ensure_running()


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
    # The workers forked from a server process that has imported Dask once,
    # rather than new interpreters that import it each (a second of the
    # cluster's start and stop against a few tenths); not from this process,
    # whose event loop's objects a worker would inherit (and report at its
    # end). Without the statistical profiler, whose samples (every 10 ms,
    # for a dashboard the cluster does not have) take the cores from the
    # granules. Every task sent to a worker as soon as it is known, so that
    # a worker starts its next granule without asking the scheduler.
    with dask.config.set({"distributed.nanny.pre-spawn-environ": environ,
                          "distributed.worker.multiprocessing-method": "forkserver",
                          "distributed.worker.profile.enabled": False,
                          "distributed.scheduler.worker-saturation": float("inf")}), \
            warnings.catch_warnings():
        # The scheduler's small HTTP server (health checks only, on the
        # loopback interface) takes another port when its usual one is busy.
        warnings.filterwarnings("ignore", message="Port .* is already in use",
                                category=UserWarning)
        return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                            host="127.0.0.1", dashboard_address=None,
                            worker_dashboard_address=None,
                            silence_logs=logging.ERROR, **extra)


# --- the command line ------------------------------------------------------------

def _positive(kind, what: str):
    def parse(text: str):
        try:
            value = kind(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{what} must be a number, not {text!r}") from None
        if not value > 0 or value != value or value == float("inf"):
            raise argparse.ArgumentTypeError(f"{what} must be a positive number, not {text}")
        return value
    return parse


def parser() -> argparse.ArgumentParser:
    ap = argparse.ArgumentParser(prog=PROG, description=__doc__.splitlines()[0],
                                 epilog="Exit status: 0 done, 1 some granule failed or "
                                        "the scheduler cannot be reached, 2 a bad command line.")
    ap.add_argument("inputs", nargs="*", help="Level-1A files or folders of them")
    ap.add_argument("--list", help="a file of Level-1A paths, one a line")
    ap.add_argument("--out", required=True, help="folder for the Level-1B files")
    ap.add_argument("--table", help="calibration table for every granule "
                    "(default: the one each granule names)")
    ap.add_argument("--force", action="store_true",
                    help="process granules whose output exists already")
    ap.add_argument("--format", choices=("netcdf", "zarr"), default="netcdf",
                    help="netcdf: netCDF-4 files; zarr: Zarr stores, as osmi-l1 l1b --format "
                         "zarr writes them (default netcdf)")
    mode = ap.add_mutually_exclusive_group()
    mode.add_argument("--serial", action="store_true",
                      help="run one granule at a time from this process, without Dask")
    mode.add_argument("--scheduler", help="address of a running Dask scheduler")
    ap.add_argument("--workers", type=_positive(int, "--workers"), default=_cores(),
                    help="worker processes of the local cluster (default: the cores this "
                         "process may run on)")
    ap.add_argument("--timeout", type=_positive(float, "--timeout"), default=None,
                    help="seconds allowed for starting the cluster and for the whole run "
                         "(default: no limit)")
    ap.add_argument("--granule-timeout", type=_positive(float, "--granule-timeout"),
                    default=DEFAULT_GRANULE_TIMEOUT,
                    help="seconds one granule may take before its process is killed and "
                         f"the granule fails (default {DEFAULT_GRANULE_TIMEOUT:g}); a worker "
                         f"that gives no result for a granule within it and {STALL_MARGIN:g} s "
                         "more has the granule sent once to another worker, or failed where "
                         "there is none")
    ap.add_argument("--stall", type=_positive(float, "--stall"), default=osmil1.l1b.DEFAULT_STALL,
                    help="seconds a granule's Level-1A reader may take over one answer before "
                         "the granule fails as damaged, however much of --granule-timeout is "
                         f"left (default {osmil1.l1b.DEFAULT_STALL:g})")
    ap.add_argument("--threads", type=_positive(int, "--threads"), default=None,
                    help="threads of each granule's step (default: the cores of its "
                         "worker's host shared among the granules the host runs at once; "
                         "with --serial, the cores available)")
    ap.add_argument("--quiet", action="store_true", help="no progress on stderr")
    return ap


def _output_folder(ap: argparse.ArgumentParser, out: str) -> Tuple[Path, int]:
    """--out made if missing and checked, and held for this run: a
    descriptor of the folder with an exclusive lock on it."""
    if not out:
        ap.error("--out must name a folder")
    out_dir = Path(out)
    if out_dir.exists() and not out_dir.is_dir():
        ap.error(f"--out {out} is not a folder")
    try:
        out_dir.mkdir(parents=True, exist_ok=True)
        fd = os.open(out_dir, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError as e:
        ap.error(f"--out {out}: {e.strerror}")
    if not os.access(out_dir, os.W_OK | os.X_OK):
        ap.error(f"--out {out}: {os.strerror(errno.EACCES)}")
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        ap.error(f"--out {out} is in use by another run")
    except OSError:
        pass  # a file system without locks: the run goes on unguarded
    return out_dir, fd


def main(argv: Optional[List[str]] = None) -> int:
    argv = sys.argv[1:] if argv is None else list(argv)
    ap = parser()
    args = ap.parse_args(argv)
    # An empty path names no file: refused, never taken for "none given".
    for option, value in (("--list", args.list), ("--table", args.table)):
        if value == "":
            ap.error(f"{option} '': an empty path names no file")
    if any(item == "" for item in args.inputs):
        ap.error("an empty path names no granule")

    try:
        inputs = find_inputs(args.inputs, args.list)
    except OSError as e:
        ap.error(f"--list {args.list}: {e.strerror}")
    if not inputs:
        ap.error("no Level-1A granules given")
    if args.table and not os.path.isfile(args.table):
        ap.error(f"--table {args.table}: no such file")
    out_dir, _held = _output_folder(ap, args.out)
    table = os.path.abspath(args.table) if args.table else None
    jobs, settled, owner = [], [], {}
    for p in inputs:
        out = output_path(p, out_dir, args.format)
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
            jobs.append((os.path.abspath(p), os.path.abspath(out), table, args.force,
                         args.granule_timeout, args.format))
    progress = Progress(len(inputs), args.quiet)
    for s in settled:
        progress.update(s)

    outcome = Outcome(jobs)
    summaries = list(settled)
    try:
        if jobs and args.serial:
            summaries += run_serial(jobs, outcome, progress, args.threads, args.stall)
        elif jobs:
            if not args.scheduler:
                _start_fork_server()
            from distributed import Client

            if args.scheduler:
                connect = {} if args.timeout is None else {"timeout": args.timeout}
                try:
                    client = Client(args.scheduler, **connect)
                except (OSError, TimeoutError, ValueError) as e:
                    print(f"{PROG}: cannot reach the scheduler {args.scheduler}: {e}",
                          file=sys.stderr)
                    return 1
                wait = WORKER_WAIT if args.timeout is None else min(WORKER_WAIT, args.timeout)
                with client:
                    summaries += run_dask(jobs, client, outcome, progress, args.timeout,
                                          workers=usable_workers(client, wait),
                                          threads=args.threads, stall=args.stall)
            else:
                try:
                    cluster = local_cluster(args.workers, args.timeout)
                except Exception as e:  # noqa: BLE001 - whatever keeps the workers from starting
                    raise NoWorker(f"the local cluster's workers cannot start "
                                   f"({type(e).__name__}: {e})") from None
                with cluster, Client(cluster) as client:
                    summaries += run_dask(jobs, client, outcome, progress, args.timeout,
                                          workers=usable_workers(client, WORKER_WAIT),
                                          threads=args.threads, stall=args.stall)
    except NoWorker as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        for job in jobs:
            summaries.append({"input": job[0], "output": job[1], "status": "failed",
                              "message": str(e)})
            progress.update(summaries[-1])
    progress.draw(final=True)

    failed = sorted((s for s in summaries if s["status"] == "failed"), key=lambda s: s["input"])
    done = [s for s in summaries if s["status"] == "done"]
    n_skipped = sum(1 for s in summaries if s["status"] == "skipped")
    lines = sum(s.get("lines", 0) for s in done)
    print(f"{len(done)} granules written ({lines} lines), {n_skipped} skipped, "
          f"{len(failed)} failed -> {out_dir}")
    if failed:
        print("failed granules:", file=sys.stderr)
        for s in failed:
            print(f"  {describe(s)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    # The functions Dask sends to workers are those of the module osmil1.dask,
    # not of __main__, so workers import them by name.
    from osmil1.dask import main as _main

    sys.exit(_main())
