# SPDX-License-Identifier: MIT
"""osmil1.l1b: the processing step from Python gives the Dataset xarray
reads from its file, computed by the library's routines, and refuses bad
input as the step does, leaving nothing behind."""

from __future__ import annotations

import ctypes
import ctypes.util
import math
import os
import pickle
import subprocess
import tempfile

import numpy as np
import pytest
import xarray as xr

import osmil1
from support import assert_bits, c_calibrate
from l1b_support import RUN_ATTRIBUTES, assert_same_granule, write_l1a

pytest.importorskip("osmil1._l1b")
import osmil1.l1b  # noqa: E402


@pytest.fixture(scope="module")
def l1a(tmp_path_factory, sample_table):
    folder = tmp_path_factory.mktemp("l1a")
    (folder / "table.hdf").write_bytes(sample_table.read_bytes())
    return write_l1a(folder / "OSMI_L1A_test.nc", "table.hdf")


def test_process_returns_what_xarray_reads_from_the_file(l1a, tmp_path, clib):
    out = tmp_path / "out_L1B.nc"
    with osmil1.l1b.process(l1a, out=out) as ds, xr.open_dataset(out) as ref:
        xr.testing.assert_identical(ds, ref)
        assert {"latitude", "longitude", "time"} <= set(ds.coords)
        assert ds.attrs["Conventions"] == "CF-1.10"

        # The values are the library's, called line by line: the calibration
        # through ctypes on a context of its own, the geometry by the
        # package's single-line calls.
        with xr.open_dataset(l1a) as g:
            counts, msec = g["counts"].values, g["scan_msec"].values
            orbit, att, view = g["orbit"].values, g["attitude"].values, g["view_angles"].values
            pos, temp = g["pos_index"].values, g["temperature"].values
        ctx = clib.osmi_cal_context_create()
        try:
            for i in (0, len(msec) - 1):
                status, expected = c_calibrate(clib, l1a.parent / "table.hdf", counts[i],
                                               int(msec[i]), int(pos[i]), int(temp[i]),
                                               (2026, 172, 36_000_000), 172, ctx)
                assert status == 0
                for b, nm in enumerate((412, 443, 490, 510, 555, 670, 765, 865)):
                    assert_bits(ds[f"band_{nm}"].values[i], expected[b])
                points, st = osmil1.locate(orbit[i], att[i], view)
                lat, _, _ = osmil1.ctogd(points)
                lat_deg = np.where(st == osmil1.LOCATE_OK,
                                   ((lat * 180.0) / math.pi).astype(np.float32), np.nan)
                assert_bits(ds["latitude"].values[i], lat_deg)
                assert np.array_equal(ds["quality_flag"].values[i] & 3,
                                      np.select([st == 1, st == 2], [1, 2], 0))
                assert (st == osmil1.LOCATE_MISS).any() and (st == osmil1.LOCATE_OK).any()
        finally:
            clib.osmi_cal_context_destroy(ctx)


def test_process_without_out_keeps_nothing_on_disk(l1a, tmp_path, monkeypatch):
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    ds = osmil1.l1b.process(l1a)
    assert list(tmp_path.iterdir()) == []
    ref_path = tmp_path.parent / "ref_L1B.nc"
    with osmil1.l1b.process(l1a, out=ref_path) as ref:
        for k in RUN_ATTRIBUTES:
            ds.attrs.pop(k)
            ref.attrs.pop(k)
        xr.testing.assert_identical(ds, ref)


