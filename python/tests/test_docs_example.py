# SPDX-License-Identifier: MIT
"""The Python page's example (docs/python-package.md, its first python
block) runs as it stands, in a folder of its own, and prints what its
comment says."""

import os
import re
import subprocess
import sys
from pathlib import Path

import osmil1

PAGE = Path(__file__).resolve().parents[2] / "docs" / "python-package.md"


def test_python_page_example_runs(tmp_path):
    code = re.search(r"```python\n(.*?)```", PAGE.read_text(), re.S).group(1)
    env = dict(os.environ, PYTHONPATH=str(Path(osmil1.__file__).resolve().parents[1]))
    proc = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    printed = proc.stdout.strip()
    assert printed and f"# {printed}" in code
    assert (tmp_path / "sample_table.hdf").exists()
