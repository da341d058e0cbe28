# SPDX-License-Identifier: MIT
"""Run by the venv's interpreter after `pip install .`, in a folder outside
the source and build trees, with no PYTHONPATH:
    pip_check.py PAGE TOOL VENV
The package, its extensions, its library and the Satpy reader's
configuration all come from VENV; the Python example of PAGE (the docs'
Python page, its first python block) runs and
prints what its comment says; a granule simulated by TOOL goes through
osmil1.l1b.process and back through Satpy's reader "osmi_l1b"; the Dask
tool runs as `python -m osmil1.dask` and as the venv's osmi-l1-dask; the
venv's osmi-l1 is the command (the granule is simulated by it, and its
output matches TOOL's); both manual pages lie where man finds them from
the venv's bin."""

import re
import subprocess
import sys
from pathlib import Path

page, tool, venv = Path(sys.argv[1]), sys.argv[2], Path(sys.argv[3]).resolve()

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

# The page's example, as it stands.
code = re.search(r"```python\n(.*?)```", page.read_text(), re.S).group(1)
proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
assert proc.returncode == 0, proc.stderr
assert proc.stdout.strip() and f"# {proc.stdout.strip()}" in code, proc.stdout

# The venv's osmi-l1 is the command the build made, from anywhere.
command = venv / "bin" / "osmi-l1"
for args in (["--version"], ["time", "2026-06-21T10:00:00Z"]):
    mine = subprocess.run([str(command), *args], capture_output=True, text=True, timeout=60)
    built = subprocess.run([tool, *args], capture_output=True, text=True, timeout=60)
    assert mine.returncode == 0 and mine.stdout == built.stdout, (args, mine, built)

# The manual pages, where man looks beside the venv's bin (PREFIX/share/man).
import os  # noqa: E402
import shutil  # noqa: E402

from osmil1.dask import parser  # noqa: E402

for page in ("osmi-l1", "osmi-l1-dask"):
    path = venv / "share" / "man" / "man1" / f"{page}.1"
    assert path.read_text().startswith(".\\\" The manual page of"), path
    if shutil.which("groff"):
        # groff renders it without a warning, and the Dask tool's page has
        # every option its parser takes.
        warnings = subprocess.run(["groff", "-ww", "-z", "-man", str(path)],
                                  capture_output=True, text=True)
        assert warnings.returncode == 0 and not warnings.stderr, (page, warnings.stderr)
        text = subprocess.run(["groff", "-man", "-Tutf8", "-P-cbou", str(path)],
                              capture_output=True, text=True, check=True).stdout
        if page == "osmi-l1-dask":
            options = [o for a in parser()._actions for o in a.option_strings]
            assert options and all(o in text for o in options), (options, text)
    if shutil.which("man"):
        env = {k: v for k, v in os.environ.items() if k != "MANPATH"}
        env["PATH"] = f"{venv / 'bin'}:/usr/bin:/bin"
        found = subprocess.run(["man", "-w", page], capture_output=True, text=True, env=env)
        assert found.returncode == 0 and Path(found.stdout.strip()).resolve() == path.resolve(), (
            page, found.stdout, found.stderr)

# The processing step and the Satpy reader, on a granule of the venv's command.
subprocess.run([str(command), "simulate", "--out", "pass", "--granules", "1", "--lines", "40"],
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
