#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Lines per second of one granule against the step's threads, and the
machine's own yardstick, all in one run.

On one simulated granule (--lines, 2,000 by default) of 1044-pixel lines:
  threads N  `osmi-l1 l1b` on the first N of the cores this script may use
             (taskset), its threads by default (N: the cores it is given)
  pool N     N independent runs of `osmi-l1 l1b` at once, each on one of
             the same N cores: what the machine gives N single-core runs of
             this work at that moment, whatever else it is doing
  fixed N    `osmi-l1 l1b` on a 2-line granule on the same N cores: the
             fixed cost of a run (start-up, the reader's process, the
             table, the file's definition, the fsync and the rename)
and prints lines per second with the ratios threads N / threads 1 (the
target: at least 5 at 8) and pool N's throughput over threads 1's (the
machine's yardstick), and their quotient, the threads' efficiency against
what the cores gave; and the fixed cost of a run with its share of the
N-core run. Every round runs all of them once, in a shuffled
order, --repeat times; each figure is the median of its rounds. Command
start-up and end (the fixed cost of a run, which bench/l1b_fixed_cost.py
measures: the reader's process, the table, the file's definition; the
fsync and the rename) are part of every run, as a user sees them.

  /usr/bin/python3 bench/l1b_threads.py --tool build/tools/osmi-l1/osmi-l1 [--record]

--record writes the figures to bench/results/l1b_threads.md (bench/figures.py).
"""

from __future__ import annotations

import argparse
import os
import random
import shutil
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

import figures


def run(cmd, cwd) -> None:
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tool", required=True, help="the osmi-l1 command")
    ap.add_argument("--lines", type=int, default=2000)
    ap.add_argument("--threads", default="1,2,4,8")
    ap.add_argument("--repeat", type=int, default=5)
    figures.add_record_option(ap, "l1b_threads")
    a = ap.parse_args()
    tool = os.path.abspath(a.tool)
    cores = sorted(os.sched_getaffinity(0))
    counts = [int(t) for t in a.threads.split(",")]
    if max(counts) > len(cores):
        ap.error(f"--threads {max(counts)}: only {len(cores)} cores here")

    work = Path(tempfile.mkdtemp(prefix="osmil1-bench-threads-"))
    try:
        run([tool, "simulate", "--out", "s", "--granules", "1", "--lines", str(a.lines)], work)
        granule = str(next((work / "s").glob("*L1A*")))
        run([tool, "simulate", "--out", "s2", "--granules", "1", "--lines", "2"], work)
        short = str(next((work / "s2").glob("*L1A*")))

        def threads(n: int, g: str = granule) -> float:
            cpus = ",".join(str(c) for c in cores[:n])
            t0 = time.perf_counter()
            run(["taskset", "-c", cpus, tool, "l1b", g, "-o", f"t{n}.nc", "--force", "-q"],
                work)
            return time.perf_counter() - t0

        def pool(n: int) -> float:
            t0 = time.perf_counter()
            procs = [subprocess.Popen(["taskset", "-c", str(cores[k]), tool, "l1b", granule,
                                       "-o", f"p{n}_{k}.nc", "--force", "-q"], cwd=work,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                     for k in range(n)]
            if any(p.wait() != 0 for p in procs):
                raise SystemExit("a pool run failed")
            return time.perf_counter() - t0

        runs = ([("threads", n) for n in counts] + [("pool", n) for n in counts if n > 1]
                + [("fixed", n) for n in counts])
        seconds = {r: [] for r in runs}
        for _ in range(a.repeat):
            random.shuffle(runs)
            for kind, n in runs:
                seconds[(kind, n)].append(threads(n) if kind == "threads" else
                                          threads(n, short) if kind == "fixed" else pool(n))
        med = {r: statistics.median(v) for r, v in seconds.items()}
        one = a.lines / med[("threads", 1)]
        load = os.getloadavg()
        print(f"{a.lines}-line granule, {len(cores)} cores here, load average "
              f"{load[0]:.1f} {load[1]:.1f} {load[2]:.1f}, median of {a.repeat} rounds")
        print(f"{'N':>3} {'threads lines/s':>16} {'ratio':>6} {'pool ratio':>11} {'efficiency':>11}"
              f" {'fixed ms':>9} {'fixed share':>12}")
        rows, values = [], {"lines": a.lines, "rounds": a.repeat}
        for n in counts:
            rate = a.lines / med[("threads", n)]
            yard = n * med[("threads", 1)] / med[("pool", n)] if n > 1 else 1.0
            fixed = med[("fixed", n)]
            print(f"{n:>3} {rate:>16.0f} {rate / one:>6.2f} {yard:>11.2f} {rate / one / yard:>11.2f}"
                  f" {fixed * 1000:>9.1f} {fixed / med[('threads', n)]:>12.2f}")
            rows.append([n, f"{rate:.0f}", f"{rate / one:.2f}", f"{yard:.2f}",
                         f"{rate / one / yard:.2f}", f"{fixed * 1000:.1f}",
                         f"{fixed / med[('threads', n)]:.2f}"])
            values.update({f"ratio_{n}": round(rate / one, 3), f"pool_ratio_{n}": round(yard, 3),
                           f"efficiency_{n}": round(rate / one / yard, 3),
                           f"lines_per_s_{n}": round(rate),
                           f"fixed_ms_{n}": round(fixed * 1000, 1)})
        if a.record:
            body = (f"`osmi-l1 l1b` on one simulated {a.lines}-line granule pinned (taskset) "
                    "to the first N of the cores the script may use, with the command's "
                    "default threads (N, the cores it is given), and, as the machine's own "
                    "yardstick, N independent single-core runs of the same command at once "
                    "on the same N cores; every round runs all of them in a shuffled order, "
                    f"and each figure is the median of {a.repeat} rounds. \"ratio\" is lines "
                    "per second over one core's; \"pool ratio\" is what N single-core runs "
                    "got together over one run alone (what the cores gave this work at that "
                    "moment); \"efficiency\" is their quotient; \"fixed ms\" is a 2-line "
                    "granule's run on the same cores, and \"fixed share\" its share of the "
                    "N-core run. Command start-up and end are in every run, as a user sees "
                    "them.\n\n" +
                    figures.table(["N", "lines/s", "ratio", "pool ratio", "efficiency", "fixed ms",
                                   "fixed share"], rows))
            figures.record(a.record, title="One granule on several cores", order=40,
                           yardstick="N independent single-core runs of the same command "
                                     "at once on the same N cores (pool ratio), in the "
                                     "same rounds",
                           values=values, body=body)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
