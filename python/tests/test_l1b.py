# SPDX-License-Identifier: MIT
"""osmil1.l1b: the processing step from Python gives the Dataset xarray
reads from its file, computed by the library's routines, and refuses bad
input as the step does, leaving nothing behind."""

from __future__ import annotations

import errno
import math
import os
import pickle
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import pytest
import xarray as xr

import osmil1
from support import assert_bits, c_calibrate, without_override
from l1b_support import (CRASH_REFUSALS, RUN_ATTRIBUTES, assert_same_granule, crash_hdf5, hang_hdf5,
                         simulated_granule, write_l1a)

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


# The kind comes from the step's own failing call (the path and errno its
# C++ error carries), not from a look at the file system afterwards, and
# the message is in Python's words.
def test_a_path_error_has_the_errno_of_the_failing_call(l1a, tmp_path):
    (tmp_path / "a_file").write_bytes(b"")
    out = tmp_path / "a_file" / "x_L1B.nc"
    with pytest.raises(NotADirectoryError) as err:
        osmil1.l1b.run(l1a, out)
    assert type(err.value) is osmil1.L1BNotADirectoryError and err.value.errno == errno.ENOTDIR
    assert err.value.filename == str(out)

    (tmp_path / "x_L1B.nc").write_bytes(b"keep me")
    with pytest.raises(FileExistsError) as err:
        osmil1.l1b.run(l1a, tmp_path / "x_L1B.nc")
    assert type(err.value) is osmil1.L1BFileExistsError and err.value.errno == errno.EEXIST
    assert "use force=True to replace it" in str(err.value) and "--force" not in str(err.value)
    again = pickle.loads(pickle.dumps(err.value))
    assert type(again) is osmil1.L1BFileExistsError and again.message == err.value.message

    # Zarr: a store of another writer is refused in the same words.
    (tmp_path / "theirs.zarr").mkdir()
    (tmp_path / "theirs.zarr" / ".zgroup").write_text('{"zarr_format": 2}')
    with pytest.raises(osmil1.L1BError) as err:
        osmil1.l1b.run(l1a, tmp_path / "theirs.zarr", format="zarr", force=True)
    assert "force=True replaces only such stores" in str(err.value)
    assert sorted(p.name for p in (tmp_path / "theirs.zarr").iterdir()) == [".zgroup"]


def test_an_output_the_process_may_not_write_is_a_permission_error(l1a, tmp_path):
    # A folder the process may not write: as root, the call runs in a child
    # without root's override of file permissions, for root writes anywhere.
    shared = tempfile.mkdtemp(prefix="osmil1-eacces-")
    try:
        os.chmod(shared, 0o755)
        for name in ("OSMI_L1A_test.nc", "table.hdf"):
            with open(os.path.join(shared, name), "wb") as f:
                f.write((l1a.parent / name).read_bytes())
            os.chmod(os.path.join(shared, name), 0o644)
        locked = os.path.join(shared, "locked")
        os.mkdir(locked, 0o555)
        code = ("import errno, osmil1, osmil1.l1b, sys\n"
                "try:\n"
                f"    osmil1.l1b.run({shared + '/OSMI_L1A_test.nc'!r}, {locked + '/x.nc'!r})\n"
                "except PermissionError as e:\n"
                "    assert type(e) is osmil1.L1BPermissionError, type(e)\n"
                "    assert e.errno == errno.EACCES and e.filename.endswith('x.nc'), e\n"
                "    sys.exit(0)\n"
                "sys.exit(3)\n")
        r = subprocess.run(without_override([sys.executable, "-c", code]), capture_output=True, text=True)
        assert r.returncode == 0, r.stderr
        assert os.listdir(locked) == []
    finally:
        subprocess.run(["chmod", "-R", "u+w", shared], check=False)
        shutil.rmtree(shared, ignore_errors=True)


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


def test_the_leap_second_list_warns_and_refuses_as_the_command(l1a, tmp_path, monkeypatch):
    # A list of $TZDIR past its expiry: the command's warning, to the letter,
    # and its last value; a list with a line of no form of it: the command's
    # refusal, nothing written.
    monkeypatch.setenv("TZDIR", str(tmp_path))
    path = tmp_path / "leap-seconds.list"
    path.write_text("2272060800 10\n#@ 2287785600\n2287785600 11 # 1 Jul 1972\n")
    command = subprocess.run([os.environ["OSMIL1_TOOL"], "time", "2026-06-21T10:00:00Z",
                              "--tdt-utc", "leap-seconds"], capture_output=True, text=True)
    assert command.returncode == 0, command.stderr
    warning = command.stderr.removeprefix("osmi-l1: warning: ").rstrip("\n")
    assert warning == f"{path} expired on 1972-07-01; TAI - UTC 11 s, its last value, is used after it"
    with pytest.warns(UserWarning) as caught:
        with osmil1.l1b.process(l1a, tdt_utc="leap-seconds") as ds:
            assert ds.attrs["tdt_minus_utc"] == 32.184 + 11.0
    assert [str(w.message) for w in caught] == [warning]

    path.write_text("2272060800 10\n2287785600 eleven\n")
    with pytest.raises(ValueError) as e:
        osmil1.l1b.run(l1a, tmp_path / "bad_L1B.nc", tdt_utc="leap-seconds")
    assert str(e.value) == f"tdt_utc='leap-seconds': {path}, line 2: expected SECONDS TAI-UTC"
    command = subprocess.run([os.environ["OSMIL1_TOOL"], "time", "2026-06-21T10:00:00Z",
                              "--tdt-utc", "leap-seconds"], capture_output=True, text=True)
    assert command.stderr == f"osmi-l1 time: {path}, line 2: expected SECONDS TAI-UTC\n"
    assert not (tmp_path / "bad_L1B.nc").exists()


