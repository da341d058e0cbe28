# SPDX-License-Identifier: MIT
"""The Dask tool: granules processed on a local cluster of two worker
processes give the same files, bit for bit, as a serial run; a bad granule
is reported with its message while the others are written; a second run (on
a scheduler given by address) skips what exists, and --force processes
everything again."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import pytest

from l1b_support import assert_same_granule, write_l1a

pytest.importorskip("osmil1._l1b")
pytest.importorskip("distributed")

TOOL = Path(__file__).resolve().parents[1] / "examples" / "granules_dask.py"
GOOD = [f"OSMI_L1A_{k:03d}.nc" for k in range(3)]
BAD = "OSMI_L1A_bad.nc"


@pytest.fixture(scope="module")
def granules(tmp_path_factory, sample_table):
    folder = tmp_path_factory.mktemp("l1a")
    (folder / "table.hdf").write_bytes(sample_table.read_bytes())
    for k, name in enumerate(GOOD):
        write_l1a(folder / name, "table.hdf", lines=10, pixels=30, seed=k,
                  start_msec=36_000_000 + 600_000 * k)
    write_l1a(folder / BAD, "table.hdf", drop=("attitude",))
    return folder


def run_tool(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(TOOL), *args, "--quiet"],
                          capture_output=True, text=True, timeout=300)


def outputs(folder: Path) -> dict:
    return {p.name: p for p in sorted(folder.glob("*.nc"))}


def test_dask_run_matches_serial_run_and_reports_the_bad_granule(granules, tmp_path):
    # A granule of the same name in another folder would overwrite an output.
    twin = tmp_path / "other" / GOOD[0]
    twin.parent.mkdir()
    twin.write_bytes((granules / GOOD[0]).read_bytes())
    serial = run_tool(str(granules), str(twin), "--out", str(tmp_path / "serial"), "--serial")
    dask = run_tool(str(granules), str(twin), "--out", str(tmp_path / "dask"), "--workers", "2",
                    "--timeout", "200")
    expected = {n.replace("L1A", "L1B") for n in GOOD}
    for proc, sub in ((serial, "serial"), (dask, "dask")):
        assert proc.returncode == 1, proc.stdout + proc.stderr
        assert "3 granules written (30 lines), 0 skipped, 2 failed" in proc.stdout
        failures = proc.stderr.split("failed granules:\n")[1].splitlines()
        assert len(failures) == 2, proc.stderr
        assert any(BAD in f and 'variable "attitude"' in f for f in failures)
        assert any(str(twin) in f and "also that of" in f for f in failures)
        assert set(outputs(tmp_path / sub)) == expected
    for name in expected:
        assert_same_granule(tmp_path / "serial" / name, tmp_path / "dask" / name)


def test_second_run_skips_existing_outputs_unless_forced(granules, tmp_path):
    out = tmp_path / "out"
    inputs = [str(granules / n) for n in GOOD]
    first = run_tool(*inputs, "--out", str(out), "--workers", "2", "--timeout", "200")
    assert first.returncode == 0, first.stdout + first.stderr
    stamps = {n: p.stat().st_mtime_ns for n, p in outputs(out).items()}
    (out / GOOD[1].replace("L1A", "L1B")).unlink()

    # The second run on a scheduler given by its address.
    from distributed import LocalCluster

    with LocalCluster(n_workers=1, threads_per_worker=1, host="127.0.0.1",
                      dashboard_address=None) as cluster:
        again = run_tool(*inputs, "--out", str(out), "--scheduler", cluster.scheduler_address)
    assert again.returncode == 0, again.stdout + again.stderr
    assert "1 granules written (10 lines), 2 skipped, 0 failed" in again.stdout
    for n, p in outputs(out).items():
        if n != GOOD[1].replace("L1A", "L1B"):
            assert p.stat().st_mtime_ns == stamps[n]

    forced = run_tool(*inputs, "--out", str(out), "--serial", "--force")
    assert forced.returncode == 0, forced.stdout + forced.stderr
    assert "3 granules written (30 lines), 0 skipped" in forced.stdout
