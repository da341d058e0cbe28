# SPDX-License-Identifier: MIT
"""The Dask example: granules calibrated and geolocated on a local cluster of
two worker processes give the same bits as a serial run in one process, and
the serial run gives what the package's routines give line by line."""

import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import osmil1
from support import assert_bits, c_calibrate

EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "granules_dask.py"


@pytest.fixture(scope="module")
def granules(tmp_path_factory, granule_source):
    return granule_source(tmp_path_factory.mktemp("granules"))


def run_example(folder: Path, out: Path, *mode: str) -> dict:
    proc = subprocess.run([sys.executable, str(EXAMPLE), str(folder), "--out", str(out), *mode],
                          capture_output=True, text=True, timeout=200)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return {p.name: dict(np.load(p)) for p in sorted(out.glob("*.l1b.npz"))}


def test_dask_run_is_bit_identical_to_serial_run(granules, tmp_path):
    serial = run_example(granules, tmp_path / "serial", "--serial")
    parallel = run_example(granules, tmp_path / "dask", "--workers", "2", "--timeout", "120")
    assert len(serial) == len(list(granules.glob("granule_*.json"))) >= 2
    assert serial.keys() == parallel.keys()
    for name in serial:
        assert serial[name].keys() == parallel[name].keys()
        for field, value in serial[name].items():
            other = parallel[name][field]
            assert value.dtype == other.dtype and value.shape == other.shape
            assert value.tobytes() == other.tobytes(), (name, field)


def test_serial_run_matches_the_routines(clib, granules):
    sys.path.insert(0, str(EXAMPLE.parent))
    try:
        import granules_dask as ex
    finally:
        sys.path.pop(0)
    path = sorted(granules.glob("granule_*.json"))[0]
    g = ex.load_granule(path)
    meta, lines = g["meta"], g["lines"]
    with osmil1.Calibrator(g["table"]) as cal:
        got = ex.process_granule(path, cal)
    status = got["status"]
    assert set(np.unique(status)) <= {0, 1, 2} and (status == 0).any()
    # Line by line: the calibration through ctypes on a context of its own,
    # the geometry with the package's single-line calls.
    s = meta["start"]
    ctx = clib.osmi_cal_context_create()
    try:
        for i in range(meta["lines"]):
            status, expected = c_calibrate(
                clib, g["table"], g["counts"][i], int(lines[i, 0]), meta["pos_index"],
                meta["temperature"], (s["year"], s["day"], s["msec"]), meta["end_day"], ctx)
            assert status == 0
            assert_bits(got["calibrated"][i], expected)
    finally:
        clib.osmi_cal_context_destroy(ctx)
    for i in range(meta["lines"]):
        pts, st = osmil1.locate(lines[i, 2:8], lines[i, 8:11], g["view"])
        assert_bits(got["status"][i], st)
        lat, lon, h = osmil1.ctogd(pts)
        assert_bits(got["lat"][i], lat)
        assert_bits(got["height"][i], h)
        sun = osmil1.sunpos(lines[i, 1])
        _, el, _ = osmil1.ctotc(sun, np.stack([lat, lon, np.zeros_like(lat)], -1), osmil1.gmha(lines[i, 1]))
        assert_bits(got["solar_zenith"][i], np.pi / 2 - el)
