# SPDX-License-Identifier: MIT
"""Calibration: the Calibrator (one context each) and the process-wide store
against the C routines called through ctypes, the shapes of several lines at
once, the statuses as CalibrationError, and contexts used from threads."""

import ctypes as C
import os
import pickle
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np
import pytest

import osmil1
from support import assert_bits, c_calibrate

START = (2026, 172, 36_000_000)
NPIX = 64
rng = np.random.default_rng(11)
COUNTS = rng.integers(-100, 1300, (5, 8, NPIX)).astype(np.int16)
SCAN_MSEC = START[2] + 1000 * np.arange(5, dtype=np.int32)


@pytest.fixture
def c_context(clib):
    ctx = clib.osmi_cal_context_create()
    yield ctx
    clib.osmi_cal_context_destroy(ctx)


@pytest.mark.parametrize("pos_index, temperature", [(0, 25), (47, -3), (48, 0), (95, 32767)])
def test_calibrator_matches_the_context_routine(clib, c_context, sample_table,
                                                pos_index, temperature):
    with osmil1.Calibrator(sample_table) as cal:
        one = cal.calibrate(COUNTS[0], start=START, end_day=START[1], scan_msec=SCAN_MSEC[0],
                            pos_index=pos_index, temperature=temperature)
        assert one.shape == (8, NPIX) and one.dtype == np.float32
        many = cal.calibrate(COUNTS, start=START, scan_msec=SCAN_MSEC,
                             pos_index=pos_index, temperature=temperature)
        assert many.shape == COUNTS.shape
    for i in range(len(COUNTS)):
        status, expected = c_calibrate(clib, sample_table, COUNTS[i], SCAN_MSEC[i],
                                       pos_index, temperature, START, START[1], c_context)
        assert status == 0
        assert_bits(many[i], expected)
    assert_bits(one, many[0])


def test_store_function_matches_the_store_routine(clib, sample_table):
    # A start of its own, so that the process-wide store loads this table
    # whatever other tests loaded before.
    start = (START[0], START[1], START[2] + 777)
    grid = COUNTS.reshape(5, 1, 8, NPIX)[:, [0, 0]]          # (5, 2, 8, npix)
    msec = SCAN_MSEC[:, None] + np.array([0, 500], dtype=np.int32)
    got = osmil1.calibrate_l1a_osmi(sample_table, grid, start=start, end_day=START[1],
                                    scan_msec=msec, pos_index=17, temperature=25)
    assert got.shape == grid.shape
    for i in range(5):
        for j in range(2):
            status, expected = c_calibrate(clib, sample_table, grid[i, j], msec[i, j], 17, 25,
                                           start, START[1])
            assert status == 0
            assert_bits(got[i, j], expected)


def test_get_cal_osmi_matches_c(clib, sample_table):
    entry = osmil1.get_cal_osmi(sample_table, START[0], START[1], START[1], START[2])
    f = {n: np.zeros(k, np.float32) for n, k in (("eoffset", 1), ("egain", 8),
         ("tempcorr", 8), ("mirror", 8), ("t_const", 8), ("t_linear", 8),
         ("t_quadratic", 8), ("slopes", 768), ("dcs", 768), ("scan_mod", 1044))}
    y, d, m = C.c_int16(), C.c_int16(), C.c_int32()
    status = clib.get_cal_osmi(str(sample_table).encode(), START[0], START[1], START[1],
                               START[2], C.byref(y), C.byref(d), C.byref(m),
                               *(a.ctypes.data_as(C.POINTER(C.c_float)) for a in f.values()))
    assert status == 0
    assert (entry.cal_year, entry.cal_day, entry.cal_msec) == (y.value, d.value, m.value)
    assert_bits(entry.eoffset, f["eoffset"][0])
    assert entry.slopes.shape == entry.dcs.shape == (8, 96)
    for name in ("egain", "tempcorr", "mirror", "t_const", "t_linear", "t_quadratic",
                 "scan_mod"):
        assert_bits(getattr(entry, name), f[name])
    assert_bits(entry.slopes.ravel(), f["slopes"])
    assert_bits(entry.dcs.ravel(), f["dcs"])


