# SPDX-License-Identifier: MIT
"""`osmi-l1 table build` read back by another HDF4 reader (pyhdf): the
eight vdatas by name, their fields by name, type and order, one record per
entry stored full interlace, and every value the description's, bit for
bit as float32."""

from __future__ import annotations

import json
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest
import pyhdf.HDF
import pyhdf.VS  # noqa: F401  (HDF.vstart needs the VS module loaded)
from pyhdf.HC import HC

ROOT = Path(__file__).resolve().parents[2]
SAMPLE = ROOT / "tools" / "osmi-l1" / "sample_table.json"

POSITION_FIELDS = [f"{b}_{nn:02d}" for b in range(8) for nn in range(0, 96, 8)]
# Each vdata's fields in order: (name, HDF4 number type, values per field).
FLOAT = HC.FLOAT32
LAYOUT = {
    "CalTime": [("syear", HC.INT16, 1), ("sday", HC.INT16, 1), ("smsec", HC.INT32, 1),
                ("eyear", HC.INT16, 1), ("eday", HC.INT16, 1), ("emsec", HC.INT32, 1),
                ("entry_year", HC.INT16, 1), ("entry_day", HC.INT16, 1)],
    "Electronics": [(f"egain{b}", FLOAT, 1) for b in range(8)] + [("eoffset", FLOAT, 1)],
    "Mirror": [(f"mirror{b}", FLOAT, 1) for b in range(8)],
    "Longterm": [(f"{stem}{b}", FLOAT, 1)
                 for stem in ("t_const", "t_linear", "t_quadratic") for b in range(8)],
    "TempCorr": [(f"tempc{b}", FLOAT, 1) for b in range(8)],
    "Slopes": [(f"slope{p}", FLOAT, 8) for p in POSITION_FIELDS],
    "DCs": [(f"dc{p}", FLOAT, 8) for p in POSITION_FIELDS],
    "ScanMod": [(f"sm{k}", FLOAT, 12) for k in range(0, 1044, 12)],
}


def per_band(value) -> list:
    return list(value) if isinstance(value, list) else [value] * 8


def per_band_position(value) -> list:
    """768 values, band b's position p at b * 96 + p."""
    if not isinstance(value, list):
        return [value] * 768
    out = []
    for band in value:
        out += list(band) if isinstance(band, list) else [band] * 96
    return out


def expected_record(vdata: str, entry: dict) -> list:
    """One entry's record of `vdata` as the description gives it, values of
    a field in a list of their own when the field holds more than one."""
    if vdata == "CalTime":
        start, end = entry["start"], entry["end"]
        end = end if end is not None else {"year": 0, "day": 0, "msec": 0}
        made = entry.get("entry", {"year": 0, "day": 0})
        return [start["year"], start["day"], start["msec"], end["year"], end["day"],
                end["msec"], made["year"], made["day"]]
    if vdata == "Electronics":
        return per_band(entry["egain"]) + [entry.get("eoffset", 0.0)]
    if vdata == "Longterm":
        return sum((per_band(entry[stem]) for stem in ("t_const", "t_linear", "t_quadratic")), [])
    if vdata in ("Mirror", "TempCorr"):
        return per_band(entry[vdata.lower()])
    if vdata == "ScanMod":
        scan_mod = entry["scan_mod"]
        values = list(scan_mod) if isinstance(scan_mod, list) else [scan_mod] * 1044
    else:
        values = per_band_position(entry[vdata.lower()])
    order = LAYOUT[vdata][0][2]
    return [values[i:i + order] for i in range(0, len(values), order)]


def float32_bits(values) -> np.ndarray:
    return np.asarray(values, dtype=np.float64).astype(np.float32).view(np.uint32)


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    tool = os.environ.get("OSMIL1_TOOL")
    if not tool:
        pytest.skip("OSMIL1_TOOL (the osmi-l1 command of the build) is not set")
    path = tmp_path_factory.mktemp("table") / "sample.hdf"
    subprocess.run([tool, "table", "build", str(SAMPLE), str(path)], check=True,
                   capture_output=True, timeout=60)
    return path, json.loads(SAMPLE.read_text())["entries"]


def test_built_table_read_by_pyhdf(built):
    path, entries = built
    hdf = pyhdf.HDF.HDF(str(path))
    vs = hdf.vstart()
    try:
        for name, fields in LAYOUT.items():
            vd = vs.attach(name)
            try:
                records, interlace, names, _, vdata_name = vd.inquire()
                assert vdata_name == name
                assert interlace == HC.FULL_INTERLACE, name
                assert records == len(entries), name
                assert [(f[0], f[1], f[2]) for f in vd.fieldinfo()] == fields, name
                stored = vd.read(records)
            finally:
                vd.detach()
            for number, entry in enumerate(entries):
                want, got = expected_record(name, entry), stored[number]
                assert len(got) == len(want), (name, number)
                if name == "CalTime":
                    assert got == want, number
                    continue
                for field, (w, g) in enumerate(zip(want, got)):
                    np.testing.assert_array_equal(
                        float32_bits(g), float32_bits(w),
                        err_msg=f"{name} entry {number} field {fields[field][0]}")
    finally:
        vs.end()
        hdf.close()


def test_sample_tables_written_while_other_threads_load_and_calibrate(tmp_path):
    """write_sample_table in some threads while others load and calibrate:
    the writer takes the library's HDF4 lock and the loads call no HDF4
    routine, so every load and every calibration gives what it gives alone,
    and every table written loads."""
    import osmil1.calibration as cal
    from concurrent.futures import ThreadPoolExecutor

    shared = tmp_path / "shared.hdf"
    cal.write_sample_table(shared)
    counts = (np.arange(4 * 8 * 16, dtype=np.int16).reshape(4, 8, 16) * 7) % 1100
    scan = np.array([0, 1000, 2000, 3000], dtype=np.int32)

    def load():
        e = cal.get_cal_osmi(shared, 2026, 150, 150, 1000)
        return np.concatenate([e.slopes.ravel(), e.scan_mod.ravel()])

    def calibrate():
        c = cal.Calibrator(shared)
        return c.calibrate(counts, start=(2026, 150, 0), scan_msec=scan, pos_index=17,
                           temperature=25)

    def write(k):
        path = tmp_path / f"written-{k}.hdf"
        cal.write_sample_table(path)
        e = cal.get_cal_osmi(path, 2026, 150, 150, 1000)
        return np.concatenate([e.slopes.ravel(), e.scan_mod.ravel()])

    want_load, want_cal = load(), calibrate()
    with ThreadPoolExecutor(max_workers=6) as pool:
        jobs = [(want_load, pool.submit(write, k)) for k in range(8)]
        jobs += [(want_load, pool.submit(load)) for _ in range(16)]
        jobs += [(want_cal, pool.submit(calibrate)) for _ in range(16)]
        for want, job in jobs:
            got = job.result(timeout=120)
            np.testing.assert_array_equal(got.view(np.uint32), want.view(np.uint32))
