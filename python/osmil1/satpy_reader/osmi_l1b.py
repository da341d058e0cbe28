# SPDX-License-Identifier: MIT
"""Satpy file handler for OSMI Level-1B granules (CF netCDF4 files written by
``osmi-l1 l1b`` and :func:`osmil1.l1b.process`, or the Zarr stores of
``--format zarr``).

Every per-pixel variable of the file (dimensions ``line`` and ``pixel``) is a
dataset of the same name: the calibrated bands ``band_412`` to ``band_865``
(with their centre wavelength), the height, the solar and sensor angles and
the quality flag. Latitude and longitude are the swath's
coordinates, so every dataset comes with a ``SwathDefinition`` and can be
resampled. Values a pixel does not have (its line of sight misses the Earth)
are NaN after loading.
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
        """(min, centre, max) in micrometres of a band variable, from its
        centre wavelength; the file gives no band width, so all three are
        the centre."""
        if "central_wavelength_nm" not in var.attrs:
            return None
        centre = float(np.asarray(var.attrs["central_wavelength_nm"]).ravel()[0]) / 1000.0
        return (centre, centre, centre)

    def get_dataset(self, dataset_id, ds_info):
        name = ds_info.get("file_key", ds_info["name"])
        var = self.nc[name]
        # Satpy makes the swath from the coordinate datasets; the file's own
        # coordinate variables stay out of the array.
        var = var.reset_coords(drop=True)
        var = var.rename(dict(zip(SWATH_DIMS, SATPY_DIMS)))
        attrs = dict(var.attrs)
        attrs.pop("coordinates", None)
        attrs.update({"sensor": "osmi", "start_time": self.start_time,
                      "end_time": self.end_time})
        for key, value in ds_info.items():
            if key not in ("file_key", "file_type", "coordinates"):
                attrs.setdefault(key, value)
        var.attrs = attrs
        return var
