# SPDX-License-Identifier: MIT
"""The README's Python example runs as it stands, in a folder of its own,
and prints what its comment says."""

import os
import re
import subprocess
import sys
from pathlib import Path

import osmil1

README = Path(__file__).resolve().parents[2] / "README.md"


def test_readme_python_example_runs(tmp_path):
    text = README.read_text()
    section = text[text.index("\n## Python\n"):]
    code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    env = dict(os.environ, PYTHONPATH=str(Path(osmil1.__file__).resolve().parents[1]))
    proc = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    printed = proc.stdout.strip()
    assert printed and f"# {printed}" in code
    assert (tmp_path / "sample_table.hdf").exists()
