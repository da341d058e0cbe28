# SPDX-License-Identifier: MIT
"""The Satpy reader osmi_l1b: found through the package's entry point, every
band loaded on its swath, resampled as pyresample resamples the file's own
arrays, and saved."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import dask
import netCDF4
import numpy as np
import pytest
import xarray as xr

pytest.importorskip("satpy")
from pyresample import geometry, kd_tree  # noqa: E402
from satpy import Scene  # noqa: E402

from support import assert_bits  # noqa: E402

pytest.importorskip("osmil1._l1b")
import osmil1.l1b  # noqa: E402

LINES = 200
RADIUS = 3_000.0


@pytest.fixture(autouse=True)
def _dask_in_the_calling_thread():
    """Every computation of these tests runs in the test's own thread: once in
    a run of the whole suite, a threaded computation of the resample and save
    stopped with every thread waiting on a Python lock."""
    with dask.config.set(scheduler="synchronous"):
        yield


@pytest.fixture(scope="module")
def granule(tmp_path_factory):
    """A Level-1B granule of the demo's pass: `osmi-l1 simulate`, then the
    processing step."""
    tool = os.environ.get("OSMIL1_TOOL")
    if not tool:
        pytest.skip("OSMIL1_TOOL (the osmi-l1 command of the build) is not set")
    folder = tmp_path_factory.mktemp("demo")
    subprocess.run([tool, "simulate", "--out", str(folder), "--granules", "1",
                    "--lines", str(LINES)], check=True, capture_output=True, timeout=120)
    (l1a,) = folder.glob("*L1A*.nc")
    return Path(osmil1.l1b.run(l1a, osmil1.l1b.default_output(l1a))["output"])


def file_arrays(path):
    """Every per-pixel variable of the file, NaN where it holds its fill value."""
    with netCDF4.Dataset(path) as nc:
        return {name: np.ma.filled(v[:].astype(np.float64) if v.dtype.kind != "f" else v[:],
                                   np.nan)
                for name, v in nc.variables.items() if v.dimensions == ("line", "pixel")}


def test_satpy_finds_the_reader_through_the_entry_point():
    # A fresh interpreter with no Satpy configuration of its own: only the
    # package's distribution metadata on the path can point Satpy at it.
    env = {k: v for k, v in os.environ.items() if not k.startswith(("SATPY_", "PPP_"))}
    code = "from satpy.readers import available_readers; print(available_readers())"
    proc = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                          text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert "'osmi_l1b'" in proc.stdout


def test_every_band_loads_on_the_swath_of_the_file(granule):
    arrays = file_arrays(granule)
    with netCDF4.Dataset(granule) as nc:
        t = nc["time"]
        line_times = tuple(netCDF4.num2date(t[[0, -1]], t.units, only_use_cftime_datetimes=False,
                                            only_use_python_datetimes=True))
    scn = Scene([str(granule)], reader="osmi_l1b")
    names = set(scn.available_dataset_names())
    per_pixel = set(arrays) - {"latitude", "longitude"}
    assert per_pixel <= names
    scn.load(sorted(per_pixel))
    for name in per_pixel:
        data = scn[name]
        assert data.dims == ("y", "x")
        assert_bits(data.values.astype(arrays[name].dtype), arrays[name])
        area = data.attrs["area"]
        assert isinstance(area, geometry.SwathDefinition)
        assert_bits(area.lons.values, arrays["longitude"].astype(area.lons.dtype))
        assert_bits(area.lats.values, arrays["latitude"].astype(area.lats.dtype))
        assert data.attrs["sensor"] == "osmi"
        assert (data.attrs["start_time"], data.attrs["end_time"]) == line_times
    assert scn["band_490"].attrs["wavelength"].central == pytest.approx(0.490)
    assert scn["band_412"].attrs["units"] == "mW cm-2 um-1 sr-1"


def test_resample_and_save_give_what_pyresample_gives_from_the_file(granule, tmp_path):
    arrays = file_arrays(granule)
    # A small area of 4 km cells around the middle of the swath (pixels
    # and lines about 1 km apart).
    middle = tuple(n // 2 for n in arrays["latitude"].shape)
    lat0, lon0 = (float(arrays[k][middle]) for k in ("latitude", "longitude"))
    area = geometry.AreaDefinition(
        "test_area", "small equirectangular area", "test_area",
        {"proj": "eqc", "lon_0": lon0, "lat_0": lat0, "ellps": "WGS84"},
        20, 16, (-40_000.0, -32_000.0, 40_000.0, 32_000.0))
    scn = Scene([str(granule)], reader="osmi_l1b")
    scn.load(["band_412", "band_865", "solar_zenith_angle"])
    local = scn.resample(area, resampler="nearest", radius_of_influence=RADIUS)

    swath = geometry.SwathDefinition(lons=arrays["longitude"], lats=arrays["latitude"])
    for name in ("band_412", "band_865", "solar_zenith_angle"):
        expected = kd_tree.resample_nearest(swath, arrays[name], area,
                                            radius_of_influence=RADIUS, fill_value=np.nan)
        got = local[name].values
        assert got.shape == (16, 20)
        assert np.isfinite(got).sum() > 100
        assert_bits(got.astype(np.float64), expected)

    out = tmp_path / "resampled.nc"
    local.save_datasets(writer="cf", filename=str(out))
    with xr.open_dataset(out) as saved:
        assert_bits(saved["band_865"].values, local["band_865"].values)