def test_statuses_raise_calibration_error(clib, sample_table, tmp_path):
    missing = tmp_path / "missing.hdf"
    cases = [
        (missing, START, SCAN_MSEC[0], 17, osmil1.CAL_ERR_FILE, "cannot be opened or closed"),
        (sample_table, (1990, 1, 0), 0, 17, osmil1.CAL_ERR_NO_ENTRY, "no calibration entry"),
        (sample_table, START, SCAN_MSEC[0], 96, osmil1.CAL_ERR_ARGUMENT, "outside"),
        (sample_table, START, SCAN_MSEC[0], -1, osmil1.CAL_ERR_ARGUMENT, "outside"),
    ]
    for k, (table, start, msec, pos_index, status, meaning) in enumerate(cases):
        ctx = clib.osmi_cal_context_create()
        expected, _ = c_calibrate(clib, table, COUNTS[0], msec, pos_index, 25,
                                  start, start[1], ctx)
        clib.osmi_cal_context_destroy(ctx)
        assert expected == status
        if table != missing:
            with osmil1.Calibrator(table) as cal:
                with pytest.raises(osmil1.CalibrationError) as err:
                    cal.calibrate(COUNTS[0], start=start, scan_msec=msec,
                                  pos_index=pos_index, temperature=25)
            assert err.value.status == status and meaning in err.value.meaning
            assert f"status {status}" in str(err.value) and err.value.line is None
            if status == osmil1.CAL_ERR_ARGUMENT:
                # The refusal names the argument, and is a ValueError too.
                assert isinstance(err.value, ValueError)
                assert f"pos_index {pos_index} is outside 0..95" in str(err.value)
        # The process-wide store loads only for a start it has not loaded
        # last: give it one of its own.
        fresh = (start[0], start[1], start[2] + 1 + k)
        with pytest.raises(osmil1.CalibrationError) as err:
            osmil1.calibrate_l1a_osmi(table, COUNTS[0], start=fresh, scan_msec=msec,
                                      pos_index=pos_index, temperature=25)
        assert err.value.status == status
    with pytest.raises(osmil1.CalibrationError) as err:
        osmil1.get_cal_osmi(missing, *START[:2], START[1], START[2])
    assert err.value.status == osmil1.CAL_ERR_FILE

    # Several lines: the error names the line that failed.
    with pytest.raises(osmil1.CalibrationError) as err:
        osmil1.Calibrator(sample_table).calibrate(COUNTS, start=(1990, 1, 0),
                                                  scan_msec=SCAN_MSEC, pos_index=17,
                                                  temperature=25)
    assert err.value.line == 0


@pytest.mark.parametrize("counts, kwargs, error", [
    (np.zeros((7, 4), np.int16), {}, ValueError),
    (np.zeros(8, np.int16), {}, ValueError),
    (np.zeros((8, 4)), {}, TypeError),
    (np.full((8, 4), 40000), {}, OverflowError),
    (np.zeros((8, 4), np.int16), {"start": (2026, 172)}, TypeError),
    (np.zeros((8, 4), np.int16), {"temperature": 2**15}, OverflowError),
    (np.zeros((3, 8, 4), np.int16), {"scan_msec": [1, 2]}, ValueError),
    # The limits the Level-1B step puts on a granule's start and end, named.
    (np.zeros((8, 4), np.int16), {"start": (2026, 400, 0)}, "start day 400 is outside 1..366"),
    (np.zeros((8, 4), np.int16), {"start": (2026, 0, 0)}, "start day 0 is outside 1..366"),
    (np.zeros((8, 4), np.int16), {"start": (2026, 172, -5)}, "start msec -5 is outside"),
    (np.zeros((8, 4), np.int16), {"start": (2026, 172, 86_400_000)}, "start msec 86400000"),
    (np.zeros((8, 4), np.int16), {"end_day": 367}, "end_day 367 is outside 1..366"),
    (np.zeros((2, 8, 4), np.int16), {"scan_msec": [5, -1]}, "scan_msec -1 is negative"),
])
def test_argument_errors(sample_table, counts, kwargs, error):
    args = dict(start=START, scan_msec=SCAN_MSEC[0], pos_index=17, temperature=25)
    args.update(kwargs)
    message = None
    if isinstance(error, str):
        error, message = ValueError, error
    with pytest.raises(error, match=message):
        osmil1.Calibrator(sample_table).calibrate(counts, **args)
    with pytest.raises(error, match=message):
        osmil1.calibrate_l1a_osmi(sample_table, counts, **args)


