# SPDX-License-Identifier: MIT
"""Zarr stores written by osmi_zarr (through zarr_copy) from netCDF files:
a Level-1B granule the step wrote and a small file of every attribute type
and of chunks cut on several dimensions. zarr and xarray read every
variable's values bit for bit and every attribute with its value and type
(NCZarr's type hints the netCDF type, JSON's number the kind); `ncdump -h`
reads the store's header as the file's; nccopy copies it back and GDAL
reads its arrays, each where it decodes the store's codecs (noted where
not); the store is no larger than
1.05 times the file; its marker lists its files.

usage: store_copy.py OSMI_L1 WORK_DIR ZARR_COPY
"""
import json
import os
import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "l1b"))

import netCDF4  # noqa: E402
import numcodecs  # noqa: E402
import numpy as np  # noqa: E402
import xarray as xr  # noqa: E402
import zarr  # noqa: E402

from product_script import check, finish, run, work  # noqa: E402

copy = sys.argv[3]
HIDDEN = {"_ARRAY_DIMENSIONS", "_NCZARR_ATTR"}


def url(store):
    return f"file://{store}#mode=zarr,file"


def make_store(nc_path, threads=4, codec="shuffle"):
    store = nc_path.with_name(nc_path.stem + ("" if codec == "shuffle" else "_" + codec) + ".zarr")
    subprocess.run([copy, str(nc_path), str(store), "--threads", str(threads), "--codec", codec], check=True)
    return store


def nczarr_type(value):
    """NCZarr's type name of a netCDF attribute's value."""
    if isinstance(value, str):
        return "<U1"
    dt = np.asarray(value).dtype
    return "<" + dt.kind + str(dt.itemsize)


def same_attribute(what, x, y):
    """netCDF's value x against the store's JSON value y: equal, and of the
    same kind (text, integer, floating point) value by value."""
    if isinstance(x, str):
        check(isinstance(y, str) and x == y, f"{what}: {x!r} against {y!r}")
        return
    xs = np.atleast_1d(np.asarray(x))
    ys = y if isinstance(y, list) else [y]
    check(len(ys) == xs.size, f"{what}: {xs.size} values against {ys!r}")
    want = float if xs.dtype.kind == "f" else int
    check(all(type(v) is want for v in ys), f"{what}: {ys!r} are not all {want.__name__}")
    check(np.array_equal(xs.astype(np.float64), np.asarray(ys, np.float64))
          if want is float else np.array_equal(xs.astype(object), np.asarray(ys, object)),
          f"{what}: {xs!r} against {ys!r}")


def codecs_of(codec, level, itemsize):
    """The compressor and filters of a store of `codec`."""
    if codec == "blosc":
        return numcodecs.Blosc(cname="zlib", clevel=level, shuffle=numcodecs.Blosc.SHUFFLE, blocksize=0), None
    return numcodecs.Zlib(level=level), [numcodecs.Shuffle(elementsize=itemsize)]