@pytest.mark.parametrize("case, expected", [
    ("missing variable", 'variable "orbit"'),
    ("output exists", "exists"),
])
def test_bad_input_raises_with_the_step_message_and_leaves_nothing(
        case, expected, l1a, tmp_path):
    src = l1a
    out = tmp_path / "x_L1B.nc"
    if case == "missing variable":
        src = write_l1a(l1a.parent / "no_orbit_L1A.nc", "table.hdf", drop=("orbit",))
    else:
        out.write_bytes(b"keep me")
    with pytest.raises(osmil1.l1b.L1BError) as err:
        osmil1.l1b.process(src, out=out)
    named = out if case == "output exists" else src
    assert expected in err.value.message and named.name in err.value.message
    left = sorted(p.name for p in tmp_path.iterdir())
    if case == "output exists":
        assert left == ["x_L1B.nc"] and out.read_bytes() == b"keep me"
        with osmil1.l1b.process(src, out=out, force=True) as ds:
            assert ds.sizes["line"] == 12
    else:
        assert left == []


# A path at fault gives the L1BError that is also the OSError open() gives
# for it (the rule Calibrator follows), carrying the step's message.
@pytest.mark.parametrize("case, kind, os_kind, culprit", [
    ("missing granule", osmil1.L1BFileNotFoundError, FileNotFoundError, "l1a"),
    ("granule is a folder", osmil1.L1BIsADirectoryError, IsADirectoryError, "l1a"),
    ("missing table", osmil1.L1BFileNotFoundError, FileNotFoundError, "table"),
    ("output exists", osmil1.L1BFileExistsError, FileExistsError, "out"),
    ("output is a folder", osmil1.L1BIsADirectoryError, IsADirectoryError, "out"),
    ("output folder missing", osmil1.L1BFileNotFoundError, FileNotFoundError, "out"),
    ("bad granule", osmil1.L1BError, None, None),
])
def test_path_errors_are_the_oserror_open_gives(case, kind, os_kind, culprit, l1a, tmp_path):
    paths = {"l1a": l1a, "table": None, "out": tmp_path / "x_L1B.nc"}
    if case == "missing granule":
        paths["l1a"] = tmp_path / "nonexistent_L1A.nc"
    elif case == "granule is a folder":
        paths["l1a"] = tmp_path
    elif case == "missing table":
        paths["table"] = tmp_path / "missing.hdf"
    elif case == "output exists":
        paths["out"].write_bytes(b"keep me")
    elif case == "output is a folder":
        paths["out"].mkdir()
    elif case == "output folder missing":
        paths["out"] = tmp_path / "no" / "x_L1B.nc"
    else:
        paths["l1a"] = write_l1a(tmp_path / "bad_L1A.nc", "table.hdf", drop=("orbit",))
    with pytest.raises(osmil1.l1b.L1BError) as err:
        osmil1.l1b.run(paths["l1a"], paths["out"], paths["table"])
    assert type(err.value) is kind and osmil1.l1b.L1BError is osmil1.L1BError
    if os_kind is None:
        assert not isinstance(err.value, OSError)
    else:
        assert isinstance(err.value, os_kind) and err.value.filename == str(paths[culprit])
    assert str(err.value) == err.value.message
    again = pickle.loads(pickle.dumps(err.value))     # as Dask sends it back
    assert type(again) is kind and again.message == err.value.message
    if case == "missing granule":
        with pytest.raises(FileNotFoundError):
            osmil1.l1b.process(paths["l1a"])


@pytest.mark.parametrize("planted", ["file", "link"])
def test_an_existing_output_is_replaced_only_with_force_never_written_through(
        planted, l1a, tmp_path):
    victim = tmp_path / "victim"
    victim.write_bytes(b"keep me")
    victim.chmod(0o600)
    out = tmp_path / "x_L1B.nc"
    if planted == "link":
        out.symlink_to(victim)
    else:
        out.write_bytes(b"mine")
        out.chmod(0o640)
    with pytest.raises(osmil1.l1b.L1BError):
        osmil1.l1b.run(l1a, out)
    assert out.is_symlink() == (planted == "link")
    assert out.read_bytes() == (b"keep me" if planted == "link" else b"mine")

    osmil1.l1b.run(l1a, out, force=True)
    assert not out.is_symlink()
    assert victim.read_bytes() == b"keep me" and victim.stat().st_mode & 0o7777 == 0o600
    if planted == "file":
        assert out.stat().st_mode & 0o7777 == 0o640
    with xr.open_dataset(out) as ds:
        assert ds.sizes["line"] == 12
    assert sorted(p.name for p in tmp_path.iterdir()) == ["victim", "x_L1B.nc"]


