# SPDX-License-Identifier: MIT
"""The osmi-l1 command of a pip install: its entry point runs the command's
program, which setup.py puts inside the package beside the library. The
program replaces this process, so that its output, its exit status and the
signals it receives are the command's own."""

import os
import sys
from pathlib import Path


def main() -> None:
    program = Path(__file__).resolve().parent / "osmi-l1"
    if not os.access(program, os.X_OK):
        sys.exit(f"osmi-l1: the package has no program {program}: "
                 "the command comes with `pip install .`")
    os.execv(program, ["osmi-l1", *sys.argv[1:]])
