# SPDX-License-Identifier: MIT
"""Level-1A granules written from their documented layout with
netCDF4-python, and the comparison of two Level-1B files."""

from __future__ import annotations

from pathlib import Path

import numpy as np

#: Variables of a Level-1A granule: type, dimensions.
L1A_VARIABLES = {
    "counts": ("i2", ("line", "band", "pixel")),
    "scan_msec": ("i4", ("line",)),
    "time": ("f8", ("line",)),
    "pos_index": ("i4", ("line",)),
    "temperature": ("i2", ("line",)),
    "orbit": ("f8", ("line", "orbit_state")),
    "attitude": ("f8", ("line", "attitude_axis")),
    "view_angles": ("f8", ("pixel", "view_axis")),
}


def write_l1a(path: Path, table_name: str, lines: int = 12, pixels: int = 40, seed: int = 7,
              start_msec: int = 36_000_000, drop: tuple = ()) -> Path:
    """A small Level-1A granule of 2026-172, written from its documented
    layout: a polar orbit 705 km up in the Earth-fixed frame, a scan across
    track that reaches past the limb at both ends, counts that include
    values below 0 and above 1023. Variables named in drop are left out."""
    import netCDF4

    rng = np.random.default_rng(seed)
    a, v = 6378136.3, 7.5e3
    r = a + 705e3
    msec = start_msec + 1000 * np.arange(lines)
    t = 0.3 * seed + (v / r) * (msec - 36_000_000) / 1000.0
    data = {
        "counts": rng.integers(-50, 1200, (lines, 8, pixels)),
        "scan_msec": msec,
        "time": msec.astype(float),
        "pos_index": np.full(lines, 17 + seed % 50),
        "temperature": np.full(lines, 25),
        "orbit": np.stack([r * np.cos(t), np.zeros(lines), r * np.sin(t),
                           -v * np.sin(t), np.full(lines, 10.0), v * np.cos(t)], -1),
        "attitude": rng.normal(scale=1e-3, size=(lines, 3)),
        "view_angles": np.stack([np.zeros(pixels), np.linspace(-1.2, 1.2, pixels)], -1),
    }
    units = {"scan_msec": "ms", "time": "milliseconds since 2026-06-21 00:00:00",
             "orbit": "m, m s-1", "attitude": "rad", "view_angles": "rad"}
    with netCDF4.Dataset(path, "w") as nc:
        for dim, n in (("line", lines), ("band", 8), ("pixel", pixels), ("orbit_state", 6),
                       ("attitude_axis", 3), ("view_axis", 2)):
            nc.createDimension(dim, n)
        for name, (dtype, dims) in L1A_VARIABLES.items():
            if name in drop:
                continue
            var = nc.createVariable(name, dtype, dims)
            var.units = units.get(name, "1")
            var.long_name = name.replace("_", " ")
            if name == "time":
                var.standard_name, var.calendar = "time", "standard"
            if name == "orbit":
                var.frame = "earth-fixed"
            var[:] = data[name]
        nc.start_year = np.int16(2026)
        nc.start_day = np.int16(172)
        nc.start_msec = np.int32(start_msec)
        nc.end_day = np.int16(172)
        nc.instrument = "OSMI"
        nc.calibration_table = table_name
    return path


#: Global attributes that tell one run from another, not the data.
RUN_ATTRIBUTES = ("date_created", "history")


def assert_same_granule(a: Path, b: Path) -> None:
    """Two Level-1B files hold the same variables, bit for bit, with the
    same attributes (but the time and command of the run)."""
    import netCDF4

    with netCDF4.Dataset(a) as x, netCDF4.Dataset(b) as y:
        x.set_auto_maskandscale(False)
        y.set_auto_maskandscale(False)
        assert set(x.variables) == set(y.variables)
        ga = {k: x.getncattr(k) for k in x.ncattrs() if k not in RUN_ATTRIBUTES}
        gb = {k: y.getncattr(k) for k in y.ncattrs() if k not in RUN_ATTRIBUTES}
        assert ga.keys() == gb.keys()
        for k in ga:
            assert np.array_equal(ga[k], gb[k]), k
        for name, va in x.variables.items():
            vb = y.variables[name]
            assert va.dtype == vb.dtype and va.shape == vb.shape, name
            assert va[:].tobytes() == vb[:].tobytes(), name
            assert va.ncattrs() == vb.ncattrs(), name


def first_chunk_address(path, variable):
    """Where the first chunk of `variable` starts in the file, as HDF5's
    public H5Dget_chunk_info gives it."""
    import ctypes
    import ctypes.util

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


def damage_global_heap(path, edit):
    """Byte edits at HDF5's global heap, which holds the variables'
    dimension lists (the same damage as the C++ reader tests); `edit` is
    given the file's bytes, the heap's offset and that of the first chunk
    of "counts"."""
    chunk = first_chunk_address(path, "counts")
    data = bytearray(path.read_bytes())
    at = data.find(b"GCOL")
    assert at >= 0
    edit(data, at, chunk)
    path.write_bytes(bytes(data))


# What a granule that crashes HDF5 may be refused with: HDF5 1.10 crashes on
# the heap's damage; HDF5 1.14 reads past it, and the reader then refuses
# the first chunk of "counts", whose zlib header is zeroed.
CRASH_REFUSALS = ("damaged file: the reader crashed on it (signal ",
                  'variable "counts": the chunk at 0, 0, 0 is not a valid deflate stream')


def crash_hdf5(data, at, chunk):
    # The heap's collection claims 16 bytes more than it has.
    size = int.from_bytes(data[at + 8:at + 16], "little") + 16
    data[at + 8:at + 16] = size.to_bytes(8, "little")
    data[chunk:chunk + 2] = b"\0\0"


def hang_hdf5(data, at, chunk):
    # Its first object marked free (index 0): HDF5 loops for ever.
    data[at + 16:at + 18] = b"\0\0"


def simulated_granule(folder: Path, damage=None) -> Path:
    """A granule of 2 lines as the command writes it (osmi-l1 simulate, the
    build's OSMIL1_TOOL), damaged at its global heap by damage when given:
    where HDF5 puts the heap, and so what the damage does, depends on the
    writer. Skips the test without the command."""
    import os
    import subprocess

    import pytest

    tool = os.environ.get("OSMIL1_TOOL")
    if not tool:
        pytest.skip("OSMIL1_TOOL (the osmi-l1 command of the build) is not set")
    subprocess.run([tool, "simulate", "--out", str(folder), "--granules", "1", "--lines", "2"],
                   check=True, stdout=subprocess.DEVNULL)
    granule = next(folder.glob("*L1A*.nc"))
    if damage is not None:
        damage_global_heap(granule, damage)
    return granule
