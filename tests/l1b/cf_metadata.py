# SPDX-License-Identifier: MIT
"""The Level-1B product's CF metadata as the ecosystem's tools read it: GDAL
and pyproj find the library's ellipsoid (a = 6378136.3 m, e^2 =
0.00669438499958795, as include/osmil1.h states it) through the grid-mapping
variable every per-pixel variable names, and gdalwarp -geoloc labels its
output with it given the file's crs_wkt; `time` is seconds since the start
day, decoded by xarray and ncdump -t; every variable carries the attributes
a CF checker reads, of the variable's own type; the swath's dimensions have
index coordinates with their axes, so gdalinfo and gdalwarp open every
variable without a warning; band units that UDUNITS-2 cannot read are
refused.

usage: cf_metadata.py OSMI_L1 WORK_DIR
"""
import subprocess

import netCDF4
import numpy as np
import xarray as xr
from osgeo import gdal
from pyproj import CRS

from product_script import check, exe, finish, run, work

A, E2 = 6378136.3, 0.00669438499958795
gdal.UseExceptions()

run("simulate", "--out", "pass", "--granules", "1", "--lines", "20")
l1a = next((work / "pass").glob("*L1A*.nc"))
run("l1b", str(l1a.relative_to(work)), "-o", "p.nc")
product = work / "p.nc"


def ellipsoid_of(what, a, inv_f):
    check(a == A, f"{what}: semi-major axis {a}")
    # e^2 = f (2 - f) from the inverse flattening the file records.
    f = 1.0 / inv_f
    check(abs(f * (2.0 - f) - E2) < 1e-15, f"{what}: e^2 {f * (2.0 - f)}")


with netCDF4.Dataset(product) as ds:
    crs_var = ds["crs"]
    per_pixel = [v for v in ds.variables.values() if v.dimensions == ("line", "pixel")]
    check(len(per_pixel) == 16, f"16 per-pixel variables, found {len(per_pixel)}")
    for v in per_pixel:
        check(v.getncattr("grid_mapping") == "crs", f"{v.name}: grid_mapping")
    check(crs_var.grid_mapping_name == "latitude_longitude", "crs: grid_mapping_name")
    ellipsoid_of("crs attributes", crs_var.semi_major_axis, crs_var.inverse_flattening)
    for name, crs in (("pyproj from the CF attributes", CRS.from_cf(crs_var.__dict__)),
                      ("pyproj from crs_wkt", CRS.from_wkt(crs_var.crs_wkt))):
        check(crs.is_geographic, f"{name}: geographic")
        ellipsoid_of(name, crs.ellipsoid.semi_major_metre, crs.ellipsoid.inverse_flattening)

    # The attributes a CF checker reads, each of the variable's type.
    for v in ds.variables.values():
        attrs = v.__dict__
        check("long_name" in attrs, f"{v.name}: long_name")
        if v.name == "crs":
            continue
        check(attrs.get("units", "") != "", f"{v.name}: units")
        if v.dimensions == (v.name,) and v.name in ("line", "pixel"):
            # An index has no standard name; its axis says what it is.
            check(attrs.get("axis") == {"line": "Y", "pixel": "X"}[v.name], f"{v.name}: axis")
            check(np.array_equal(v[:], np.arange(len(ds.dimensions[v.name]))),
                  f"{v.name}: the index 0, 1, ...")
            continue
        check(attrs.get("standard_name", "") != "", f"{v.name}: standard_name")
        for a in ("_FillValue", "valid_range", "flag_masks", "flag_values"):
            if a in attrs:
                check(np.asarray(attrs[a]).dtype == v.dtype, f"{v.name}: {a} of the variable's type")
        if "flag_masks" in attrs:
            masks = np.asarray(attrs["flag_masks"])
            check(len(attrs["flag_meanings"].split()) == len(masks), f"{v.name}: one meaning a flag")
            check(np.array_equal(masks, np.asarray(attrs["flag_values"])), f"{v.name}: flag values")
        for name in attrs.get("coordinates", "").split():
            check(name in ds.variables, f"{v.name}: coordinate {name} exists")

    # Seconds since the start day: the Level-1A milliseconds over 1000.
    with netCDF4.Dataset(l1a) as g:
        msec = np.array(g["scan_msec"][:])
    t = ds["time"]
    check(t.units == "seconds since 2026-06-21 00:00:00" and t.dtype == np.float64, f"time {t.units}")
    check(np.array_equal(np.array(t[:]).view(np.uint64), (msec / 1000.0).view(np.uint64)),
          "time values are the milliseconds over 1000")

# GDAL: every per-pixel variable opens without a word on standard error
# (the swath's dimensions are no longitude or latitude, and its index
# coordinates say which axis each is).
with netCDF4.Dataset(product) as f:
    per_pixel_names = [n for n, v in f.variables.items() if v.dimensions == ("line", "pixel")]
for name in per_pixel_names:
    r = subprocess.run(["gdalinfo", f'NETCDF:"{product}":{name}'], capture_output=True, text=True)
    check(r.returncode == 0 and r.stderr == "", f"gdalinfo {name}: {r.stderr!r}")

