# SPDX-License-Identifier: MIT
"""`osmi-l1 l1b --format zarr` against the netCDF file of the same granule:
xarray (open_zarr, with Dask chunks) and zarr read the store with every
variable's values bit for bit and every attribute equal to what xarray and
netCDF4 read from the file (date_created and history aside); the chunks are
blosc frames of zlib streams, which GDAL's Zarr driver reads too, and the
store is about the file's size; stores are replaced
only by stores, and a failed or interrupted write leaves no temporary.

usage: zarr_store.py OSMI_L1 WORK_DIR
"""
import json
import resource
import signal
import subprocess
import time

import netCDF4
import numcodecs
import numpy as np
import xarray as xr
import zarr
from osgeo import gdal

from product_script import check, exe, finish, run, work

# 100 lines: the last chunk of 64 lines is partial.
run("simulate", "--out", "pass", "--granules", "1", "--lines", "100")
l1a = next((work / "pass").glob("*L1A*.nc"))
rel = str(l1a.relative_to(work))
run("l1b", rel, "-o", "p.nc")
run("l1b", rel, "--format", "zarr")
store = work / "pass" / l1a.name.replace("L1A", "L1B").replace(".nc", ".zarr")
check(store.is_dir() and (store / ".zgroup").is_file(), f"default store name: {store}")
nc_path = work / "p.nc"
ASIDE = {"date_created", "history"}


def same_attrs(what, a, b, aside=()):
    keys = (set(a) | set(b)) - set(aside)
    for k in sorted(keys):
        x, y = a.get(k), b.get(k)
        ok = (x is None and y is None) or (
            x is not None and y is not None and np.array_equal(np.asarray(x), np.asarray(y)))
        if ok and isinstance(x, str):
            ok = isinstance(y, str)
        check(ok, f"{what}: attribute {k}: {x!r} against {y!r}")


# Decoded, through Dask chunks of the store's own.
with xr.open_dataset(nc_path) as n, xr.open_zarr(store, chunks={}) as z:
    check(set(n.variables) == set(z.variables), f"variables {set(n.variables) ^ set(z.variables)}")
    check(z["band_412"].chunks == ((64, 36), (1044,)), f"dask chunks {z['band_412'].chunks}")
    for k in n.variables:
        a, b = n[k], z[k]
        check(a.dims == b.dims and a.dtype == b.dtype, f"{k}: {a.dims} {a.dtype} against {b.dims} {b.dtype}")
        check(a.values.tobytes() == b.values.tobytes(), f"{k}: decoded values differ")
        same_attrs(k, a.attrs, b.attrs)
        same_attrs(k + " encoding", {e: a.encoding.get(e) for e in ("_FillValue", "units", "calendar")},
                   {e: b.encoding.get(e) for e in ("_FillValue", "units", "calendar")})
    same_attrs("global", n.attrs, z.attrs, ASIDE)

# Raw, as zarr and netCDF4 read them: values and attributes of the types
# the file gives.
g = zarr.open_consolidated(str(store), mode="r")
with netCDF4.Dataset(nc_path) as ds:
    ds.set_auto_maskandscale(False)
    for name, v in ds.variables.items():
        arr = g[name]
        raw = v[...]
        check(arr.dtype == raw.dtype and arr.shape == raw.shape, f"{name}: {arr.dtype}{arr.shape}")
        check(np.asarray(arr[...]).tobytes() == np.asarray(raw).tobytes(), f"{name}: raw values differ")
        attrs = {k: v.getncattr(k) for k in v.ncattrs()}
        zattrs = dict(arr.attrs)
        check(zattrs.pop("_ARRAY_DIMENSIONS") == list(v.dimensions), f"{name}: dimensions")
        # netCDF's own record of each attribute's type, which it reads back.
        check(set(zattrs.pop("_NCZARR_ATTR")["types"]) == set(attrs), f"{name}: attribute types")
        same_attrs(name + " (raw)", attrs, zattrs)
        for k, x in attrs.items():
            if not isinstance(x, str):
                # Exact: the netCDF value widened equals the JSON number.
                check(np.all(np.asarray(x).astype(np.float64) == np.asarray(zattrs[k], np.float64)),
                      f"{name}: {k} inexact")
        check(arr.compressor is not None and arr.compressor.codec_id == "blosc",
              f"{name}: compressor {arr.compressor}")
    same_attrs("global (raw)", {k: ds.getncattr(k) for k in ds.ncattrs()}, dict(g.attrs),
               ASIDE | {"_NCZARR_ATTR"})

