# SPDX-License-Identifier: MIT
"""Geodesy and view location: broadcast shapes, both paths of ctogd (the
batch routine for one gha, ctogd per position for an array of them), ctotc,
locate's statuses, all to the bit against the C routines one by one."""

import threading

import dask.array as da
import numpy as np
import pytest

import osmil1
from support import assert_bits

A = 6378136.3
rng = np.random.default_rng(41)


def positions(n):
    """Positions from near the centre to far above the surface, plus the
    documented special points (polar axis, opposite meridian, the centre)."""
    p = rng.normal(size=(n, 3))
    p *= (rng.uniform(0.02, 3.0, n) * A / np.linalg.norm(p, axis=1))[:, None]
    extra = [[A, 0, 0], [0, 0, 7e6], [-7e6, 0, 0], [0, 0, 0], [1e6, -2e6, np.nan]]
    return np.vstack([p, extra])


@pytest.mark.parametrize("gha", [0.0, 1.25, 3 * np.pi])
def test_ctogd_batch_path_matches_ctogd(clib, gha):
    pos = positions(400)
    lat, lon, h, jac = osmil1.ctogd(pos.reshape(-1, 5, 3), gha, partials=True)
    assert lat.shape == lon.shape == h.shape == (81, 5) and jac.shape == (81, 5, 3, 3)
    expected = [clib.ctogd_(p, gha) for p in pos]
    assert_bits(np.stack([lat, lon, h], -1).reshape(-1, 3), [g for g, _ in expected])
    assert_bits(jac.reshape(-1, 9), [j for _, j in expected])
    # Without partials the coordinates are the same.
    assert_bits(osmil1.ctogd(pos, gha)[0], lat.ravel())


def test_ctogd_broadcasts_gha_against_positions(clib):
    pos = positions(6)[:6]                      # (6, 3)
    gha = np.array([0.0, 1.0, -2.5])[:, None]   # (3, 1) against (6,)
    lat, lon, h, jac = osmil1.ctogd(pos, gha, partials=True)
    assert lat.shape == (3, 6) and jac.shape == (3, 6, 3, 3)
    for i, g in enumerate(gha[:, 0]):
        for k, p in enumerate(pos):
            geo, j = clib.ctogd_(p, float(g))
            assert_bits([lat[i, k], lon[i, k], h[i, k]], geo)
            assert_bits(jac[i, k].ravel(), j)
    assert osmil1.ctogd([A, 0.0, 0.0]) == (0.0, 0.0, 0.0)


def test_inputs_of_any_layout_and_float_type(clib):
    pos = np.asfortranarray(positions(20)[:20])
    geo32 = osmil1.ctogd(pos.astype(np.float32))
    expected = [clib.ctogd_(p, 0.0)[0] for p in pos.astype(np.float32).astype(float)]
    assert_bits(np.stack(geo32, -1), expected)
    strided = np.stack(osmil1.ctogd(pos.T.copy().T[::2]), -1)
    assert_bits(strided, [clib.ctogd_(p, 0.0)[0] for p in pos[::2]])


def test_gdtoc_matches_c_and_inverts_ctogd(clib):
    lat = rng.uniform(-np.pi / 2, np.pi / 2, (6, 5))
    lon = rng.uniform(-np.pi, np.pi, (6, 5))
    h = rng.uniform(-1e4, 4e7, (6, 5))
    geo = np.stack([lat, lon, h], -1)
    gha = np.linspace(0, 6, 6)[:, None]
    pos, jac = osmil1.gdtoc(geo, gha, partials=True)
    assert pos.shape == (6, 5, 3) and jac.shape == (6, 5, 3, 3)
    for i, j in np.ndindex(6, 5):
        p, jj = clib.gdtoc_(geo[i, j], float(gha[i, 0]))
        assert_bits(pos[i, j], p)
        assert_bits(jac[i, j].ravel(), jj)
    assert_bits(osmil1.gdtoc(geo, gha), pos)
    back = np.stack(osmil1.ctogd(pos, gha), -1)
    assert np.allclose(back[..., :2], geo[..., :2], rtol=0, atol=1e-14)
    assert np.allclose(back[..., 2], h, rtol=0, atol=1e-7)


