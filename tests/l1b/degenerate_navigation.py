# SPDX-License-Identifier: MIT
"""Degenerate navigation in a good granule: each variant copies a simulated
Level-1A granule with netCDF4-python, breaks one line's orbit or attitude or
one pixel's view angles, and runs `osmi-l1 l1b --json` on it. The broken
line (or pixel) is flagged invalid_navigation and is fill in every
geolocated variable, the summary counts it, the other lines keep their
values, and no pixel without that flag holds a NaN or a value outside its
variable's valid_range.

usage: degenerate_navigation.py OSMI_L1 WORK_DIR
"""
import json
import math
import shutil

import netCDF4
import numpy as np

from product_script import check, finish, run, work

INVALID = 16
GEO = ("latitude", "longitude", "height", "solar_zenith_angle", "solar_azimuth_angle",
       "sensor_zenith_angle", "sensor_azimuth_angle")
run("simulate", "--out", "pass", "--granules", "1", "--lines", "12")
good = next((work / "pass").glob("*L1A*.nc"))
shutil.copy(work / "pass" / "sample_table.hdf", work / "sample_table.hdf")


def copy_with(name, edit):
    """The good granule copied to NAME_L1A.nc, its arrays passed to edit()."""
    out = work / f"{name}_L1A.nc"
    with netCDF4.Dataset(good) as src, netCDF4.Dataset(out, "w") as dst:
        dst.setncatts({k: src.getncattr(k) for k in src.ncattrs()})
        for d in src.dimensions.values():
            dst.createDimension(d.name, len(d))
        arrays = {}
        for v in src.variables.values():
            v.set_auto_maskandscale(False)
            arrays[v.name] = np.array(v[:])
        edit(arrays)
        for v in src.variables.values():
            w = dst.createVariable(v.name, v.dtype, v.dimensions)
            w.setncatts({k: v.getncattr(k) for k in v.ncattrs()})
            w.set_auto_maskandscale(False)
            w[:] = arrays[v.name]
    return out


def at(variable, line, values):
    def edit(a):
        a[variable][line, :len(values)] = values
    return edit


LINE = 5
big, tiny = 1e308, 5e-324
with netCDF4.Dataset(good) as g:
    orbit = np.array(g["orbit"][:])
pos, vel = orbit[LINE, :3], orbit[LINE, 3:]
# Each variant: (name, edit, what is invalid: "line" or a pixel number).
variants = [
    ("pos_nan", at("orbit", LINE, [math.nan]), "line"),
    ("pos_inf", at("orbit", LINE, [math.inf]), "line"),
    ("pos_minus_inf", at("orbit", LINE, [0.0, -math.inf]), "line"),
    ("pos_1e308", at("orbit", LINE, [big, big, big]), "line"),
    ("pos_subnormal", at("orbit", LINE, [tiny, tiny, tiny]), "line"),
    ("pos_zero", at("orbit", LINE, [0.0, 0.0, 0.0]), "line"),
    ("pos_inside", at("orbit", LINE, list(pos * (6.0e6 / np.linalg.norm(pos)))), "line"),
    ("vel_zero", at("orbit", LINE, list(pos) + [0.0, 0.0, 0.0]), "line"),
    ("vel_nan", at("orbit", LINE, list(pos) + [math.nan, 0.0, 0.0]), "line"),
    ("vel_1e308", at("orbit", LINE, list(pos) + [big, big, big]), "line"),
    ("vel_along_pos", at("orbit", LINE, list(pos) + list(pos)), "line"),
    ("att_nan", at("attitude", LINE, [math.nan]), "line"),
    ("att_inf", at("attitude", LINE, [0.0, math.inf]), "line"),
]


def view_at(pixel, values):
    def edit(a):
        a["view_angles"][pixel, :len(values)] = values
    return edit


variants += [("view_nan", view_at(17, [math.nan]), 17),
             ("view_inf", view_at(17, [0.0, -math.inf]), 17)]

# The good granule itself: nothing invalid; its values are the reference.
r = run("l1b", str(good.relative_to(work)), "-o", "good_L1B.nc", "--json")
check(json.loads(r.stdout)["granules"][0]["invalid_navigation"] == 0, "good granule: none invalid")
with netCDF4.Dataset(work / "good_L1B.nc") as ds:
    ds.set_auto_maskandscale(False)
    reference = {v: np.array(ds[v][:]) for v in GEO}

for name, edit, bad in variants:
    l1a = copy_with(name, edit)
    r = run("l1b", l1a.name, "--table", "sample_table.hdf", "--json")
    summary = json.loads(r.stdout)["granules"][0]
    with netCDF4.Dataset(work / f"{name}_L1B.nc") as ds:
        ds.set_auto_maskandscale(False)
        flag = np.array(ds["quality_flag"][:])
        lines, pixels = flag.shape
        mask = np.zeros(flag.shape, bool)
        if bad == "line":
            mask[LINE, :] = True
        else:
            mask[:, bad] = True
        invalid = (flag & INVALID) != 0
        check(np.array_equal(invalid, mask), f"{name}: invalid_navigation exactly where broken")
        check(summary["invalid_navigation"] == int(mask.sum()),
              f"{name}: summary counts {summary['invalid_navigation']}, want {int(mask.sum())}")
        check(np.all(flag[mask] & 3 == 0), f"{name}: no other navigation bit on broken pixels")
        for v in GEO:
            x = np.array(ds[v][:])
            fill = ds[v].getncattr("_FillValue")
            check(np.all(x[mask] == fill), f"{name}: {v} is fill where broken")
            good_px = (flag & (INVALID | 1 | 2)) == 0
            check(np.all(np.isfinite(x[good_px])), f"{name}: {v} finite where unflagged")
            if "valid_range" in ds[v].ncattrs():
                lo, hi = ds[v].getncattr("valid_range")
                check(np.all((x[good_px] >= lo) & (x[good_px] <= hi)),
                      f"{name}: {v} inside valid_range where unflagged")
            keep = ~mask
            check(np.array_equal(x[keep].view(np.uint32), reference[v][keep].view(np.uint32)),
                  f"{name}: {v} unchanged on the lines not broken")

finish()