def test_calibrator_lifecycle(sample_table):
    cal = osmil1.Calibrator(sample_table)
    copy = pickle.loads(pickle.dumps(cal))
    assert copy is not cal and copy.table == cal.table and not copy.closed
    args = dict(start=START, scan_msec=SCAN_MSEC[0], pos_index=17, temperature=25)
    assert_bits(copy.calibrate(COUNTS[0], **args), cal.calibrate(COUNTS[0], **args))
    cal.close()
    cal.close()
    assert cal.closed and "closed" in repr(cal)
    with pytest.raises(ValueError, match="closed"):
        cal.calibrate(COUNTS[0], **args)


def test_calibrators_in_threads_match_serial(sample_table):
    # Each thread its own Calibrator, alternating between two start times so
    # every call reloads its own store while the others run.
    starts = [START, (START[0], START[1], START[2] + 1)]

    def job(seed):
        r = np.random.default_rng(seed)
        counts = r.integers(-100, 1300, (20, 8, NPIX)).astype(np.int16)
        with osmil1.Calibrator(sample_table) as cal:
            return [cal.calibrate(counts, start=starts[k % 2], scan_msec=SCAN_MSEC[0] + k,
                                  pos_index=k, temperature=25) for k in range(10)]

    with ThreadPoolExecutor(4) as pool:
        parallel = list(pool.map(job, range(8)))
    for seed, got in enumerate(parallel):
        for a, b in zip(got, job(seed)):
            assert_bits(a, b)


def test_calibrator_checks_its_table_when_made(tmp_path):
    (tmp_path / "notes.hdf").write_text("not a table\n")
    # A path that cannot be opened: the family's error that is also the
    # OSError open() raises, as for the Level-1B step.
    for path, kind, os_kind in (
            (tmp_path / "missing.hdf", osmil1.CalibrationFileNotFoundError, FileNotFoundError),
            (tmp_path, osmil1.CalibrationIsADirectoryError, IsADirectoryError)):
        with pytest.raises(kind) as err:
            osmil1.Calibrator(path)
        assert isinstance(err.value, os_kind) and isinstance(err.value, osmil1.CalibrationError)
        assert err.value.filename == str(path) and err.value.status == osmil1.CAL_ERR_FILE
        assert str(path) in str(err.value)
        again = pickle.loads(pickle.dumps(err.value))
        assert type(again) is kind and again.filename == str(path)
    # A file that opens but is no HDF4 file (text, or a netCDF-4 file, as
    # HDF5): said in the command's words.
    (tmp_path / "granule.nc").write_bytes(b"\x89HDF\r\n\x1a\n" + bytes(504))
    for name in ("notes.hdf", "granule.nc"):
        with pytest.raises(osmil1.CalibrationError) as err:
            osmil1.Calibrator(tmp_path / name)
        assert err.value.status == osmil1.CAL_ERR_FILE
        assert err.value.meaning == osmil1.cal_strerror(osmil1.CAL_ERR_FILE)
        assert "cannot be opened as an HDF4 file (not HDF4, or truncated)" in str(err.value)
        again = pickle.loads(pickle.dumps(err.value))
        assert str(again) == str(err.value)