# Every attribute of a number keeps its kind through the store's JSON:
# a float of the file is a float for zarr, an integer an integer.
with netCDF4.Dataset(nc_path) as ds:
    for name in [None, *ds.variables]:
        v = ds if name is None else ds[name]
        zattrs = g.attrs if name is None else g[name].attrs
        for k in v.ncattrs():
            x = v.getncattr(k)
            if isinstance(x, str):
                continue
            z = zattrs[k]
            kinds = {type(e).__name__ for e in (z if isinstance(z, list) else [z])}
            want = "float" if np.asarray(x).dtype.kind == "f" else "int"
            check(kinds == {want}, f"{name or 'global'}: {k} comes back {kinds}, not {want}")

# netCDF reads the store's header: ncdump -h lists every variable with its
# attributes, of the file's types (a float attribute written as a JSON integer made netCDF type
# it by its first value and refuse the store).
url = "file://" + str(store) + "#mode=zarr,file"
# netCDF 4.9.0 (Debian 12) takes each attribute's netCDF type from the
# store's record of them (`_NCZARR_ATTR`); later releases (4.9.3, Debian 13)
# read that record only under a lower-case name, so they type a float
# attribute by its JSON number, a double, and list the record itself.
r = subprocess.run(["ncdump", "-h", url], capture_output=True, text=True)
version = subprocess.run(["nc-config", "--version"], capture_output=True, text=True).stdout.split()
f = ".f" if version[-1:] == ["4.9.0"] else "."
check(r.returncode == 0 and r.stderr == "" and "float band_865(line, pixel)" in r.stdout
      and f"latitude:valid_range = -90{f}, 90{f} ;" in r.stdout
      and f"band_865:central_wavelength_nm = 865{f} ;" in r.stdout
      and ("band_865:band_index = 7s ;" if f == ".f" else "band_865:band_index = 7") in r.stdout,
      f"ncdump -h ({' '.join(version)}): {r.returncode} {r.stderr!r}")

# Every chunk in blosc's frame (zlib, byte shuffle), as numcodecs decodes
# it; the store about the file's size and smaller than its data.
chunks = [p for p in store.rglob("*") if p.is_file() and not p.name.startswith(".")]
for p in chunks:
    spec = json.loads((p.parent / ".zarray").read_text())
    comp = spec["compressor"]
    check(comp == {"id": "blosc", "cname": "zlib", "clevel": 1, "shuffle": 1, "blocksize": 0},
          f"{p.relative_to(store)}: compressor {comp}")
    try:
        numcodecs.get_codec(comp).decode(p.read_bytes())
    except Exception as e:  # noqa: BLE001 - any failure to decode is the fault
        check(False, f"{p.relative_to(store)}: not a blosc frame: {e}")
stored = sum(p.stat().st_size for p in chunks)
raw_bytes = sum(g[k].nbytes for k in g.array_keys())
check(stored < raw_bytes * 0.9, f"store {stored} bytes against {raw_bytes} raw")
file_bytes = nc_path.stat().st_size
check(stored <= 1.05 * file_bytes, f"store {stored} bytes against the file's {file_bytes}")

# GDAL's Zarr driver reads the store's bands as the file has them (through
# gdal_translate: Debian 12's Python binding of GDAL reads no Zarr array
# right, whoever wrote it).
gdal.UseExceptions()
with netCDF4.Dataset(nc_path) as f:
    f.set_auto_maskandscale(False)
    for name in ("band_865", "quality_flag", "latitude"):
        tif = work / f"gdal_{name}.tif"
        r = subprocess.run(["gdal_translate", "-q", f'ZARR:"{store}":/{name}', str(tif)],
                           capture_output=True, text=True)
        check(r.returncode == 0 and r.stderr == "", f"gdal_translate {name}: {r.stderr!r}")
        if r.returncode == 0:
            check(np.array_equal(gdal.Open(str(tif)).ReadAsArray(), f[name][:]),
                  f"GDAL's Zarr driver: {name}")
