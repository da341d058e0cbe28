# SPDX-License-Identifier: MIT
"""Satpy file handler for OSMI Level-1B granules (CF netCDF4 files and Zarr
stores written by ``osmi-l1 l1b`` and :func:`osmil1.l1b.process`).

Every per-pixel variable of the granule (dimensions ``line`` and ``pixel``)
is a dataset of the same name: the bands ``band_412`` to ``band_865`` (with
their nominal response as wavelength), the height, the solar and sensor
angles and the quality flag. Latitude and longitude are the swath's
coordinates, so every dataset comes with a ``SwathDefinition`` and can be
resampled. A pixel without a ground point (its line of sight misses the
Earth, or meets it behind the spacecraft: the quality flag says so) is NaN
in every dataset but the flag.

A band is calibrated as ``radiance``, the file's values in its units, or as
``reflectance``, the top-of-atmosphere reflectance in percent,
100 pi L d^2 / (E0 cos(solar zenith)): L the radiance in W m-2 sr-1 um-1, d
the Earth-Sun distance in astronomical units at noon UTC of the day of the
granule's first line (the library's sunpos), E0 the solar irradiance at
1 AU, W m-2 um-1, averaged over the band's nominal response (the ASTM E490
spectrum that pyspectral ships, e490_00a.dat). Where the Sun is at or below
the horizon the reflectance is NaN.
"""

from __future__ import annotations

import datetime as dt
import os
from typing import Any, Dict, Iterator, Optional, Tuple

import numpy as np
import xarray as xr
from satpy.readers.file_handlers import BaseFileHandler

try:
    # Satpy 0.42 and later: the lines a chunk holds, from dask's
    # array.chunk-size (4096 lines of doubles by default).
    from satpy.utils import get_legacy_chunk_size
except ImportError:  # older Satpy (Debian 12's 0.39) names it CHUNK_SIZE
    from satpy import CHUNK_SIZE
else:
    CHUNK_SIZE = get_legacy_chunk_size()

#: Dimensions of a per-pixel variable in the file, and what Satpy calls them.
SWATH_DIMS = ("line", "pixel")
SATPY_DIMS = ("y", "x")
COORDINATES = ("longitude", "latitude")
#: The calibrations of a band.
CALIBRATIONS = ("radiance", "reflectance")
#: Flags of a pixel with no ground point.
NO_GROUND_FLAGS = ("no_ground_point", "meeting_point_behind")
#: One astronomical unit, metres.
AU = 149_597_870_700.0
#: The radiance units the reflectance takes, with their factor to
#: W m-2 sr-1 um-1.
RADIANCE_UNITS = {
    "mW cm-2 um-1 sr-1": 10.0, "mW cm-2 sr-1 um-1": 10.0,
    "W m-2 um-1 sr-1": 1.0, "W m-2 sr-1 um-1": 1.0,
    "mW m-2 nm-1 sr-1": 1.0, "mW m-2 sr-1 nm-1": 1.0,
    "uW cm-2 nm-1 sr-1": 10.0, "uW cm-2 sr-1 nm-1": 10.0,
}


def solar_spectrum_file() -> str:
    """The ASTM E490 solar spectrum file that pyspectral ships."""
    try:
        from pyspectral.solar import TOTAL_IRRADIANCE_SPECTRUM_2000ASTM as path
    except ImportError as e:
        raise RuntimeError("the reflectance needs the solar spectrum of pyspectral "
                           "(Debian's python3-pyspectral), which is not installed") from e
    return str(path)


def band_solar_irradiance(first_um: float, last_um: float) -> float:
    """The solar irradiance at 1 AU, W m-2 um-1, averaged over a rectangular
    response from first_um to last_um (micrometres): the spectrum sampled
    every 0.1 nm by linear interpolation and integrated by trapezoids."""
    wavelength, irradiance = np.loadtxt(solar_spectrum_file(), comments="#", unpack=True)
    grid = np.linspace(first_um, last_um, int(round((last_um - first_um) / 1e-4)) + 1)
    e = np.interp(grid, wavelength, irradiance)
    return float(np.sum((e[1:] + e[:-1]) * 0.5 * np.diff(grid)) / (last_um - first_um))