def check_store(nc_path, store, level, codec="shuffle"):
    name = nc_path.name
    g = zarr.open_consolidated(str(store), mode="r")
    with netCDF4.Dataset(nc_path) as ds:
        ds.set_auto_maskandscale(False)
        check(set(ds.variables) == set(g.array_keys()), f"{name}: arrays {sorted(g.array_keys())}")
        groups = [(ds, g.attrs, "global")] + [(v, g[k].attrs, k) for k, v in ds.variables.items()]
        for owner, zattrs, what in groups:
            attrs = {k: owner.getncattr(k) for k in owner.ncattrs()}
            types = zattrs.get("_NCZARR_ATTR", {}).get("types", {})
            check(set(attrs) == set(zattrs) - HIDDEN, f"{name} {what}: attributes {set(attrs) ^ (set(zattrs) - HIDDEN)}")
            for k, x in attrs.items():
                if k in zattrs:
                    same_attribute(f"{name} {what}: {k}", x, zattrs[k])
                check(types.get(k) == nczarr_type(x), f"{name} {what}: {k} typed {types.get(k)}")
        for k, v in ds.variables.items():
            arr = g[k]
            raw = np.asarray(v[...])
            check(arr.dtype == raw.dtype and arr.shape == raw.shape, f"{name} {k}: {arr.dtype}{arr.shape}")
            check(np.asarray(arr[...]).tobytes() == raw.tobytes(), f"{name} {k}: values differ")
            check(arr.attrs["_ARRAY_DIMENSIONS"] == list(v.dimensions), f"{name} {k}: dimensions")
            chunking = v.chunking()
            want = list(v.shape) if chunking == "contiguous" else list(chunking)
            check(list(arr.chunks) == (want if v.shape else []), f"{name} {k}: chunks {arr.chunks}")
            # zarr 3 gives the filters as a tuple, () for none; zarr 2 a list or None.
            filters = list(arr.filters) if arr.filters else None
            check((arr.compressor, filters) == codecs_of(codec, level, raw.dtype.itemsize),
                  f"{name} {k}: codecs {arr.compressor} {arr.filters}")

    # xarray, as its users open a store and a file: decoded values, and
    # attributes of the same kinds (floats stay floats).
    with xr.open_dataset(nc_path) as n, xr.open_zarr(store, chunks=None) as z:
        check(set(n.variables) == set(z.variables), f"{name}: xarray variables")
        for k in n.variables:
            a, b = n[k], z[k]
            check(a.dims == b.dims and a.dtype == b.dtype, f"{name} {k}: xarray {b.dims} {b.dtype}")
            check(a.values.tobytes() == b.values.tobytes(), f"{name} {k}: xarray values differ")
            for owner_a, owner_b, what in ((a.attrs, b.attrs, k), (n.attrs, z.attrs, "global")):
                check(set(owner_a) == set(owner_b), f"{name} {what}: xarray attributes")
                for att, x in owner_a.items():
                    if att in owner_b:
                        same_attribute(f"{name} {what}: xarray {att}", x,
                                       np.asarray(owner_b[att]).tolist() if not isinstance(owner_b[att], str)
                                       else owner_b[att])

    # netCDF's own header of the store, in its pure Zarr mode (as users
    # name a Zarr store) and in NCZarr's: the file's, line for line.
    mine = subprocess.run(["ncdump", "-h", str(nc_path)], capture_output=True, text=True, check=True)
    body = lambda text: sorted(text.splitlines()[1:])  # noqa: E731
    for mode in ("zarr", "nczarr"):
        header = subprocess.run(["ncdump", "-h", url(store).replace("mode=zarr", "mode=" + mode)],
                                capture_output=True, text=True)
        check(header.returncode == 0, f"{name}: ncdump -h, mode {mode}: {header.stderr}")
        differ = set(body(header.stdout)) ^ set(body(mine.stdout))
        # Text outside ASCII is escaped in the store's JSON (zarr reads its
        # metadata as ASCII); netCDF 4.9.0 reads "\u00b5" as "u00b5".
        misread = {line for line in differ if ":unicode_text = " in line}
        if misread and any("u00b5" in line for line in misread):
            print(f"{name}: netCDF reads JSON's \\u escapes of text outside ASCII as their letters: "
                  f"{sorted(misread)}")
            differ -= misread
        if NETCDF_VERSION != "4.9.0":
            # Later netCDF (4.9.3, Debian 13) reads the store's record of the
            # attributes' types only under a lower-case name: it types each
            # number by its JSON and lists the record. The header then holds
            # the file's dimensions, variables and attributes by name.
            def names(text):
                out = set()
                for line in body(text):
                    if "_NCZARR_ATTR" in line:
                        continue
                    line = line.strip()
                    out.add(line.split(" = ")[0] if " = " in line else re.sub(r"^\S+\s+", "", line))
                return out
            differ = names(header.stdout) ^ names(mine.stdout)
            # ...and it lists no scalar array of a pure Zarr store (shape []).
            with netCDF4.Dataset(nc_path) as ds:
                scalars = [v for v, var in ds.variables.items() if var.shape == ()]
            lost = {n for n in differ if any(n == f"{v} ;" or n.startswith(f"{v}:") for v in scalars)}
            if lost:
                print(f"{name}: netCDF {NETCDF_VERSION} lists no scalar array of the store "
                      f"({', '.join(scalars)})")
                differ -= lost
        check(not differ, f"{name}: ncdump -h, mode {mode}, differs: {differ}")

    # The marker: the store's files, each once, itself aside.
    listed = (store / ".osmi-l1b").read_text().splitlines()
    files = sorted(str(p.relative_to(store)) for p in store.rglob("*") if p.is_file())
    check(listed == sorted(listed) and listed == [f for f in files if f != ".osmi-l1b"],
          f"{name}: marker lists {len(listed)} of {len(files)} files")
    return sum(os.path.getsize(store / f) for f in files)