meta = json.loads((store / ".zmetadata").read_text())
check(meta["zarr_consolidated_format"] == 1 and "band_412/.zarray" in meta["metadata"],
      ".zmetadata consolidated")


def l1b(*args, **kw):
    return subprocess.run([exe, "l1b", "-q", *args], cwd=work, capture_output=True, text=True, **kw)


def temporaries():
    return sorted(p.name for d in (work, work / "pass", work / "out", work / "odd #%+ dir")
                  if d.is_dir()
                  for p in d.iterdir() if ".tmp-" in p.name)


# Replacing: a store only with --force; never a file or a folder that is
# not a store; never to standard output.
before = nc_path.read_bytes()
(work / "out" / store.name).mkdir(parents=True)
(work / "out" / store.name / "keep").write_text("mine")
cases = [
    (["--format", "zarr", rel], 1, "exists; use --force to replace it"),
    (["--format", "zarr", rel, "-o", "p.nc", "--force"], 1, "p.nc exists and is not a store this tool wrote (not a folder)"),
    (["--format", "zarr", rel, "-o", "out", "--force"], 1, "is not a store this tool wrote (no .osmi-l1b)"),
    (["--format", "zarr", rel, "-o", "-"], 2, "cannot go to standard output"),
    (["--format", "ZARR", rel, "--force"], 0, ""),
    (["--format", "zarr", rel, "-o", str(store.relative_to(work)), "--force"], 0, ""),
]
for args, rc, text in cases:
    r = l1b(*args)
    check(r.returncode == rc and text in r.stderr, f"l1b {args}: {r.returncode} {r.stderr!r}")
check(nc_path.read_bytes() == before, "p.nc untouched")
# A path netCDF's URLs would take apart.
(work / "odd #%+ dir").mkdir()
r = l1b("--format", "zarr", rel, "-o", "odd #%+ dir/a b#1.zarr")
check(r.returncode == 0, f"an odd path: {r.stderr!r}")
with xr.open_zarr(work / "odd #%+ dir" / "a b#1.zarr") as z, xr.open_dataset(nc_path) as n:
    check(z["band_865"].values.tobytes() == n["band_865"].values.tobytes(), "an odd path's values")
check((work / "out" / store.name / "keep").read_text() == "mine", "a folder not a store untouched")
check(sorted(p.name for p in store.iterdir())[:2] == [".osmi-l1b", ".zattrs"],
      "the replaced store is a store of the tool's")

# A write that fails part of the way (the file-size limit) and one ended by
# SIGTERM leave no temporary and no store.
def limit():
    resource.setrlimit(resource.RLIMIT_FSIZE, (20_000, 20_000))


r = l1b("--format", "zarr", rel, "-o", "limited.zarr", preexec_fn=limit)
check(r.returncode == 1 and not (work / "limited.zarr").exists(), f"size limit: {r.returncode} {r.stderr!r}")
check(temporaries() == [], f"temporaries after a failure: {temporaries()}")

run("simulate", "--out", "long", "--granules", "1", "--lines", "3000")
long_l1a = next((work / "long").glob("*L1A*.nc"))
p = subprocess.Popen([exe, "l1b", "-q", "--format", "zarr", "--threads", "1", str(long_l1a)], cwd=work,
                     stderr=subprocess.DEVNULL)
deadline = time.monotonic() + 60
seen = False
while time.monotonic() < deadline and p.poll() is None:
    tmp = [d for d in (work / "long").iterdir() if ".tmp-" in d.name and d.is_dir()]
    if tmp and any(tmp[0].rglob("0.0")):
        seen = True
        break
    time.sleep(0.005)
p.send_signal(signal.SIGTERM)
p.wait()
check(seen, "a temporary store seen while the granule was written")
left = [d.name for d in (work / "long").iterdir() if ".tmp-" in d.name or d.suffix == ".zarr"]
check(seen and left == [], f"after SIGTERM: {left}")
finish()