def test_gdtoc_shared_among_threads_keeps_every_bit(clib):
    # Calls of 2**16 points a thread and more, from the main thread, run on
    # as many threads as the process has CPUs (up to the outermost axis):
    # point by point the bits of the C routine, the outermost axis split
    # where gha broadcasts along the inner one as well.
    import ctypes

    for shape, gha_shape in (((3 * 2**16 + 7,), (3 * 2**16 + 7,)), ((7, 30011), (7, 1))):
        geo = np.stack([rng.uniform(-np.pi / 2, np.pi / 2, shape), rng.uniform(-4, 4, shape),
                        rng.uniform(-1e4, 4e7, shape)], -1)
        gha = rng.uniform(0, 6, gha_shape)
        pos, jac = osmil1.gdtoc(geo, gha, partials=True)
        flat_geo, flat_gha = geo.reshape(-1, 3), np.broadcast_to(gha, shape).ravel()
        want_pos, want_jac = np.empty((len(flat_geo), 3)), np.empty((len(flat_geo), 9))
        ptr = ctypes.POINTER(ctypes.c_double)
        g, p, j = (a.ctypes.data for a in (flat_geo, want_pos, want_jac))
        for i in range(len(flat_geo)):
            clib.osmi_gdtoc(ctypes.cast(g + 24 * i, ptr), ctypes.cast(p + 24 * i, ptr),
                            ctypes.cast(j + 72 * i, ptr), float(flat_gha[i]))
        assert_bits(pos.reshape(-1, 3), want_pos)
        assert_bits(jac.reshape(-1, 9), want_jac)
        assert_bits(osmil1.gdtoc(geo, gha), pos)


def test_ctogd_and_gdtoc_take_what_the_other_gives():
    lat = rng.uniform(-1.5, 1.5, (4, 3))
    lon = rng.uniform(-3.0, 3.0, (4, 3))
    h = rng.uniform(-1e4, 1e6, (4, 3))
    geo = np.stack([lat, lon, h], -1)
    pos = osmil1.gdtoc(geo, 0.4)
    # gdtoc takes ctogd's result as it is, and the three as arguments
    # (scalars, arrays that broadcast), with gha after them or by name;
    # each gives the (..., 3) call's bits.
    back = osmil1.ctogd(pos, 0.4)
    assert isinstance(back, osmil1.Geodetic) and back._fields == ("lat", "lon", "h")
    assert_bits(osmil1.gdtoc(back, 0.4), osmil1.gdtoc(np.stack(back, -1), 0.4))
    assert_bits(osmil1.gdtoc(*back, 0.4), osmil1.gdtoc(np.stack(back, -1), 0.4))
    assert_bits(osmil1.gdtoc(lat, lon, h, gha=0.4), pos)
    assert_bits(osmil1.gdtoc(lat, lon, 0.0), osmil1.gdtoc(np.stack([lat, lon, 0 * h], -1)))
    assert_bits(osmil1.gdtoc(0.1, 0.2, 100.0), osmil1.gdtoc(np.array([0.1, 0.2, 100.0])))
    p, jac = osmil1.gdtoc(0.1, 0.2, 100.0, 0.3, True)
    want = osmil1.gdtoc(np.array([0.1, 0.2, 100.0]), 0.3, True)
    assert_bits(p, want[0])
    assert_bits(jac, want[1])
    with pytest.raises(TypeError, match="gha twice"):
        osmil1.gdtoc(0.1, 0.2, 100.0, 0.3, gha=0.3)
    # ctogd's out= takes what it gives: three arrays (and the jacobian).
    out = tuple(np.full((4, 3), 7.0) for _ in range(3))
    got = osmil1.ctogd(pos, 0.4, out=out)
    assert all(g is o for g, o in zip(got, out))
    for o, w in zip(out, back):
        assert_bits(o, w)
    jac = np.empty((4, 3, 3, 3))
    got = osmil1.ctogd(pos, 0.4, partials=True, out=out + (jac,))
    assert got[3] is jac and got[0] is out[0]
    assert_bits(jac, osmil1.ctogd(pos, 0.4, partials=True)[3])
    with pytest.raises(ValueError, match="out's lat must have the shape"):
        osmil1.ctogd(pos, 0.4, out=(np.empty(3), np.empty(3), np.empty(3)))