@pytest.mark.parametrize("failure", [ValueError("unable to decode time units"), KeyboardInterrupt()])
def test_a_file_xarray_cannot_open_is_removed(failure, l1a, tmp_path, monkeypatch):
    # xarray refusing the file written (as it refuses undecodable time
    # units), or an interruption while it opens it.
    def refuse(*args, **kwargs):
        raise failure
    monkeypatch.setattr(xr, "open_dataset", refuse)
    monkeypatch.setattr(xr, "load_dataset", refuse)
    (tmp_path / "tmp").mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path / "tmp"))
    expected = osmil1.l1b.L1BError if isinstance(failure, Exception) else KeyboardInterrupt
    for out in (tmp_path / "x_L1B.nc", None):
        with pytest.raises(expected) as err:
            osmil1.l1b.process(l1a, out=out)
        if expected is osmil1.l1b.L1BError:
            assert "cannot be opened with xarray" in err.value.message
        assert sorted(p.name for p in tmp_path.rglob("*")) == ["tmp"]


def test_the_file_written_opens_for_writing(l1a, tmp_path):
    netCDF4 = pytest.importorskip("netCDF4")
    out = tmp_path / "out_L1B.nc"
    osmil1.l1b.process(l1a, out=out).close()
    with netCDF4.Dataset(out, "a") as d:
        d.setncattr("comment", "fixed in place")
    with xr.open_dataset(out) as ds:
        assert ds.attrs["comment"] == "fixed in place" and ds.sizes["line"] == 12


def test_default_output_name():
    assert osmil1.l1b.default_output("d/OSMI_L1A_20260621T100000.nc") == \
        os.path.join("d", "OSMI_L1B_20260621T100000.nc")
    assert osmil1.l1b.default_output("d/granule.nc") == os.path.join("d", "granule_L1B.nc")


def test_format_zarr_gives_the_netcdf_granule_as_a_store(l1a, tmp_path):
    pytest.importorskip("zarr")
    nc, store = tmp_path / "g_L1B.nc", tmp_path / "g_L1B.zarr"
    osmil1.l1b.run(l1a, nc)
    aside = {"history", "date_created"}
    with osmil1.l1b.process(l1a, out=store, format="zarr") as z, xr.open_dataset(nc) as ref:
        assert z["band_412"].chunks is not None  # Dask arrays, read chunk by chunk
        assert set(z.variables) == set(ref.variables)
        for k in ref.variables:
            assert z[k].dtype == ref[k].dtype and z[k].dims == ref[k].dims
            assert z[k].values.tobytes() == ref[k].values.tobytes(), k
            assert z[k].attrs.keys() == ref[k].attrs.keys(), k
            for name, value in ref[k].attrs.items():
                assert np.array_equal(np.asarray(z[k].attrs[name]), np.asarray(value)), (k, name)
        assert {k: v for k, v in z.attrs.items() if k not in aside} == \
            {k: v for k, v in ref.attrs.items() if k not in aside}
    # Into memory, nothing kept; a store replaced only with force, and never
    # a file that is not a store.
    loaded = osmil1.l1b.process(l1a, format="zarr")
    assert loaded["band_865"].values.tobytes() == xr.open_dataset(nc)["band_865"].values.tobytes()
    with pytest.raises(osmil1.l1b.L1BError) as err:
        osmil1.l1b.run(l1a, store, format="zarr")
    assert isinstance(err.value, FileExistsError)
    osmil1.l1b.run(l1a, store, format="zarr", force=True)
    with pytest.raises(osmil1.l1b.L1BError, match="not a store"):
        osmil1.l1b.run(l1a, nc, format="zarr", force=True)
    with pytest.raises(ValueError, match="format"):
        osmil1.l1b.run(l1a, tmp_path / "x", format="hdf")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["g_L1B.nc", "g_L1B.zarr"]
    assert osmil1.l1b.default_output("d/OSMI_L1A_x.nc", format="zarr") == \
        os.path.join("d", "OSMI_L1B_x.zarr")