NETCDF_VERSION = subprocess.run(["nc-config", "--version"], capture_output=True,
                                text=True).stdout.split()[-1]


def netcdf_decodes_codecs():
    """Whether netCDF's NCZarr decodes the step's codec (zlib, byte shuffle,
    in blosc's frame), tried on a small store of known values; None, or the
    reason it does not."""
    source = work / "probe_source.nc"
    values = np.arange(12, dtype="<f4").reshape(3, 4)
    with netCDF4.Dataset(source, "w") as ds:
        ds.createDimension("y", 3)
        ds.createDimension("x", 4)
        v = ds.createVariable("v", "f4", ("y", "x"), zlib=True, shuffle=True, complevel=1,
                              chunksizes=(2, 4))
        v[...] = values
    probe = make_store(source, threads=1, codec="blosc")
    back = work / "probe.nc"
    r = subprocess.run(["nccopy", url(probe), str(back)], capture_output=True, text=True)
    version = subprocess.run(["nc-config", "--version"], capture_output=True, text=True).stdout.strip()
    if r.returncode != 0:
        return (f"{version}: nccopy fails on a store of blosc (zlib, shuffle) chunks (status "
                f"{r.returncode}): {r.stderr.strip()}")
    with netCDF4.Dataset(back) as ds:
        if not np.array_equal(ds["v"][...], values):
            return (f"{version} has no NCZarr codec for blosc (no filter plugin installed): "
                    "it reads the compressed chunks as raw values")
    return None


def gdal_reads(nc_path, store, names):
    """GDAL's Zarr driver on arrays of the store: the file's values, where
    the driver decodes the store's codecs; None, or the reason it does not."""
    try:
        from osgeo import gdal
    except ImportError:
        return "GDAL's Python bindings are not installed"
    gdal.UseExceptions()
    with netCDF4.Dataset(nc_path) as ds:
        ds.set_auto_maskandscale(False)
        for k in names:
            try:
                values = gdal.Open(f'ZARR:"{store}":/{k}').ReadAsArray()
            except RuntimeError as e:
                if "Filter shuffle not handled" in str(e):
                    return f"GDAL {gdal.__version__}'s Zarr driver has no shuffle filter ({e})"
                raise
            check(values.tobytes() == np.asarray(ds[k][...]).tobytes(), f"{nc_path.name} {k}: GDAL's values differ")
    return None


def nccopy_back(nc_path, store):
    back = store.with_name(store.stem + "_back.nc")
    r = subprocess.run(["nccopy", url(store), str(back)], capture_output=True, text=True)
    check(r.returncode == 0, f"{nc_path.name}: nccopy: {r.stderr}")
    if r.returncode != 0:
        return
    with netCDF4.Dataset(nc_path) as a, netCDF4.Dataset(back) as b:
        a.set_auto_maskandscale(False)
        b.set_auto_maskandscale(False)
        for k, v in a.variables.items():
            check(k in b.variables and np.asarray(b[k][...]).tobytes() == np.asarray(v[...]).tobytes(),
                  f"{nc_path.name} {k}: nccopy's values differ")


