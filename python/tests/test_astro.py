# SPDX-License-Identifier: MIT
"""Earth orientation, Kepler's equation and the Sun: shapes, bits against the
C routines one by one, and eanom's failures as exceptions."""

import math

import dask.array as da
import numpy as np
import pytest

import osmil1
from support import assert_bits

rng = np.random.default_rng(3)
RJD = np.concatenate([rng.uniform(-20000.0, 90000.0, 300), [51545.0, 15020.0, np.nan]])


def test_orientation_matches_c(clib):
    grid = RJD.reshape(3, -1)
    eps, epsdot = osmil1.obliq(grid)
    assert eps.shape == epsdot.shape == grid.shape
    expected = [clib.obliq_(float(t)) for t in RJD]
    assert_bits(eps.ravel(), [e for e, _ in expected])
    assert_bits(epsdot.ravel(), [d for _, d in expected])
    assert_bits(osmil1.gmha(grid).ravel(), [clib.gmha(float(t)) for t in RJD])
    assert_bits(osmil1.gmhadot(grid).ravel(), [clib.gmhadot(float(t)) for t in RJD])
    # Values the library documents.
    assert osmil1.gmha(51545.0) == 4.894961212823059
    assert osmil1.gmhadot(51545.0) == 6.300388098984894
    assert isinstance(osmil1.gmha(51545.0), np.float64)


def test_eanom_broadcasts_and_matches_c(clib):
    manom = rng.uniform(-10.0, 10.0, (50, 1))
    ecc = np.array([0.0, 0.01675, 0.3, 0.9, 1.0])
    got = osmil1.eanom(manom, ecc)
    assert got.shape == (50, 5)
    assert_bits(got, [[clib.eanom_(float(m), float(e))[0] for e in ecc] for m in manom[:, 0]])
    assert osmil1.eanom(0.7, 0.0) == 0.7


@pytest.mark.parametrize("manom, ecc, message, index", [
    (0.5, 1.0000000000000002, "eanom - non-elliptic orbit", ()),
    ([0.1, 0.2, 0.3], [0.1, -0.1, 0.1], "eanom - non-elliptic orbit", (1,)),
    ([[1.0, 0.0]], [[0.5, 1.0]], "eanom: eccentric anomaly iteration failed to converge",
     (0, 1)),
    (0.0, 1.0, "eanom: eccentric anomaly iteration failed to converge", ()),
])
def test_eanom_errors(clib, manom, ecc, message, index):
    with pytest.raises(osmil1.KeplerError) as err:
        osmil1.eanom(manom, ecc)
    assert err.value.message == message and err.value.index == index
    flat = np.broadcast_arrays(np.asarray(manom, float), np.asarray(ecc, float))
    assert clib.eanom_(float(flat[0][index]), float(flat[1][index])) == (osmil1.FAILURE, message)
    # errors="nan": the failing elements are NaN, the others the C results.
    got = osmil1.eanom(manom, ecc, errors="nan")
    expected = [clib.eanom_(float(m), float(e))[0] for m, e in zip(flat[0].ravel(), flat[1].ravel())]
    expected = [np.nan if v == osmil1.FAILURE else v for v in expected]
    assert_bits(np.ravel(got), expected)


def test_sunpos_shape_bits_and_errors(clib):
    good = RJD[:-1].reshape(2, -1)
    sun = osmil1.sunpos(good)
    assert sun.shape == good.shape + (3,)
    for t, s in zip(good.ravel(), sun.reshape(-1, 3)):
        status, expected, _ = clib.sunpos_(float(t))
        assert status == 0
        assert_bits(s, expected)
    assert osmil1.sunpos(51545.0).shape == (3,)

    # A NaN time fails in C; here it is a NaN position, with either errors=,
    # beside the C result of the time next to it.
    assert clib.sunpos_(math.nan)[0] == -1
    for errors in ("raise", "nan"):
        masked = osmil1.sunpos([51545.0, np.nan], errors=errors)
        assert_bits(masked[0], clib.sunpos_(51545.0)[1])
        assert np.isnan(masked[1]).all()
    # NaT in a datetime64 array, also chunk by chunk.
    times = np.array(["2000-01-01T12:00", "NaT"], "datetime64[ms]")
    for t in (times, da.from_array(times, chunks=1)):
        got = np.asarray(osmil1.sunpos(t))
        assert_bits(got[0], clib.sunpos_(51545.0)[1])
        assert np.isnan(got[1]).all()
    with pytest.raises(ValueError):
        osmil1.sunpos(51545.0, errors="ignore")
