#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The fixed cost of a run of `osmi-l1 l1b`: a 2-line granule, beside the
machine's own yardstick, all in one run.

Each round runs, in a shuffled order:
  true       /bin/true: what starting any process costs here at that moment
  version    `osmi-l1 --version`: the command's own start (its libraries) and end
  l1b        `osmi-l1 l1b` on a simulated granule of --lines lines (2 by
             default), written to a new file each time: the command, the
             reader's process, the table, the file's definition, its lines,
             the sync and the rename, as a user sees them
  l1b (base) the same with --base-tool, another build's command (before a
             change, say), when given
and each figure is the median of --rounds rounds. The fixed cost is l1b's
median less true's: what a run costs beyond starting a process (the target:
at most 15 ms); "over version" is l1b's median less the command's own start
and end. The machine is shared: read the ratios of one run, not a run's
milliseconds against another's.

  /usr/bin/python3 bench/l1b_fixed_cost.py --tool build/tools/osmi-l1/osmi-l1 [--record]

--record writes the figures to bench/results/l1b_fixed_cost.md (bench/figures.py).
"""

from __future__ import annotations

import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import figures  # noqa: E402

TARGET_MS = 15.0


def timed(cmd, cwd) -> float:
    t0 = time.perf_counter()
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return time.perf_counter() - t0


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tool", required=True, help="the osmi-l1 command")
    ap.add_argument("--base-tool", help="another build's osmi-l1, run side by side")
    ap.add_argument("--base-label", default="another build's command",
                    help="what the base build is, in the recorded figure's words")
    ap.add_argument("--lines", type=int, default=2)
    ap.add_argument("--rounds", type=int, default=40)
    figures.add_record_option(ap, "l1b_fixed_cost")
    a = ap.parse_args()
    tool = os.path.abspath(a.tool)
    base = os.path.abspath(a.base_tool) if a.base_tool else None

    work = Path(tempfile.mkdtemp(prefix="osmil1-bench-fixed-"))
    try:
        subprocess.run([tool, "simulate", "--out", "s", "--granules", "1", "--lines", str(a.lines)],
                       cwd=work, check=True, stdout=subprocess.DEVNULL)
        granule = str(next((work / "s").glob("*L1A*")))
        out = work / "out"
        out.mkdir()

        def l1b(command: str):
            def run() -> float:
                # A new file each time, as a first run writes it; the last
                # one is removed before the clock starts.
                target = out / "L1B.nc"
                target.unlink(missing_ok=True)
                return timed([command, "l1b", granule, "-o", str(target), "-q"], work)
            return run

        runs = {"true": lambda: timed(["/bin/true"], work),
                "version": lambda: timed([tool, "--version"], work),
                "l1b": l1b(tool)}
        if base:
            runs["l1b (base)"] = l1b(base)
        seconds = {k: [] for k in runs}
        order = list(runs)
        for _ in range(a.rounds):
            random.shuffle(order)
            for k in order:
                seconds[k].append(runs[k]())
        ms = {k: statistics.median(v) * 1e3 for k, v in seconds.items()}
        load = os.getloadavg()
        values = {"lines": a.lines, "rounds": a.rounds, "target_ms": TARGET_MS}
        rows = []
        for k in runs:
            rows.append([k, f"{ms[k]:.2f}", f"{ms[k] / ms['true']:.1f}",
                         f"{ms[k] - ms['true']:.2f}", f"{ms[k] - ms['version']:.2f}"])
            key = k.replace(" (base)", "_base")
            values[f"{key}_ms"] = round(ms[k], 3)
        for k in [k for k in runs if k.startswith("l1b")]:
            key = k.replace(" (base)", "_base")
            values[f"{key}_fixed_ms"] = round(ms[k] - ms["true"], 3)
            values[f"{key}_over_version_ms"] = round(ms[k] - ms["version"], 3)
            values[f"{key}_over_true"] = round(ms[k] / ms["true"], 2)
        if base:
            values["l1b_over_base"] = round(ms["l1b"] / ms["l1b (base)"], 3)
            values["fixed_over_base"] = round((ms["l1b"] - ms["true"]) /
                                              (ms["l1b (base)"] - ms["true"]), 3)
        print(f"{a.lines}-line granule, median of {a.rounds} shuffled rounds, load average "
              f"{load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
        print(f"{'run':<12} {'ms':>8} {'/ true':>7} {'- true':>8} {'- version':>10}")
        for r in rows:
            print(f"{r[0]:<12} {r[1]:>8} {r[2]:>7} {r[3]:>8} {r[4]:>10}")
        fixed = ms["l1b"] - ms["true"]
        print(f"fixed cost {fixed:.2f} ms (target at most {TARGET_MS:.0f} ms)"
              + (f"; {values['fixed_over_base']:.2f} of the base's" if base else ""))
        print(json.dumps({"figure": "l1b_fixed_cost", "values": values}, sort_keys=True))
        if a.record:
            body = (f"`osmi-l1 l1b` on a simulated {a.lines}-line granule, written to a new "
                    "file each time, beside `/bin/true` (starting any process) and the "
                    "command's `--version` (its own start and end), each round all of them "
                    f"in a shuffled order, each figure the median of {a.rounds} rounds. The "
                    "fixed cost of a run is l1b less true: the command, the reader's "
                    "process, the table, the file's definition, the sync and the rename; "
                    f"the target is at most {TARGET_MS:.0f} ms. "
                    + (f"\"l1b (base)\" is {a.base_label}, run in the same rounds. "
                       if base else "") +
                    f"Load average at the end {load[0]:.1f}.\n\n" +
                    figures.table(["run", "ms", "/ true", "- true (ms)", "- version (ms)"], rows) +
                    "\nWhere the time goes, in the order of a run (profiled with timestamps "
                    "and strace, not by this script): the command's own start, mostly its "
                    "libraries (netCDF and HDF5 bring some fifty, curl, GnuTLS, Kerberos, "
                    "LDAP and ICU among them), as `--version` shows; the reader's process, "
                    "which starts the same libraries again before it opens the granule and "
                    "sends its header, the largest part, while the command starts netCDF in "
                    "the meantime; the table and the file's definition (netCDF-4 metadata "
                    "through HDF5), which wait for the header; the lines; the file's close "
                    "while the reader ends; the sync of the file, the rename and the sync of "
                    "its folder; and the command's own end. The default band units read no "
                    "unit database, and one granule's progress bar takes its length from "
                    "the granule's own read.\n")
            figures.record(a.record, title="The fixed cost of a run", order=42,
                           yardstick="/bin/true and the command's --version, in the same "
                                     "shuffled rounds",
                           values=values, body=body)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