# A granule of the step: 600 lines, whose last chunk of 64 lines is partial.
run("simulate", "--out", "pass", "--granules", "1", "--lines", "600")
l1a = next((work / "pass").glob("*L1A*.nc"))
granule = work / "granule.nc"
run("l1b", str(l1a.relative_to(work)), "-o", granule.name)

# A file of every attribute type, with arrays chunked on three dimensions
# (edge chunks on each), deflated or not, and scalars.
small = work / "small.nc"
with netCDF4.Dataset(small, "w") as ds:
    ds.createDimension("z", 5)
    ds.createDimension("y", 7)
    ds.createDimension("x", 3)
    ds.title = "text with \"quotes\", a\ttab and a\nnew line"
    ds.setncattr("unicode_text", "\u00b5m and \U0001d70b".encode())
    ds.setncattr("f32", np.float32(0.1))
    ds.setncattr("f32s", np.array([1.5, -2.0, 3e-30], np.float32))
    ds.setncattr("f64", np.float64(1.0 / 3.0))
    ds.setncattr("whole_f64", np.float64(90.0))
    ds.setncattr("i8", np.int8(-5))
    ds.setncattr("u8s", np.array([1, 2, 255], np.uint8))
    ds.setncattr("i16", np.int16(-300))
    ds.setncattr("u16", np.uint16(65535))
    ds.setncattr("i32", np.int32(-2 ** 31))
    ds.setncattr("u32", np.uint32(2 ** 32 - 1))
    ds.setncattr("i64", np.int64(-2 ** 62))
    ds.setncattr("u64", np.uint64(2 ** 63 + 5))
    rng = np.random.default_rng(7)
    cube = ds.createVariable("cube", "f4", ("z", "y", "x"), zlib=True, shuffle=True, complevel=4,
                             chunksizes=(2, 3, 2), fill_value=np.float32(-999.0))
    cube[...] = rng.normal(size=(5, 7, 3)).astype("f4")
    cube.valid_range = np.array([-10.0, 10.0], np.float32)
    counts = ds.createVariable("counts", "i2", ("z", "y"), zlib=True, shuffle=True, complevel=4,
                               chunksizes=(4, 4))
    counts[...] = rng.integers(-1000, 1000, size=(5, 7))
    plain = ds.createVariable("plain", "u8", ("y", "x"), chunksizes=(4, 2))
    plain[...] = rng.integers(0, 2 ** 63, size=(7, 3), dtype=np.uint64)
    line = ds.createVariable("line", "f8", ("z",))
    line[...] = np.arange(5) * 0.25
    ds.createVariable("scalar", "f8", ())[...] = np.pi
    ds.createVariable("unwritten", "i1", ())

size_nc = os.path.getsize(granule)
for codec in ("shuffle", "blosc"):
    size_store = check_store(granule, make_store(granule, codec=codec), 1, codec)
    check(size_store <= 1.05 * size_nc, f"{codec} store {size_store} bytes against the file's {size_nc}")
    print(f"{codec} store / file size: {size_store / size_nc:.3f}")
    check_store(small, make_store(small, threads=3, codec=codec), 4, codec)

# GDAL reads the blosc stores, and the shuffle stores where its Zarr driver
# has the shuffle filter.
arrays = ["band_412", "latitude", "quality_flag", "time"]
reason = gdal_reads(granule, granule.with_name(granule.stem + "_blosc.zarr"), arrays)
check(reason is None or "not installed" in reason, f"GDAL on the blosc store: {reason}")
reason = gdal_reads(granule, granule.with_suffix(".zarr"), arrays)
if reason is not None:
    print(f"GDAL's reading of the shuffle store skipped: {reason}")

reason = netcdf_decodes_codecs()
if reason is None:
    for nc_path in (granule, small):
        nccopy_back(nc_path, nc_path.with_name(nc_path.stem + "_blosc.zarr"))
else:
    print(f"nccopy of the stores skipped: {reason}")
finish()