def test_time_offsets_are_the_commands_and_are_recorded(l1a, tmp_path):
    # The leap-second list's TAI - UTC for 2026, read here from the list.
    path = os.path.join(os.environ.get("TZDIR") or "/usr/share/zoneinfo", "leap-seconds.list")
    with open(path) as f:
        steps = [line.split() for line in f if line.strip() and not line.startswith("#")]
    tai_utc = float(steps[-1][1])
    cases = [  # (keywords, TDT - UTC, UT1 - UTC)
        ({"tdt_utc": "leap-seconds"}, 32.184 + tai_utc, 0.0),
        ({"tdt_utc": 69.25, "ut1_utc": -0.125}, 69.25, -0.125),
    ]
    for k, (kw, tdt, ut1) in enumerate(cases):
        with osmil1.l1b.process(l1a, out=tmp_path / f"t{k}_L1B.nc", **kw) as ds:
            assert ds.attrs["tdt_minus_utc"] == tdt
            assert ds.attrs["ut1_minus_utc"] == ut1
            assert ("leap-seconds.list" if kw["tdt_utc"] == "leap-seconds" else "tdt_utc") \
                in ds.attrs["tdt_minus_utc_source"]
    for kw in ({"tdt_utc": math.nan}, {"tdt_utc": 1e9}, {"ut1_utc": math.inf},
               {"tdt_utc": "leap"}):
        with pytest.raises(ValueError, match="tdt_utc|ut1_utc"):
            osmil1.l1b.run(l1a, tmp_path / "bad_L1B.nc", **kw)
        assert not (tmp_path / "bad_L1B.nc").exists()


def _first_chunk_address(path, variable):
    """Where the first chunk of `variable` starts in the file, as HDF5's
    public H5Dget_chunk_info gives it."""
    hdf5 = ctypes.CDLL(ctypes.util.find_library("hdf5_serial") or ctypes.util.find_library("hdf5"))
    hid, u64 = ctypes.c_int64, ctypes.c_uint64
    hdf5.H5Fopen.restype = hdf5.H5Dopen2.restype = hid
    hdf5.H5Fopen.argtypes = [ctypes.c_char_p, ctypes.c_uint, hid]
    hdf5.H5Dopen2.argtypes = [hid, ctypes.c_char_p, hid]
    hdf5.H5Dget_chunk_info.argtypes = [hid, hid, u64, ctypes.POINTER(u64), ctypes.POINTER(ctypes.c_uint),
                                       ctypes.POINTER(u64), ctypes.POINTER(u64)]
    hdf5.H5Dget_space.restype = hid
    hdf5.H5Dget_space.argtypes = hdf5.H5Sclose.argtypes = [hid]
    hdf5.H5Dclose.argtypes = hdf5.H5Fclose.argtypes = [hid]
    default = 0  # H5P_DEFAULT
    f = hdf5.H5Fopen(str(path).encode(), 0, default)  # H5F_ACC_RDONLY
    assert f >= 0
    d = hdf5.H5Dopen2(f, variable.encode(), default)
    assert d >= 0
    origin, mask, address, size = (u64 * 3)(), ctypes.c_uint(), u64(), u64()
    space = hdf5.H5Dget_space(d)
    status = hdf5.H5Dget_chunk_info(d, space, 0, origin, ctypes.byref(mask), ctypes.byref(address),
                                    ctypes.byref(size))
    hdf5.H5Sclose(space)
    hdf5.H5Dclose(d)
    hdf5.H5Fclose(f)
    assert status >= 0 and size.value > 2
    return address.value


