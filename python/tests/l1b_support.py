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
    t = 0.3 * seed + 0.01 * np.arange(lines)
    msec = start_msec + 1000 * np.arange(lines)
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
