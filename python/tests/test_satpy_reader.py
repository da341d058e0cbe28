# SPDX-License-Identifier: MIT
"""The Satpy reader osmi_l1b as Satpy's users call it: found through the
package's entry points with its composites; every dataset loaded on its
swath, by name, by wavelength and by calibration (radiance, and the
reflectance against pyspectral's and pyorbital's own figures), NaN where a
pixel has no ground point; true_color and natural_color; netCDF files and
Zarr stores alike; resampled as pyresample resamples the file's own arrays,
and saved."""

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

from l1b_support import write_l1a  # noqa: E402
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


@pytest.fixture(scope="module")
def limb_granule(tmp_path_factory, sample_table):
    """A small Level-1B granule whose scan reaches past the limb at both
    ends: pixels with no ground point, and radiances for them in the file."""
    folder = tmp_path_factory.mktemp("limb")
    (folder / "table.hdf").write_bytes(sample_table.read_bytes())
    l1a = write_l1a(folder / "OSMI_L1A_limb.nc", "table.hdf", lines=12, pixels=40)
    return Path(osmil1.l1b.run(l1a, folder / "OSMI_L1B_limb.nc")["output"])


def file_arrays(path, mask_no_ground=True):
    """Every per-pixel variable of the file, NaN where it holds its fill
    value and, but for the flag, where the pixel has no ground point."""
    with netCDF4.Dataset(path) as nc:
        out = {name: np.ma.filled(v[:].astype(np.float64) if v.dtype.kind != "f" else v[:],
                                  np.nan)
               for name, v in nc.variables.items() if v.dimensions == ("line", "pixel")}
        # no_ground_point and meeting_point_behind, as docs/l1b-format.md gives them.
        no_ground = (np.asarray(nc["quality_flag"][:]) & 0b11) != 0
    if mask_no_ground:
        for name, a in out.items():
            if name != "quality_flag":
                a[no_ground] = np.nan
    return out


def line_times(path):
    with netCDF4.Dataset(path) as nc:
        t = nc["time"]
        return tuple(netCDF4.num2date(t[[0, -1]], t.units, only_use_cftime_datetimes=False,
                                      only_use_python_datetimes=True))


