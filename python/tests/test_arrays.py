# SPDX-License-Identifier: MIT
"""The package's array front end: numpy's broadcasting rules for per-line
values, empty arrays, xarray DataArrays in and out with their dimensions and
coordinates, and dask arrays computed lazily chunk by chunk, all to the bit
against the C routines or the package's own numpy results."""

import dask
import dask.array as da
import numpy as np
import pytest
import xarray as xr

import osmil1
from support import assert_bits

A = 6378136.3
rng = np.random.default_rng(5)
L, N = 3, 4


def positions(*shape):
    p = rng.normal(size=shape + (3,))
    return p * (A * rng.uniform(0.9, 2.0, shape) / np.linalg.norm(p, axis=-1))[..., None]


@pytest.mark.parametrize("gha_shape", [(L, 1), (N,), (1, 1, 1), ()])
def test_per_line_values_broadcast_like_numpy(clib, gha_shape):
    pos = positions(L, N)
    gha = rng.uniform(0, 6, gha_shape)
    obs = np.array([0.3, -1.0, 200.0])
    shape = np.broadcast_shapes((L, N), gha_shape)
    lat, lon, h, jac = osmil1.ctogd(pos, gha, partials=True)
    az, el, rg = osmil1.ctotc(pos, obs, gha)
    assert lat.shape == az.shape == shape and jac.shape == shape + (3, 3)
    g = np.broadcast_to(gha, shape)
    p = np.broadcast_to(pos, shape + (3,))
    for i in np.ndindex(shape):
        geo, j = clib.ctogd_(p[i], float(g[i]))
        assert_bits([lat[i], lon[i], h[i]], geo)
        assert_bits(jac[i].ravel(), j)
        assert_bits([az[i], el[i], rg[i]], clib.ctotc_(p[i], obs, float(g[i]))[0])


def test_per_line_times_and_states():
    rjd = 61212.0 + rng.uniform(0, 1, L)
    assert osmil1.sunpos(rjd[:, None, None]).shape == (L, 1, 1, 3)
    assert osmil1.gmha(rjd[:, None]).shape == (L, 1)
    posvel = np.tile([A + 7e5, 0, 0, 0, 0, 7.5e3], (L, 1))
    view = np.stack([np.zeros(N), np.linspace(-0.5, 0.5, N)], -1)
    for pv_shape, shape in (((L, 1, 6), (L, N)), ((L, 1, 1, 6), (L, 1, N))):
        points, status = osmil1.locate(posvel.reshape(pv_shape), np.zeros(3), view)
        assert status.shape == shape and points.shape == shape + (3,)
        assert_bits(points, osmil1.locate(posvel[:, None], np.zeros(3),
                                          view)[0].reshape(shape + (3,)))
    with pytest.raises(ValueError, match="broadcast"):
        osmil1.locate(posvel, np.zeros(3), view)       # (L,) against (N,)


@pytest.mark.parametrize("call, shapes", [
    (lambda: osmil1.julday(np.zeros(0, int), 1, 1), [(0,)]),
    (lambda: osmil1.caldat(np.zeros((2, 0), int)), [(2, 0)] * 3),
    (lambda: osmil1.jultotm(np.zeros((0, 3))), [(0, 3)] * 7),
    (lambda: osmil1.tconv("utc:tdt", np.zeros((0, 2))), [(0, 2)]),
    (lambda: osmil1.eanom([], 0.5), [(0,)]),
    (lambda: osmil1.sunpos(np.zeros((0, 2))), [(0, 2, 3)]),
    (lambda: osmil1.ctogd(np.zeros((2, 0, 3)), partials=True), [(2, 0)] * 3 + [(2, 0, 3, 3)]),
    (lambda: osmil1.ctotc(np.zeros((0, 3)), np.zeros((5, 1, 3))), [(5, 0)] * 3),
    (lambda: osmil1.locate(np.zeros((0, 1, 6)), np.zeros(3), np.zeros((7, 2))),
     [(0, 7, 3), (0, 7)]),
])
def test_empty_arrays_give_empty_results(call, shapes):
    out = call()
    out = out if isinstance(out, tuple) else (out,)
    assert [np.shape(o) for o in out] == shapes