# GDAL: the ellipsoid of every per-pixel variable.
for name in ("band_865", "latitude", "solar_zenith_angle", "quality_flag"):
    srs = gdal.Open(f'NETCDF:"{product}":{name}').GetSpatialRef()
    check(srs is not None, f"GDAL: {name} has a spatial reference")
    if srs is not None:
        ellipsoid_of(f"GDAL {name}", srs.GetSemiMajor(), srs.GetInvFlattening())

# gdalwarp -geoloc onto the file's own crs_wkt: the output is labelled with
# the library's ellipsoid (GDAL's geolocation arrays say WGS 84 whatever the
# file says; the two geodetic systems are taken as one, so the grid is
# where it is without -t_srs).
with netCDF4.Dataset(product) as f:
    wkt = f["crs"].crs_wkt
grids = {}
for label, extra in (("crs_wkt", ["-t_srs", wkt]), ("default", [])):
    out = work / f"warped_{label}.tif"
    r = subprocess.run(["gdalwarp", "-q", "-geoloc", *extra, "-tr", "0.05", "0.05",
                        f'NETCDF:"{product}":band_865', str(out)], capture_output=True, text=True)
    check(r.returncode == 0 and r.stderr == "", f"gdalwarp -geoloc ({label}): {r.stderr!r}")
    if r.returncode == 0:
        w = gdal.Open(str(out))
        grids[label] = w.GetGeoTransform()
        # GDAL 3.10 (Debian 13) takes the geolocation arrays' system from
        # their grid mapping, so its output is the library's ellipsoid with
        # no -t_srs too; GDAL 3.6 (Debian 12) says WGS 84 without it.
        if label == "crs_wkt" or int(gdal.VersionInfo()) >= 3100000:
            ellipsoid_of(f"gdalwarp -geoloc ({label})", w.GetSpatialRef().GetSemiMajor(),
                         w.GetSpatialRef().GetInvFlattening())
        w = None
check(len(set(grids.values())) == 1, f"the warped grids: {grids}")

ds = xr.open_dataset(product)
check(str(ds.time.values[0]).startswith("2026-06-21T10:00:00.000"), f"xarray: {ds.time.values[0]}")
check(str(ds.time.values[1]).startswith("2026-06-21T10:00:00.100"), f"xarray: {ds.time.values[1]}")
dump = subprocess.run(["ncdump", "-t", "-v", "time", str(product)], capture_output=True, text=True)
check('"2026-06-21 10:00' in dump.stdout, "ncdump -t decodes time")

# Band units: readable ones recorded, others refused before any work.
run("l1b", str(l1a.relative_to(work)), "-o", "w.nc", "--units", "W m-2 sr-1 um-1")
with netCDF4.Dataset(work / "w.nc") as ds:
    check(ds["band_412"].units == "W m-2 sr-1 um-1", "given units recorded")
for units in ("", "  ", "xyz!", "mW cm-2 um-1 sr-1 ^"):
    r = subprocess.run([exe, "l1b", str(l1a.relative_to(work)), "-o", "bad.nc", "--units", units],
                       cwd=work, capture_output=True, text=True)
    check(r.returncode == 2 and "--units" in r.stderr and not (work / "bad.nc").exists(),
          f"--units {units!r}: exit {r.returncode}, {r.stderr!r}")

# The discovery attributes (ACDD-1.3) against the file's own data: the
# extent is that of the pixels with a ground point, the time coverage that of
# the scan lines.
with netCDF4.Dataset(product) as ds:
    lat, lon = (np.ma.filled(ds[k][:].astype(np.float64), np.nan) for k in ("latitude", "longitude"))
    t = ds["time"]
    first, last = netCDF4.num2date(t[[0, -1]], t.units, only_use_cftime_datetimes=False,
                                   only_use_python_datetimes=True)
    a = {k: ds.getncattr(k) for k in ds.ncattrs()}
check(np.isfinite(lat).sum() > 0, "no ground point to bound")
for k, want in (("geospatial_lat_min", np.nanmin(lat)), ("geospatial_lat_max", np.nanmax(lat)),
                ("geospatial_lon_min", np.nanmin(lon)), ("geospatial_lon_max", np.nanmax(lon))):
    got = a.get(k)
    check(isinstance(got, np.floating) and got.dtype == np.float32 and float(got) == want,
          f"{k}: {got!r}, the pixels give {want!r}")
check(a.get("geospatial_lat_units") == "degrees_north" and a.get("geospatial_lon_units") == "degrees_east",
      "geospatial units")
for k, when in (("time_coverage_start", first), ("time_coverage_end", last)):
    check(a.get(k) == when.strftime("%Y-%m-%dT%H:%M:%S.") + f"{when.microsecond // 1000:03d}Z",
          f"{k}: {a.get(k)!r}, the lines give {when}")
expected = {"id": l1a.stem.replace("L1A", "L1B"), "platform": "OSMI spacecraft",
            "processing_level": "L1B", "product_version": a.get("osmil1_version"),
            "creator_name": "osmi-l1", "license": "MIT"}
for k, want in expected.items():
    check(a.get(k) == want, f"{k}: {a.get(k)!r}, not {want!r}")
check("Level-1B" in a.get("keywords", ""), f"keywords: {a.get('keywords')!r}")

finish()
