# SPDX-License-Identifier: MIT
"""Level-1B granules for the reader's tests, written with netCDF4-python."""

from __future__ import annotations

from pathlib import Path

import numpy as np

FILL = np.float32(9.96921e36)
WAVELENGTHS = (412, 443, 490, 510, 555, 670, 765, 865)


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
        t.units = "milliseconds since 2026-06-21 00:00:00"
        t.standard_name = "time"
        t[:] = 36_000_000.0 + 1000.0 * np.arange(lines)

        def var(name, dtype, values, fill=None, **attrs):
            v = nc.createVariable(name, dtype, ("line", "pixel"), fill_value=fill,
                                  zlib=True, shuffle=True)
            v.setncatts(attrs)
            v[:] = np.ma.masked_array(values, off) if fill is not None else values
            return v

        var("latitude", "f4", lat, FILL, units="degrees_north",
            standard_name="latitude", long_name="latitude")
        var("longitude", "f4", lon, FILL, units="degrees_east",
            standard_name="longitude", long_name="longitude")
        coords = "time latitude longitude"
        for b, nm in enumerate(WAVELENGTHS):
            var(f"band_{nm}", "f4", rng.uniform(0, 100, (lines, pixels)).astype("f4"),
                units="mW cm-2 um-1 sr-1", coordinates=coords, band_index=np.int32(b),
                long_name=f"calibrated band {b}", central_wavelength_nm=np.int32(nm),
                standard_name="toa_outgoing_radiance_per_unit_wavelength")
        var("solar_zenith_angle", "f4", rng.uniform(20, 60, (lines, pixels)), FILL,
            units="degree", standard_name="solar_zenith_angle", coordinates=coords)
        q = var("quality_flag", "u1", off.astype("u1"), coordinates=coords,
                long_name="pixel quality")
        q.flag_masks = q.flag_values = np.array([1, 2, 4, 8], "u1")
        q.flag_meanings = ("no_ground_point meeting_point_behind counts_clipped_at_0 "
                           "counts_clipped_at_1023")
    return path