def earth_sun_distance(day: np.datetime64) -> float:
    """The Earth-Sun distance in astronomical units at noon UTC of day."""
    from osmil1.astro import sunpos

    noon = np.datetime64(day, "D") + np.timedelta64(12, "h")
    return float(np.linalg.norm(sunpos(noon.astype("datetime64[ms]")))) / AU


def _parse_time(text: str) -> dt.datetime:
    """An ISO 8601 UTC time of the file's attributes as a naive datetime."""
    text = text.strip()
    if text.endswith("Z"):
        text = text[:-1]
    t = dt.datetime.fromisoformat(text)
    if t.tzinfo is not None:
        t = t.astimezone(dt.timezone.utc).replace(tzinfo=None)
    return t


class OSMIL1BFileHandler(BaseFileHandler):
    """One Level-1B granule."""

    def __init__(self, filename, filename_info, filetype_info):
        super().__init__(filename, filename_info, filetype_info)
        # A Zarr store (osmi-l1 l1b --format zarr) is a folder.
        engine = "zarr" if os.path.isdir(filename) else None
        self.nc = xr.open_dataset(filename, decode_cf=True, mask_and_scale=True, engine=engine,
                                  chunks={SWATH_DIMS[0]: CHUNK_SIZE})
        missing = [name for name in COORDINATES if name not in self.nc.variables]
        if missing:
            raise ValueError(f"{filename}: not an OSMI Level-1B granule "
                             f"(no variable {missing[0]!r})")

    # --- times ------------------------------------------------------------

    def _time(self, attribute: str, pick) -> dt.datetime:
        """A time of the file's global attributes, or else the first or
        last of its scan-line times."""
        if attribute in self.nc.attrs:
            return _parse_time(str(self.nc.attrs[attribute]))
        return pick(self.nc["time"].values).astype("datetime64[us]").item()

    @property
    def start_time(self) -> dt.datetime:
        return self._time("time_coverage_start", np.min)

    @property
    def end_time(self) -> dt.datetime:
        return self._time("time_coverage_end", np.max)

    # --- datasets -----------------------------------------------------------

    @property
    def sensor_names(self) -> set:
        return {"osmi"}

    @property
    def platform_name(self) -> str:
        """The granule's platform attribute; a granule written before it had
        one is the instrument's spacecraft."""
        if "platform" in self.nc.attrs:
            return str(self.nc.attrs["platform"])
        return str(self.nc.attrs.get("instrument", "OSMI")) + " spacecraft"

    def _no_ground(self) -> xr.DataArray:
        """True where a pixel has no ground point, from its quality flag."""
        if getattr(self, "_no_ground_mask", None) is None:
            flag = self.nc["quality_flag"]
            meanings = str(flag.attrs["flag_meanings"]).split()
            masks = np.ravel(flag.attrs["flag_masks"])
            bits = 0
            for name in NO_GROUND_FLAGS:
                bits |= int(masks[meanings.index(name)])
            raw = flag.fillna(0).astype(np.uint8)
            self._no_ground_mask = (raw & bits) != 0
        return self._no_ground_mask

    def _swath_variables(self) -> Iterator[Tuple[str, xr.DataArray]]:
        for name, var in self.nc.variables.items():
            if var.dims == SWATH_DIMS and name not in COORDINATES:
                yield name, var

    def available_datasets(self, configured_datasets=None):
        """The configured datasets this file has, then every other per-pixel
        variable of the file under its own name."""
        known = set()
        for is_avail, ds_info in (configured_datasets or []):
            name = ds_info["name"]
            known.add(name)
            file_types = ds_info.get("file_type")
            if isinstance(file_types, str):
                file_types = [file_types]
            if is_avail is not None or self.filetype_info["file_type"] not in (file_types or []):
                yield is_avail, ds_info
                continue
            yield ds_info.get("file_key", name) in self.nc.variables, ds_info
        for name, var in self._swath_variables():
            if name in known:
                continue
            info: Dict[str, Any] = {"name": name, "file_type": self.filetype_info["file_type"],
                                    "coordinates": list(COORDINATES)}
            for key in ("units", "standard_name", "long_name"):
                if key in var.attrs:
                    info[key] = var.attrs[key]
            wavelength = self._wavelength(var)
            if wavelength is not None:
                info["wavelength"] = wavelength
            yield True, info

    @staticmethod
    def _wavelength(var: xr.DataArray) -> Optional[Tuple[float, float, float]]:
        """(first, centre, last) in micrometres of a band variable's nominal
        response, a rectangle about its centre wavelength 20 nm wide (40 nm
        from 700 nm on), as the reader's YAML gives the bands."""
        if "central_wavelength_nm" not in var.attrs:
            return None
        centre = float(np.asarray(var.attrs["central_wavelength_nm"]).ravel()[0])
        half = 20.0 if centre >= 700.0 else 10.0
        return ((centre - half) / 1000.0, centre / 1000.0, (centre + half) / 1000.0)

    def get_dataset(self, dataset_id, ds_info):
        name = ds_info.get("file_key", ds_info["name"])
        var = self.nc[name]
        # Satpy makes the swath from the coordinate datasets; the file's own
        # coordinate variables stay out of the array.
        var = var.reset_coords(drop=True)
        attrs = dict(var.attrs)
        calibration = dataset_id.get("calibration") if "calibration" in dataset_id.keys() else None
        if calibration is not None and calibration not in CALIBRATIONS:
            raise ValueError(f"{name}: no calibration {calibration!r}: a band is calibrated as "
                             + " or ".join(repr(c) for c in CALIBRATIONS))
        if name != "quality_flag":
            var = var.where(~self._no_ground())
        if calibration == "reflectance":
            var = self._reflectance(name, var, ds_info["wavelength"])
            attrs.update({"units": "%", "standard_name": "toa_bidirectional_reflectance"})
        var = var.rename(dict(zip(SWATH_DIMS, SATPY_DIMS)))
        attrs.pop("coordinates", None)
        attrs.update({"sensor": "osmi", "platform_name": self.platform_name,
                      "start_time": self.start_time, "end_time": self.end_time})
        if calibration is not None:
            attrs["calibration"] = calibration
        for key, value in ds_info.items():
            if key not in ("file_key", "file_type", "coordinates", "units", "standard_name"):
                attrs.setdefault(key, value)
        for key in ("units", "standard_name"):
            if key not in attrs and key in ds_info:
                attrs[key] = ds_info[key]
        var.attrs = attrs
        return var

    def _reflectance(self, name: str, radiance: xr.DataArray, wavelength) -> xr.DataArray:
        """The top-of-atmosphere reflectance (percent) of a band's radiance."""
        units = str(radiance.attrs.get("units", ""))
        if units not in RADIANCE_UNITS:
            raise ValueError(f"{name}: no reflectance from radiances in {units!r}: the "
                             "reader converts " + ", ".join(repr(u) for u in RADIANCE_UNITS))
        e0 = band_solar_irradiance(float(wavelength[0]), float(wavelength[2]))
        d = earth_sun_distance(np.datetime64(self.start_time, "D"))
        sza = self.nc["solar_zenith_angle"].reset_coords(drop=True)
        mu = np.cos(np.radians(sza.astype(np.float64)))
        factor = RADIANCE_UNITS[units] * np.pi * d * d / e0 * 100.0
        out = (radiance.astype(np.float64) * factor / mu).where(mu > 0)
        return out.astype(np.float32)