def granule_inputs():
    t = np.linspace(0, 0.3, L)
    r = A + 705e3
    posvel = np.stack([r * np.cos(t), np.zeros(L), r * np.sin(t),
                       -np.sin(t), np.full(L, 1e-3), np.cos(t)], -1)
    att = rng.normal(scale=0.01, size=(L, 3))
    view = np.stack([np.zeros(N), np.linspace(-1.3, 1.3, N)], -1)
    return posvel, att, view


def test_dataarrays_keep_dimensions_and_coordinates():
    posvel, att, view = granule_inputs()
    line = {"line": np.arange(L) * 10}
    x_pv = xr.DataArray(posvel, dims=("line", "posvel"), coords=line)
    x_att = xr.DataArray(att, dims=("line", "angle"), coords=line)
    x_view = xr.DataArray(view, dims=("pixel", "view"), coords={"pixel": np.arange(N) + 1})
    points, status = osmil1.locate(x_pv, x_att, x_view)
    assert points.dims == ("line", "pixel", "xyz") and status.dims == ("line", "pixel")
    assert (points.line == line["line"]).all() and (status.pixel == np.arange(N) + 1).all()
    np_points, np_status = osmil1.locate(posvel[:, None], att[:, None], view)
    assert_bits(points.values, np_points)
    assert_bits(status.values, np_status)

    lat, lon, h, jac = osmil1.ctogd(points, partials=True)
    assert lat.name == "lat" and lat.dims == ("line", "pixel")
    assert jac.dims == ("line", "pixel", "lat_lon_h", "xyz")
    assert_bits(np.stack([lat, lon, h], -1), np.stack(osmil1.ctogd(np_points), -1))

    times = xr.DataArray(np.datetime64("2026-06-21T10:00") +
                         np.arange(L).astype("timedelta64[s]"), dims="line", coords=line)
    sun = osmil1.sunpos(times)
    assert sun.dims == ("line", "xyz") and (sun.line == line["line"]).all()
    back = osmil1.datetime64(osmil1.rjd(times))
    assert back.dims == ("line",) and (back.values == times.values).all()
    assert_bits(sun.values, osmil1.sunpos(osmil1.rjd(times.values)))
    az, el, rg = osmil1.ctotc(sun, xr.concat([lat, lon, h], "geo").transpose(..., "geo"),
                              osmil1.gmha(times))
    assert az.dims == ("line", "pixel")
    # A plain array beside DataArrays: its trailing axes are the element, its
    # leading ones line up with the last dimensions, as numpy aligns shapes.
    assert osmil1.ctotc(sun, [0.1, 0.2, 0.0])[0].dims == ("line",)
    gha = osmil1.gmha(times.values)[:, None]                 # (line, 1)
    az2 = osmil1.ctotc(sun, xr.concat([lat, lon, h], "geo").transpose(..., "geo"), gha)[0]
    assert az2.dims == ("line", "pixel")
    assert_bits(az2.values, az.values)
    with pytest.raises(ValueError):
        osmil1.ctogd(points, np.zeros((2, 3, 4)))


def test_dask_stays_lazy_and_computes_chunk_by_chunk():
    pos = positions(40, 6)
    lazy = da.from_array(pos, chunks=(10, 3, 3))
    lat, lon, h, jac = osmil1.ctogd(lazy, 0.5, partials=True)
    assert all(isinstance(x, da.Array) for x in (lat, lon, h, jac))
    assert lat.numblocks == (4, 2) and jac.chunks[:2] == lazy.chunks[:2]
    with dask.config.set(scheduler="synchronous"):
        got = dask.compute(lat, lon, h, jac)
    want = osmil1.ctogd(pos, 0.5, partials=True)
    for g, w in zip(got, want):
        assert_bits(g, w)

    # Over a dask-backed DataArray, and with times of another unit.
    times = xr.DataArray(np.datetime64("2026-06-21", "ns") +
                         np.arange(12).astype("timedelta64[h]"), dims="t").chunk({"t": 4})
    sun = osmil1.sunpos(times)
    assert isinstance(sun.data, da.Array) and sun.data.numblocks == (3, 1)
    assert_bits(sun.values, osmil1.sunpos(osmil1.rjd(times.values)))

    # Types are checked at once, failures when the chunk is computed.
    with pytest.raises(TypeError):
        osmil1.gmha(da.from_array(np.array(["x", "y"])))
    bad = osmil1.eanom(da.from_array(np.array([0.1, 0.2]), chunks=1), 2.0)
    with pytest.raises(osmil1.KeplerError):
        bad.compute()