def test_ctotc_broadcasts_and_matches_c(clib):
    pos = positions(30)[:30].reshape(10, 3, 3)
    obs = np.array([[0.0, 0.0, 0.0], [0.7, -2.0, 1500.0], [-1.2, 3.0, -30.0]])
    gha = np.array([0.0, 2.0, 5.5])
    az, el, rng_m, jac = osmil1.ctotc(pos[:, :, None, :], obs, gha, partials=True)
    assert az.shape == (10, 3, 3) and jac.shape == (10, 3, 3, 3, 3)
    for i in range(10):
        for j in range(3):
            for k in range(3):
                topo, jj = clib.ctotc_(pos[i, j], obs[k], float(gha[k]))
                assert_bits([az[i, j, k], el[i, j, k], rng_m[i, j, k]], topo)
                assert_bits(jac[i, j, k].ravel(), jj)
    # The documented case: a target 1000 m north of (0, 0, 0).
    assert_bits(osmil1.ctotc([A, 0.0, 1000.0], [0.0, 0.0, 0.0]), [0.0, 0.0, 1000.0])


def scan(lines, npix):
    """Lines of a polar orbit 705 km up and a scan of view angles across
    the limb on both sides, so every status occurs."""
    t = np.linspace(0.0, 2 * np.pi, lines, endpoint=False)
    r = A + 705e3
    posvel = np.stack([r * np.cos(t), np.zeros(lines), r * np.sin(t),
                       -np.sin(t), np.full(lines, 1e-3), np.cos(t)], -1)
    att = rng.normal(scale=0.01, size=(lines, 3))
    view = np.stack([np.zeros(npix), np.linspace(-1.3, 1.3, npix)], -1)
    view[-1] = (0.0, np.pi)   # looking away from the Earth
    return posvel, att, view


def test_locate_granule_statuses_and_points(clib):
    posvel, att, view = scan(12, 41)
    points, status = osmil1.locate(posvel[:, None], att[:, None], view)
    assert points.shape == (12, 41, 3) and status.shape == (12, 41)
    assert status.dtype == np.int32
    assert set(np.unique(status)) == {osmil1.LOCATE_OK, osmil1.LOCATE_MISS,
                                      osmil1.LOCATE_BEHIND}
    for i in range(12):
        for p in range(41):
            s, pt = clib.locate_(posvel[i], att[i], view[p])
            assert status[i, p] == s
            assert_bits(points[i, p], pt)   # NaN where the status is not 0
    assert np.isnan(points[status != 0]).all()

    # Inside the ellipsoid: behind, for any angles.
    assert osmil1.locate([1e6, 0, 0, 0, 1, 0], [0, 0, 0], [0, 0])[1] == osmil1.LOCATE_BEHIND


def test_batch_paths_split_at_each_change_of_state(clib):
    # Per-pixel copies of the per-line state that change mid-line, NaN and
    # -0.0 among them: every stretch of equal bits is one batch call, and
    # every element is what the scalar routine gives.
    posvel, att, view = scan(4, 9)
    pv = np.repeat(posvel[:, None], 9, 1)
    at = np.repeat(att[:, None], 9, 1)
    pv[1, 5:] = posvel[2]
    at[2, 3] = np.nan
    at[3, :4, 0] = -0.0
    points, status = osmil1.locate(pv, at, view)
    for i, p in np.ndindex(4, 9):
        s, pt = clib.locate_(pv[i, p], at[i, p], view[p])
        assert status[i, p] == s
        assert_bits(points[i, p], pt)

    # ctotc: one target per line against its pixels' observers, and the
    # other way round, with a gha that changes within the line.
    sun = positions(4)[:4, None] * 2e4
    obs = np.stack([np.linspace(-1.5, 1.5, 9), np.linspace(-3, 3, 9),
                    np.full(9, 100.0)], -1)
    obs[4] = np.nan
    gha = np.repeat(np.array([0.0, 1.0, 2.0, 3.0])[:, None], 9, 1)
    gha[0, 6:] = 0.5
    for target, observer in ((sun, obs), (obs, sun)):
        az, el, rg, jac = osmil1.ctotc(target, observer, gha, partials=True)
        t, o = np.broadcast_arrays(target, observer)
        for i, p in np.ndindex(4, 9):
            topo, j = clib.ctotc_(t[i, p], o[i, p], float(gha[i, p]))
            assert_bits([az[i, p], el[i, p], rg[i, p]], topo)
            assert_bits(jac[i, p].ravel(), j)