def test_a_start_given_as_a_time_is_the_start_triple(sample_table):
    import datetime as dt

    args = dict(scan_msec=SCAN_MSEC[0], pos_index=17, temperature=25)
    year, day, msec = START
    # The same instant as (year, day, msec), in datetime64 of two units and
    # as a naive and an aware datetime.
    t = (np.datetime64(f"{year}-01-01", "ms") + np.timedelta64(day - 1, "D")
         + np.timedelta64(msec, "ms"))
    naive = t.astype(dt.datetime)
    aware = naive.replace(tzinfo=dt.timezone.utc).astimezone(dt.timezone(dt.timedelta(hours=-3)))
    with osmil1.Calibrator(sample_table) as cal:
        expected = cal.calibrate(COUNTS[0], start=START, **args)
        for start in (t, t.astype("datetime64[us]"), naive, aware):
            got = cal.calibrate(COUNTS[0], start=start, **args)
            assert got.tobytes() == expected.tobytes(), start
    got = osmil1.calibrate_l1a_osmi(sample_table, COUNTS[0], start=t, **args)
    assert got.tobytes() == expected.tobytes()
    with pytest.raises(ValueError, match="start is NaT"):
        osmil1.Calibrator(sample_table).calibrate(COUNTS[0], start=np.datetime64("NaT"), **args)


def test_calibrator_of_an_unreadable_table_raises_permission_error(sample_table):
    # Run as an unprivileged user where the tests run as root, who may read
    # anything; the table lies in a folder that user may search.
    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o755)
        locked = Path(folder) / "locked.hdf"
        locked.write_bytes(sample_table.read_bytes())
        locked.chmod(0)
        code = ("import sys\n"
                "try:\n    import osmil1\nexcept ImportError:\n    sys.exit(2)\n"
                "try:\n    osmil1.Calibrator(sys.argv[1])\n"
                "except osmil1.CalibrationPermissionError as e:\n"
                "    sys.exit(0 if isinstance(e, PermissionError) else 1)\nsys.exit(1)\n")
        as_user = (lambda: os.setuid(65534)) if os.geteuid() == 0 else None
        proc = subprocess.run([sys.executable, "-c", code, str(locked)], preexec_fn=as_user,
                              capture_output=True, text=True, timeout=60)
    if proc.returncode == 2:
        pytest.skip("the build tree is not readable by an unprivileged user")
    assert proc.returncode == 0, proc.stderr


def test_calibrate_fills_the_callers_array(sample_table):
    args = dict(start=START, scan_msec=SCAN_MSEC, pos_index=17, temperature=25)
    out = np.full(COUNTS.shape, np.nan, np.float32)
    with osmil1.Calibrator(sample_table) as cal:
        assert cal.calibrate(COUNTS, out=out, **args) is out
        assert_bits(out, cal.calibrate(COUNTS, **args))
        for bad, error in ((np.zeros(COUNTS.shape), TypeError),
                           (np.zeros((5, 8, NPIX - 1), np.float32), ValueError),
                           (np.zeros((5, NPIX, 8), np.float32).transpose(0, 2, 1), ValueError)):
            with pytest.raises(error):
                cal.calibrate(COUNTS, out=bad, **args)
    assert osmil1.calibrate_l1a_osmi(sample_table, COUNTS, out=out, **args) is out


def test_store_function_keeps_each_tables_entry_apart(clib, sample_table, tmp_path):
    # Two tables with different parameters, called with the same start: each
    # result is its own table's.
    other = tmp_path / "sample.hdf"
    osmil1.write_sample_table(other)
    args = dict(start=START, scan_msec=SCAN_MSEC[0], pos_index=17, temperature=25)
    results = {}
    for table in (sample_table, other, sample_table):
        results[table] = osmil1.calibrate_l1a_osmi(table, COUNTS[0], **args)
        ctx = clib.osmi_cal_context_create()
        status, expected = c_calibrate(clib, table, COUNTS[0], SCAN_MSEC[0], 17, 25, START,
                                       START[1], ctx)
        clib.osmi_cal_context_destroy(ctx)
        assert status == 0
        assert_bits(results[table], expected)
    assert not np.array_equal(results[sample_table], results[other])