def test_satpy_finds_the_reader_and_its_composites_through_the_entry_points(granule):
    # A fresh interpreter with no Satpy configuration of its own: only the
    # package's distribution metadata on the path can point Satpy at it.
    env = {k: v for k, v in os.environ.items() if not k.startswith(("SATPY_", "PPP_"))}
    code = ("import sys\nfrom satpy import Scene\nfrom satpy.readers import available_readers\n"
            "print(available_readers())\n"
            "print(sorted(Scene([sys.argv[1]], reader='osmi_l1b').available_composite_names()))")
    proc = subprocess.run([sys.executable, "-c", code, str(granule)], env=env,
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert "'osmi_l1b'" in proc.stdout
    assert "['natural_color', 'true_color']" in proc.stdout


@pytest.mark.parametrize("which", ["granule", "limb_granule"])
def test_every_dataset_loads_on_the_swath_of_the_file(which, request):
    path = request.getfixturevalue(which)
    arrays = file_arrays(path)
    scn = Scene([str(path)], reader="osmi_l1b")
    names = set(scn.available_dataset_names())
    per_pixel = set(arrays) - {"latitude", "longitude"}
    assert per_pixel <= names
    bands = {n for n in per_pixel if n.startswith("band_")}
    scn.load(sorted(per_pixel - bands))
    scn.load(sorted(bands), calibration="radiance")
    for name in per_pixel:
        data = scn[name]
        assert data.dims == ("y", "x")
        assert_bits(data.values.astype(arrays[name].dtype), arrays[name])
        area = data.attrs["area"]
        assert isinstance(area, geometry.SwathDefinition)
        assert_bits(area.lons.values, arrays["longitude"].astype(area.lons.dtype))
        assert_bits(area.lats.values, arrays["latitude"].astype(area.lats.dtype))
        assert data.attrs["sensor"] == "osmi"
        assert data.attrs["platform_name"] == "OSMI spacecraft"
        assert (data.attrs["start_time"], data.attrs["end_time"]) == line_times(path)
    assert scn["band_490"].attrs["wavelength"].central == pytest.approx(0.490)
    assert scn["band_412"].attrs["units"] == "mW cm-2 um-1 sr-1"
    if which == "limb_granule":
        # Pixels past the limb: radiances in the file, NaN once loaded.
        raw = file_arrays(path, mask_no_ground=False)["band_865"]
        missing = np.isnan(scn["band_865"].values)
        assert missing.any() and np.isfinite(raw[missing]).all()


def reflectance_of(path, band, first_um, last_um):
    """The band's reflectance (percent) from the file's radiances, with the
    solar irradiance of pyspectral's own in-band integration of its E490
    spectrum over a rectangular response and the Earth-Sun distance of
    pyorbital's formula at noon of the day."""
    import datetime as dt

    from pyorbital.astronomy import sun_earth_distance_correction
    from pyspectral.solar import TOTAL_IRRADIANCE_SPECTRUM_2000ASTM, SolarIrradianceSpectrum

    w = np.linspace(first_um - 0.005, last_um + 0.005, 2001)
    rsr = {"wavelength": w, "response": ((w >= first_um) & (w <= last_um)).astype(float)}
    e0 = SolarIrradianceSpectrum(TOTAL_IRRADIANCE_SPECTRUM_2000ASTM,
                                 dlambda=0.0001).inband_solarirradiance(rsr)
    arrays = file_arrays(path)
    day = line_times(path)[0].date()
    d = sun_earth_distance_correction(dt.datetime(day.year, day.month, day.day, 12))
    # mW cm-2 um-1 sr-1 = 10 W m-2 um-1 sr-1.
    return (100.0 * np.pi * arrays[band] * 10.0 * d * d
            / (e0 * np.cos(np.radians(arrays["solar_zenith_angle"]))))


def test_bands_load_by_wavelength_and_calibration(granule):
    scn = Scene([str(granule)], reader="osmi_l1b")
    radiance = file_arrays(granule)["band_670"]
    # By wavelength, as radiance: the band whose response holds 0.67 um.
    scn.load([0.67], calibration="radiance")
    (key,) = scn.keys()
    assert key["name"] == "band_670" and key["calibration"] == "radiance"
    assert_bits(scn[0.67].values.astype(np.float64), radiance)
    # By name, as reflectance, and so by default, as Satpy does for visible bands.
    for query in ({"calibration": "reflectance"}, {}):
        scn = Scene([str(granule)], reader="osmi_l1b")
        scn.load(["band_670", "band_865"], **query)
        for band, (first, last) in (("band_670", (0.66, 0.68)), ("band_865", (0.845, 0.885))):
            data = scn[band]
            assert data.attrs["calibration"] == "reflectance" and data.attrs["units"] == "%"
            assert data.attrs["standard_name"] == "toa_bidirectional_reflectance"
            assert (data.attrs["wavelength"].min, data.attrs["wavelength"].max) == \
                pytest.approx((first, last))
            # Within the two libraries' differences: the edges of the
            # response, the distance's formula.
            np.testing.assert_allclose(data.values, reflectance_of(granule, band, first, last),
                                       rtol=1e-3)
    # Another calibration is refused, by its name.
    with pytest.raises(KeyError, match="counts"):
        Scene([str(granule)], reader="osmi_l1b").load(["band_670"], calibration="counts")


def test_composites_are_the_bands_reflectances(granule):
    scn = Scene([str(granule)], reader="osmi_l1b")
    scn.load(["true_color", "natural_color", "band_670", "band_555", "band_443", "band_865"],
             calibration="reflectance")
    for name, bands in (("true_color", ("band_670", "band_555", "band_443")),
                        ("natural_color", ("band_670", "band_865", "band_555"))):
        rgb = scn[name]
        assert rgb.attrs["standard_name"] == name
        assert rgb.dims == ("bands", "y", "x") and list(rgb["bands"].values) == ["R", "G", "B"]
        for k, band in enumerate(bands):
            assert_bits(rgb.values[k], scn[band].values)


def test_a_zarr_store_loads_as_its_netcdf_file(granule, tmp_path):
    l1a = next(granule.parent.glob("*L1A*.nc"))
    store = Path(osmil1.l1b.run(l1a, tmp_path / granule.name.replace(".nc", ".zarr"),
                                format="zarr")["output"])
    names = ["band_412", "band_865", "solar_zenith_angle", "quality_flag"]
    a, b = Scene([str(granule)], reader="osmi_l1b"), Scene([str(store)], reader="osmi_l1b")
    for scn in (a, b):
        scn.load(names, calibration="radiance")
        scn.load(["true_color"])
    for name in names + ["true_color"]:
        assert_bits(b[name].values, a[name].values)
        assert (b[name].attrs["start_time"], b[name].attrs["platform_name"]) == \
            (a[name].attrs["start_time"], a[name].attrs["platform_name"])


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
    scn.load(["band_412", "band_865", "solar_zenith_angle"], calibration="radiance")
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
