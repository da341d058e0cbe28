# SPDX-License-Identifier: MIT
"""Level-1B granules for the reader's tests, written with netCDF4-python."""

from __future__ import annotations

from pathlib import Path

import numpy as np

BANDS = 8


def write_l1b(path: Path, lines: int = 24, pixels: int = 32, seed: int = 3) -> Path:
    """A small granule in the Level-1B layout: a swath over 40-44 N,
    8-14 E with its last pixel column off the Earth (fill values)."""
    import netCDF4

    rng = np.random.default_rng(seed)
    lat = np.linspace(44.0, 40.0, lines)[:, None] + np.linspace(-0.2, 0.2, pixels)[None, :]
    lon = np.linspace(8.0, 14.0, pixels)[None, :] + np.linspace(0, 0.5, lines)[:, None]
    off = np.zeros((lines, pixels), bool)
    off[:, -1] = True
    with netCDF4.Dataset(path, "w") as nc:
        nc.Conventions = "CF-1.10"
        nc.title = "OSMI Level-1B granule"
        nc.time_coverage_start = "2026-06-21T10:00:00Z"
        nc.time_coverage_end = "2026-06-21T10:00:23Z"
        nc.createDimension("line", lines)
        nc.createDimension("pixel", pixels)
        t = nc.createVariable("time", "f8", ("line",))
        t.units = "seconds since 2026-06-21 00:00:00"
        t.standard_name = "time"
        t[:] = 36000.0 + np.arange(lines)

        def var(name, dtype, values, fill=None, **attrs):
            v = nc.createVariable(name, dtype, ("line", "pixel"), fill_value=fill,
                                  zlib=True, shuffle=True)
            v.setncatts(attrs)
            v[:] = np.ma.masked_array(values, off) if fill is not None else values
            return v

        var("latitude", "f4", lat, np.float32(np.nan), units="degrees_north",
            standard_name="latitude", long_name="latitude")
        var("longitude", "f4", lon, np.float32(np.nan), units="degrees_east",
            standard_name="longitude", long_name="longitude")
        coords = "time latitude longitude"
        for b in range(BANDS):
            var(f"band_{b + 1}", "f4", rng.uniform(0, 100, (lines, pixels)).astype("f4"),
                np.float32(np.nan), units="mW cm-2 um-1 sr-1", coordinates=coords,
                long_name=f"calibrated band {b + 1}", wavelength=412.0 + 50 * b,
                wavelength_units="nm")
        var("solar_zenith_angle", "f4", rng.uniform(20, 60, (lines, pixels)), np.float32(np.nan),
            units="degree", standard_name="solar_zenith_angle", coordinates=coords)
        q = var("quality_flag", "u1", off.astype("u1"), coordinates=coords,
                long_name="pixel quality")
        q.flag_values = np.array([0, 1], "u1")
        q.flag_meanings = "good off_earth"
    return path
