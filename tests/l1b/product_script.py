# SPDX-License-Identifier: MIT
"""What the Level-1B product scripts share: the command and a fresh work
folder from the command line, checks gathered and reported at the end.

usage of a script: SCRIPT.py OSMI_L1 WORK_DIR
"""
import shutil
import subprocess
import sys
from pathlib import Path

exe, work = sys.argv[1], Path(sys.argv[2])
shutil.rmtree(work, ignore_errors=True)
work.mkdir(parents=True)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def run(*args):
    """`osmi-l1 ARGS` in the work folder; exits the script when it fails."""
    r = subprocess.run([exe, *args], cwd=work, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"osmi-l1 {' '.join(args)} failed ({r.returncode}): {r.stderr}")
    return r


def finish():
    if failures:
        sys.exit("\n".join(failures))
    print("ok")