# A granule that crashes or hangs HDF5 raises L1BError in this interpreter,
# which goes on (the reader runs in a process of its own); nothing is left.
@pytest.mark.parametrize("damage, timeout, stall, expected", [
    (crash_hdf5, osmil1.l1b.DEFAULT_TIMEOUT, osmil1.l1b.DEFAULT_STALL, CRASH_REFUSALS),
    (hang_hdf5, 1.5, osmil1.l1b.DEFAULT_STALL,
     ("damaged file: the reader took longer than the time limit of 1.5 s",)),
    (hang_hdf5, osmil1.l1b.DEFAULT_TIMEOUT, 1.0, ("damaged file: the reader gave no answer for 1 s",)),
])
def test_a_granule_that_crashes_or_hangs_hdf5_raises(damage, timeout, stall, expected, l1a, tmp_path):
    bad = simulated_granule(tmp_path / "sim", damage)
    out = tmp_path / "x_L1B.nc"
    with pytest.raises(osmil1.l1b.L1BError) as err:
        osmil1.l1b.run(bad, out, timeout=timeout, stall=stall)
    assert err.value.message.startswith(str(bad) + ": ")
    assert any(words in err.value.message for words in expected), err.value.message
    assert not out.exists()
    # The interpreter is unharmed: a good granule still processes.
    assert osmil1.l1b.run(l1a, out)["lines"] == 12


@pytest.mark.parametrize("name", ["timeout", "stall"])
@pytest.mark.parametrize("seconds", [0, -1, float("nan"), float("inf")])
def test_a_timeout_that_is_not_a_positive_number_is_refused(name, seconds, l1a, tmp_path):
    with pytest.raises(ValueError, match=f"{name}="):
        osmil1.l1b.run(l1a, tmp_path / "x_L1B.nc", **{name: seconds})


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


# --- a granule reads only itself ------------------------------------------------

def _remake_counts(path, **create):
    """counts made again with h5py under create's storage, with its values
    and its netCDF dimensions as before, so that netCDF reads the granule as
    it did."""
    import h5py

    with h5py.File(path, "r+") as f:
        old = f["counts"]
        data = old[...]
        attrs = {k: v for k, v in old.attrs.items() if k != "DIMENSION_LIST"}
        del f["counts"]
        new = f.create_dataset("counts", data.shape, data.dtype, **create)
        new[...] = data
        for k, v in attrs.items():
            new.attrs[k] = v
        for i, dim in enumerate(("line", "band", "pixel")):
            new.dims[i].attach_scale(f[dim])


def _external(path, outside):
    # The counts' bytes in the file outside.
    _remake_counts(path, external=[(str(outside), 0, 12 * 8 * 40 * 2)])


def _external_short(path, outside):
    # The same with the outside file cut to half: HDF5 would give zeros.
    _external(path, outside)
    with open(outside, "r+b") as f:
        f.truncate(12 * 8 * 40)


def _virtual(path, outside):
    # counts mapped onto the counts of another granule.
    import h5py

    shutil.copy(path, outside)
    layout = h5py.VirtualLayout(shape=(12, 8, 40), dtype="<i2")
    layout[...] = h5py.VirtualSource(str(outside), "counts", shape=(12, 8, 40))
    with h5py.File(path, "r+") as f:
        del f["counts"]
        f.create_virtual_dataset("counts", layout)


def _external_link(path, outside):
    # counts an external link to the counts of another granule.
    import h5py

    shutil.copy(path, outside)
    with h5py.File(path, "r+") as f:
        del f["counts"]
        f["counts"] = h5py.ExternalLink(str(outside), "counts")


@pytest.mark.parametrize("remake, expected", [
    (_external, 'variable "counts" keeps its data in another file (HDF5 external storage)'),
    (_external_short, 'variable "counts" keeps its data in another file (HDF5 external storage)'),
    (_virtual, 'variable "counts" is a virtual data set, of data in other data sets and files'),
    (_external_link, '"counts" is an external link, to another file'),
])
def test_a_granule_that_reads_another_file_is_refused_by_name(remake, expected, tmp_path, sample_table):
    tool = os.environ.get("OSMIL1_TOOL")
    if not tool:
        pytest.skip("OSMIL1_TOOL (the osmi-l1 command of the build) is not set")
    (tmp_path / "table.hdf").write_bytes(sample_table.read_bytes())
    granule = write_l1a(tmp_path / "OSMI_L1A_out.nc", "table.hdf")
    remake(granule, tmp_path / "outside.bin")
    before = sorted(os.listdir(tmp_path))
    out = tmp_path / "OSMI_L1B_out.nc"
    for call in (osmil1.l1b.process, osmil1.l1b.run):
        with pytest.raises(osmil1.l1b.L1BError) as err:
            call(granule, out)
        assert err.value.message == f"{granule}: {expected}"
    r = subprocess.run([tool, "l1b", str(granule), "-q"], capture_output=True, text=True)
    assert r.returncode == 1
    assert f"osmi-l1 l1b: {granule}: {expected}\n" in r.stderr
    assert sorted(os.listdir(tmp_path)) == before


def test_counts_remade_in_the_granule_itself_are_taken(tmp_path, sample_table):
    # The remaking of the cases above, with the counts in the file: the
    # granule's product is that of the granule as written.
    (tmp_path / "table.hdf").write_bytes(sample_table.read_bytes())
    granule = write_l1a(tmp_path / "OSMI_L1A_in.nc", "table.hdf")
    osmil1.l1b.run(granule, tmp_path / "written_L1B.nc")
    _remake_counts(granule)
    osmil1.l1b.run(granule, tmp_path / "remade_L1B.nc")
    assert_same_granule(tmp_path / "remade_L1B.nc", tmp_path / "written_L1B.nc")