def _damage_global_heap(path, edit):
    """Byte edits at HDF5's global heap, which holds the variables'
    dimension lists (the same damage as the C++ reader tests)."""
    chunk = _first_chunk_address(path, "counts")
    data = bytearray(path.read_bytes())
    at = data.find(b"GCOL")
    assert at >= 0
    edit(data, at, chunk)
    path.write_bytes(bytes(data))


def _crash(data, at, chunk):
    # The heap's collection claims 16 bytes more than it has: HDF5 1.10
    # crashes. HDF5 1.14 reads past that, and the reader then refuses the
    # first chunk of "counts", whose zlib header is zeroed.
    size = int.from_bytes(data[at + 8:at + 16], "little") + 16
    data[at + 8:at + 16] = size.to_bytes(8, "little")
    data[chunk:chunk + 2] = b"\0\0"


def _hang(data, at, chunk):
    # Its first object marked free (index 0): HDF5 loops for ever.
    data[at + 16:at + 18] = b"\0\0"


# A granule that crashes or hangs HDF5 raises L1BError in this interpreter,
# which goes on (the reader runs in a process of its own); nothing is left.
@pytest.mark.parametrize("damage, timeout, expected", [
    (_crash, osmil1.l1b.DEFAULT_TIMEOUT, ("damaged file: the reader crashed on it (signal ",
                                          'variable "counts": the chunk at 0, 0, 0 is not a valid deflate stream')),
    (_hang, 1.5, ("damaged file: the reader took longer than the time limit of 1.5 s",)),
])
def test_a_granule_that_crashes_or_hangs_hdf5_raises(damage, timeout, expected, l1a, tmp_path):
    # A granule as the command writes it: where HDF5 puts the heap, and so
    # what the damage does, depends on the writer.
    tool = os.environ.get("OSMIL1_TOOL")
    if not tool:
        pytest.skip("OSMIL1_TOOL (the osmi-l1 command of the build) is not set")
    subprocess.run([tool, "simulate", "--out", str(tmp_path / "sim"), "--granules", "1", "--lines", "2"],
                   check=True, stdout=subprocess.DEVNULL)
    bad = next((tmp_path / "sim").glob("*L1A*.nc"))
    _damage_global_heap(bad, damage)
    out = tmp_path / "x_L1B.nc"
    with pytest.raises(osmil1.l1b.L1BError) as err:
        osmil1.l1b.run(bad, out, timeout=timeout)
    assert err.value.message.startswith(str(bad) + ": ")
    assert any(words in err.value.message for words in expected), err.value.message
    assert not out.exists()
    # The interpreter is unharmed: a good granule still processes.
    assert osmil1.l1b.run(l1a, out)["lines"] == 12


@pytest.mark.parametrize("timeout", [0, -1, float("nan"), float("inf")])
def test_a_timeout_that_is_not_a_positive_number_is_refused(timeout, l1a, tmp_path):
    with pytest.raises(ValueError, match="timeout="):
        osmil1.l1b.run(l1a, tmp_path / "x_L1B.nc", timeout=timeout)


def test_threads_give_the_one_thread_granule(tmp_path, sample_table):
    # 200 lines: three whole blocks of 64 lines and a partial one.
    (tmp_path / "table.hdf").write_bytes(sample_table.read_bytes())
    l1a = write_l1a(tmp_path / "OSMI_L1A_long.nc", "table.hdf", lines=200)
    one = tmp_path / "one_L1B.nc"
    osmil1.l1b.run(l1a, one, threads=1)
    for threads in (3, 8, None):
        out = tmp_path / f"t{threads}_L1B.nc"
        osmil1.l1b.run(l1a, out, threads=threads)
        assert_same_granule(one, out)
    for bad in (0, -1, 1025, 2.0, True):
        with pytest.raises(ValueError, match="threads="):
            osmil1.l1b.run(l1a, tmp_path / "x_L1B.nc", threads=bad)
