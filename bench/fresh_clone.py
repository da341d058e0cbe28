#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""How long the README's two commands take from a fresh clone, in one run.

Clones the project's committed tree (HEAD) into a temporary folder three
times and times, as a new user runs them:
  demo         `./x demo` in a fresh clone (it builds only what the demo needs)
  build+demo   `./x build`, then `./x demo`, in another fresh clone
  test         `./x test` in a third fresh clone, with the time of each of
               its steps (from one "== " line of its standard error to the
               next), then `./x test --quick` once built
The set-up of scripts/setup.sh finds everything installed (run it once
before); OSMIL1_JOBS is passed on. The ratio demo / build+demo is the
figure (the whole build is the yardstick, in the same run). `./x test` runs
its root steps only as root.

  /usr/bin/python3 bench/fresh_clone.py [--skip-test] [--record]
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import figures


def clone(work: Path, name: str) -> Path:
    dest = work / name
    subprocess.run(["git", "clone", "-q", "--no-hardlinks", str(figures.ROOT), str(dest)],
                   check=True)
    return dest


def timed(cmd, cwd, steps=None) -> float:
    """Seconds of cmd; with steps, the seconds between its "== " lines."""
    t0 = time.perf_counter()
    proc = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True)
    mark, name = t0, "set-up and the normal build"
    for line in proc.stderr:
        if steps is not None and line.startswith("== "):
            now = time.perf_counter()
            steps.append((name, now - mark))
            mark, name = now, line[3:].strip()
    if proc.wait() != 0:
        raise SystemExit(f"{' '.join(cmd)} failed in {cwd}")
    end = time.perf_counter()
    if steps is not None:
        steps.append((name, end - mark))
    return end - t0


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--skip-test", action="store_true", help="time the demo and the build only")
    figures.add_record_option(ap, "fresh_clone")
    a = ap.parse_args()
    work = Path(tempfile.mkdtemp(prefix="osmil1-fresh-"))
    try:
        demo = timed(["./x", "demo"], clone(work, "demo"))
        tree = clone(work, "build")
        both = timed(["./x", "build"], tree) + timed(["./x", "demo"], tree)
        rows = [["`./x demo`", f"{demo:.0f}", f"{demo / both:.2f}"],
                ["`./x build`, then `./x demo`", f"{both:.0f}", "1.00"]]
        values = {"demo_s": round(demo, 1), "build_demo_s": round(both, 1),
                  "demo_over_build_demo": round(demo / both, 3)}
        steps = []
        if not a.skip_test:
            tree = clone(work, "test")
            total = timed(["./x", "test"], tree, steps)
            quick = timed(["./x", "test", "--quick"], tree)
            rows += [["`./x test`", f"{total:.0f}", ""]]
            rows += [[f"  {name}", f"{s:.0f}", ""] for name, s in steps]
            rows += [["`./x test --quick`, once built", f"{quick:.0f}", ""]]
            values.update(test_s=round(total, 1), test_quick_s=round(quick, 1))
        jobs = os.environ.get("OSMIL1_JOBS", str(os.cpu_count()))
        body = (f"Each from a fresh clone, {jobs} parallel jobs (`OSMIL1_JOBS`):\n\n" +
                figures.table(["command", "seconds", "vs build and demo"], rows))
        for row in rows:
            print("  ".join(row))
        if a.record:
            figures.record(a.record, title="From a fresh clone", order=90,
                           yardstick="the whole build and the demo from a fresh clone, "
                                     "in the same run", values=values, body=body)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