@pytest.mark.parametrize("call, message", [
    (lambda: osmil1.ctogd(np.zeros((4, 2))), "pos must have shape"),
    (lambda: osmil1.ctogd(np.zeros((4, 3)), np.zeros(3)), "broadcast"),
    (lambda: osmil1.locate(np.zeros(5), np.zeros(3), np.zeros(2)), "posvel must have shape"),
    (lambda: osmil1.locate(np.zeros(6), np.zeros(3), np.zeros((2, 3))), "view must have shape"),
    (lambda: osmil1.ctotc(np.zeros(3), np.zeros(2)), "obs must have shape"),
])
def test_shape_errors(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_loops_release_the_gil():
    # Positions 50 km from the centre take over a thousand passes each in
    # ctogd. While one thread is inside that call, this thread must be able
    # to run Python code: it counts how often it gets to.
    pos = np.tile([3e4, 3e4, 2e4], (100000, 1))
    entered = threading.Event()

    def work():
        entered.set()
        osmil1.ctogd(pos, np.zeros(len(pos)))

    t = threading.Thread(target=work)
    t.start()
    entered.wait()
    turns = 0
    while t.is_alive():
        turns += 1
    t.join()
    assert turns > 1000


def test_out_arrays_are_written_and_checked():
    posvel, att, view = scan(5, 7)
    points, status = osmil1.locate(posvel[:, None], att[:, None], view)
    p_out, s_out = np.full((5, 7, 3), 7.0), np.full((5, 7), 9, np.int32)
    got = osmil1.locate(posvel[:, None], att[:, None], view, out=(p_out, s_out))
    assert got[0] is p_out and got[1] is s_out
    assert_bits(p_out, points)
    assert_bits(s_out, status)

    geo = np.empty((5, 7, 3))
    lat, lon, h, jac = osmil1.ctogd(points, 0.3, partials=True, out=geo)
    assert lat.base is geo or np.shares_memory(lat, geo)
    want = osmil1.ctogd(points, 0.3, partials=True)
    assert_bits(geo, np.stack(want[:3], -1))
    assert_bits(jac, want[3])
    topo, tjac = np.empty((5, 7, 3)), np.empty((5, 7, 3, 3))
    osmil1.ctotc(points, geo, 0.3, partials=True, out=(topo, tjac))
    want = osmil1.ctotc(points, geo, 0.3, partials=True)
    assert_bits(topo, np.stack(want[:3], -1))
    assert_bits(tjac, want[3])
    pos = np.empty((5, 7, 3))
    assert osmil1.gdtoc(geo, 0.3, out=pos) is pos
    assert_bits(pos, osmil1.gdtoc(geo, 0.3))

    for out, error in ((np.empty((5, 7, 3), np.float32), TypeError),
                       (np.empty((5, 7, 2)), ValueError),
                       (np.empty((5, 3, 7)).transpose(0, 2, 1), ValueError),
                       (points, ValueError)):               # overlaps the input
        with pytest.raises(error):
            osmil1.ctogd(points, out=out)
    with pytest.raises(TypeError):
        osmil1.ctogd(da.from_array(points), out=geo)


# Latitudes beyond the pole are refused by name, as `osmi-l1 convert
# --to-cartesian` refuses them; the pole itself and NaN are taken.
@pytest.mark.parametrize("lat, deg, refused", [
    (np.nextafter(np.pi / 2, 4.0), False, True),
    (-np.nextafter(np.pi / 2, 4.0), False, True),
    (91.0, True, True),
    (2.0, False, True),
    (np.pi / 2, False, False),
    (-90.0, True, False),
    (np.nan, False, False),
])
def test_gdtoc_refuses_latitudes_beyond_the_poles(clib, lat, deg, refused):
    geo = np.array([[0.5, 0.1, 0.0], [lat, 0.2, 100.0]])
    if refused:
        with pytest.raises(ValueError, match=r"^geo latitude at index \(1,\) is"):
            osmil1.gdtoc(geo, deg=deg)
        with pytest.raises(ValueError, match="geo latitude"):
            osmil1.gdtoc(da.from_array(geo, chunks=(1, 3)), deg=deg).compute()
        return
    pos = osmil1.gdtoc(geo, deg=deg)
    rad = (lat * np.pi) / 180.0 if deg else lat
    assert_bits(pos[1], clib.gdtoc_(np.array([rad, (0.2 * np.pi) / 180.0 if deg else 0.2,
                                              100.0]), 0.0)[0])


def to_rad(x):
    # The command's conversion: times pi, then over 180.
    return (np.asarray(x, float) * np.pi) / 180.0


def to_deg(x):
    return (np.asarray(x, float) * 180.0) / np.pi


def test_degrees_on_geodetic_routines_match_c_with_the_commands_conversion(clib):
    # deg=True: the angles in (latitudes, longitudes, gha) and out (lat, lon,
    # az, el) are degrees, the partials per degree; expected values are the C
    # routines' on the angles converted as the command converts them.
    pos = positions(6)[:6]
    gha_deg = np.array([0.0, 15.0, 90.0, 181.5, -30.0, 359.0])
    lat, lon, h, jac = osmil1.ctogd(pos, gha_deg, partials=True, deg=True)
    geo_deg = np.stack([lat, lon, h], -1)
    xyz, gjac = osmil1.gdtoc(geo_deg, gha_deg, partials=True, deg=True)
    obs_deg = np.array([48.1, 11.6, 520.0])
    az, el, rg, tjac = osmil1.ctotc(pos * 3, obs_deg, gha_deg, partials=True, deg=True)
    for k in range(6):
        g = float(to_rad(gha_deg[k]))
        c_geo, c_jac = clib.ctogd_(pos[k], g)
        assert_bits(geo_deg[k], [to_deg(c_geo[0]), to_deg(c_geo[1]), c_geo[2]])
        c_jac = np.reshape(c_jac, (3, 3))
        assert_bits(jac[k], np.vstack([to_deg(c_jac[:2]), c_jac[2:]]))

        geo_rad = np.array([to_rad(geo_deg[k, 0]), to_rad(geo_deg[k, 1]), geo_deg[k, 2]])
        c_pos, c_gjac = clib.gdtoc_(geo_rad, g)
        assert_bits(xyz[k], c_pos)
        c_gjac = np.reshape(c_gjac, (3, 3))
        assert_bits(gjac[k], np.hstack([to_rad(c_gjac[:, :2]), c_gjac[:, 2:]]))

        obs_rad = np.array([to_rad(obs_deg[0]), to_rad(obs_deg[1]), obs_deg[2]])
        c_topo, c_tjac = clib.ctotc_(pos[k] * 3, obs_rad, g)
        assert_bits([az[k], el[k], rg[k]], [to_deg(c_topo[0]), to_deg(c_topo[1]), c_topo[2]])
        c_tjac = np.reshape(c_tjac, (3, 3))
        assert_bits(tjac[k], np.vstack([to_deg(c_tjac[:2]), c_tjac[2:]]))

    # out= arrays receive degrees.
    out = np.empty((6, 3))
    osmil1.ctogd(pos, gha_deg, out=out, deg=True)
    assert_bits(out, geo_deg)
