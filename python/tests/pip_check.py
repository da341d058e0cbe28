# SPDX-License-Identifier: MIT
"""Run by the venv's interpreter after `pip install .`, in a folder outside
the source and build trees, with no PYTHONPATH:
    pip_check.py README TOOL VENV
The package, its extensions, its library and the Satpy reader's
configuration all come from VENV; the README's Python example runs and
prints what its comment says; a granule simulated by TOOL goes through
osmil1.l1b.process and back through Satpy's reader "osmi_l1b"; the Dask
tool runs as `python -m osmil1.dask` and as the venv's osmi-l1-dask."""

import re
import subprocess
import sys
from pathlib import Path

readme, tool, venv = Path(sys.argv[1]), sys.argv[2], Path(sys.argv[3]).resolve()

import osmil1  # noqa: E402
import osmil1._core  # noqa: E402
import osmil1.l1b  # noqa: E402


def inside_venv(path):
    assert Path(path).resolve().is_relative_to(venv), f"{path} is not in {venv}"


inside_venv(osmil1.__file__)
inside_venv(osmil1._core.library_path())
inside_venv(osmil1._core.__file__)
for stub in ("__init__.pyi", "_core.pyi", "_l1b.pyi", "py.typed"):
    assert (Path(osmil1.__file__).parent / stub).is_file(), stub

# The README's example, as it stands.
text = readme.read_text()
code = re.search(r"```python\n(.*?)```", text[text.index("\n## Python\n"):], re.S).group(1)
proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
assert proc.returncode == 0, proc.stderr
assert proc.stdout.strip() and f"# {proc.stdout.strip()}" in code, proc.stdout

# The processing step and the Satpy reader.
subprocess.run([tool, "simulate", "--out", "pass", "--granules", "1", "--lines", "40"],
               check=True, capture_output=True)
l1a = next(Path("pass").glob("OSMI_L1A_*.nc"))
ds = osmil1.l1b.process(str(l1a), out="L1B.nc")
assert ds.band_865.shape == (40, 1044), ds.band_865.shape
ds.close()

from satpy import Scene  # noqa: E402
from satpy.readers import configs_for_reader  # noqa: E402

inside_venv(next(configs_for_reader(["osmi_l1b"]))[-1])
scn = Scene(["L1B.nc"], reader="osmi_l1b")
scn.load(["band_865"])
assert scn["band_865"].shape == (40, 1044)
# The Dask tool, as a module and as the venv's command.
for command in ([sys.executable, "-m", "osmil1.dask", "--help"],
                [str(venv / "bin" / "osmi-l1-dask"), "--help"]):
    proc = subprocess.run(command, capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0 and "usage" in proc.stdout.lower(), (command, proc.stderr)

print("pip-installed package:", Path(osmil1.__file__).parent)
