# SPDX-License-Identifier: MIT
"""Geodesy and view location: ctogd, gdtoc, ctotc and locate.

Arrays that stand for a vector carry it in their last axis (positions
(..., 3), position and velocity (..., 6)); all other axes broadcast by
numpy's rules. Elements that share a state go through the library's batch
routines: a stretch of positions with one gha through osmi_ctogd_n.
"""

from __future__ import annotations

from typing import Any, NamedTuple, Optional

import numpy as np

from . import _arrays as A
from . import _core

__all__ = ["ctogd", "gdtoc", "ctotc", "locate", "Geodetic"]

_XYZ = ("xyz", 3)
_F = A.floats


# Degrees to radians and back as the library and the command convert them:
# times pi then over 180.0, and times 180.0 then over pi.
def _to_rad(a: np.ndarray) -> np.ndarray:
    return (a * np.pi) / 180.0


def _to_deg_inplace(a: np.ndarray) -> None:
    a *= 180.0
    a /= np.pi


def _geodetic(limit: Optional[float], deg: bool):
    """The conversion of a geodetic (..., 3) input: ValueError naming it
    for a latitude beyond +-limit unless limit is None (NaN passes, and
    gives NaN), then the angles in radians."""

    def convert(x, name):
        a = _F(x, name)
        if a.ndim < 1 or a.shape[-1] != 3:
            return a  # the loop reports the shape
        lat = a[..., 0]
        bad = np.abs(lat) > limit if limit is not None else np.zeros((), bool)
        if bad.any():
            index = tuple(int(i) for i in np.argwhere(bad)[0])
            where = f" at index {index}" if index else ""
            unit = "degrees" if deg else "radians"
            raise ValueError(f"{name} latitude{where} is {float(lat[index])!r}, outside "
                             f"-{limit:g}..{limit:g} {unit}")
        if deg:
            a = np.concatenate([_to_rad(a[..., :2]), a[..., 2:]], axis=-1)
        return a

    return convert


def _angle(deg: bool):
    def convert(x, name):
        a = _F(x, name)
        return _to_rad(a) if deg else a
    return convert


def _degrees_out(fn, rows=(), columns=()):
    """fn's loop with its results in degrees: the first output's leading
    two components (lat, lon or az, el), the partials' rows `rows` (times
    180/pi) and columns `columns` (times pi/180)."""

    def run(*arrays, **kw):
        outs, fail = fn(*arrays, **kw)
        _to_deg_inplace(outs[0][..., :2])
        jac = outs[1] if len(outs) > 1 else None
        if jac is not None:
            for r in rows:
                _to_deg_inplace(jac[..., r, :])
            for c in columns:
                jac[..., :, c] = _to_rad(jac[..., :, c])
        return outs, fail

    return run


def _routines(deg: bool):
    gha = A.In("gha", _angle(deg))
    out_geo = A.Out(np.float64, (("lat_lon_h", 3),))
    ctogd = A.Routine(_degrees_out(_core.ctogd, rows=(0, 1)) if deg else _core.ctogd,
                      [A.In("pos", _F, 1), gha],
                      [out_geo, A.Out(np.float64, (("lat_lon_h", 3), _XYZ))])
    gdtoc = A.Routine(_gdtoc_deg if deg else _core.gdtoc,
                      [A.In("geo", _geodetic(90.0 if deg else np.pi / 2, deg), 1), gha],
                      [A.Out(np.float64, (_XYZ,)),
                       A.Out(np.float64, (_XYZ, ("lat_lon_h", 3)))])
    ctotc = A.Routine(_degrees_out(_core.ctotc, rows=(0, 1)) if deg else _core.ctotc,
                      [A.In("pos", _F, 1), A.In("obs", _geodetic(None, deg), 1), gha],
                      [A.Out(np.float64, (("az_el_range", 3),)),
                       A.Out(np.float64, (("az_el_range", 3), _XYZ))])
    return ctogd, gdtoc, ctotc


def _gdtoc_deg(*arrays, **kw):
    # Positions are metres in either unit; the partials' latitude and
    # longitude columns become per degree.
    outs, fail = _core.gdtoc(*arrays, **kw)
    jac = outs[1] if len(outs) > 1 else None
    if jac is not None:
        for c in (0, 1):
            jac[..., :, c] = _to_rad(jac[..., :, c])
    return outs, fail


_ROUTINES = {False: _routines(False), True: _routines(True)}
_locate = A.Routine(_core.locate,
                    [A.In("posvel", _F, 1), A.In("att", _F, 1), A.In("view", _F, 1)],
                    [A.Out(np.float64, (_XYZ,)), A.Out(np.int32)])


def _split(triple, names):
    return tuple(A.named(triple[..., k], n) for k, n in enumerate(names))


def _out(out):
    """out= as one array per output: an array alone is the first output."""
    if out is None or isinstance(out, tuple):
        return out
    return (out,)


class Geodetic(NamedTuple):
    """Geodetic coordinates as ctogd gives them: latitude, longitude and
    height, each an array of the positions' shape; gdtoc takes them back."""

    lat: Any
    lon: Any
    h: Any


def _stacked(lat, lon, h):
    """(..., 3) of three coordinate arrays (DataArrays: along a trailing
    dimension "lat_lon_h")."""
    if any(A._is_dataarray(x) for x in (lat, lon, h)):
        xr = A._xarray()
        parts = [x if A._is_dataarray(x) else xr.DataArray(x) for x in (lat, lon, h)]
        return xr.concat(xr.broadcast(*parts), dim="lat_lon_h").transpose(..., "lat_lon_h")
    return np.stack(np.broadcast_arrays(*(A.floats(x, n) for x, n in
                                          ((lat, "lat"), (lon, "lon"), (h, "h")))), -1)


def ctogd(pos, gha=0.0, partials: bool = False, *, out=None, deg: bool = False):
    """Earth-centred Cartesian positions to geodetic coordinates.

    pos: (..., 3) x, y, z in metres, in the frame at hour angle gha.
    gha: Greenwich hour angle of the frame's x axis (radians); 0 for an
        Earth-fixed frame. Broadcasts against pos[..., 0]; every stretch of
        positions with the same gha goes through the library's batch
        routine osmi_ctogd_n.
    partials: also return d(lat, lon, h)/d(x, y, z), shape (..., 3, 3),
        row i the derivatives of output i (DataArray dimensions
        "lat_lon_h", "xyz").
    out: a float64 C-contiguous array (..., 3) to write the coordinates
        into instead of a new one, or (array, jacobian array) with partials;
        or, as the result comes, three float64 arrays (lat, lon, h) (and
        the jacobian's); numpy inputs only, not overlapping pos.

    deg: gha in degrees and lat, lon returned in degrees (the jacobian's
        rows per degree); default radians.

    Returns Geodetic(lat, lon, h), a tuple (radians, radians in [-pi, pi),
    metres), each of the broadcast shape (views of one (..., 3) array, or
    the arrays of a three-array out), which gdtoc takes back as it is; or
    (lat, lon, h, jacobian) with partials=True. NaN in gives NaN out.
    """
    three = None
    if isinstance(out, tuple) and len(out) in (3, 4):
        # (lat, lon, h) arrays, as the result comes, (and the jacobian's).
        three, out = out[:3], (None if len(out) == 3 else (None, out[3]))
        for a, n in zip(three, ("lat", "lon", "h")):
            if not isinstance(a, np.ndarray) or a.dtype != np.float64 or not a.flags.writeable:
                raise TypeError(f"out's {n} must be a writeable float64 numpy array")
        if out is not None:
            out = (np.empty(np.shape(three[0]) + (3,)), out[1])
    out = _ROUTINES[bool(deg)][0](pos, gha, optional=bool(partials), out=_out(out))
    geo = Geodetic(*_split(out[0], ("lat", "lon", "h")))
    if three is not None:
        for a, v, n in zip(three, geo, ("lat", "lon", "h")):
            if a.shape != np.shape(v):
                raise ValueError(f"out's {n} must have the shape {np.shape(v)}, not {a.shape}")
            a[...] = v
        geo = Geodetic(*three)
    return tuple(geo) + (out[1],) if partials else geo


def gdtoc(geo, *args, gha=None, partials=None, out=None, deg: bool = False):
    """Geodetic coordinates to Earth-centred Cartesian positions, the inverse
    of ctogd (osmi_gdtoc).

    geo: (..., 3) latitude, longitude (radians), height above the ellipsoid
        (metres), or ctogd's result as it is; or the three as arguments,
        gdtoc(lat, lon, h[, gha[, partials]]), scalars or arrays that
        broadcast.
    gha: Greenwich hour angle of the frame's x axis (radians); 0 for an
        Earth-fixed frame. Broadcasts against geo[..., 0].
    partials: also return d(x, y, z)/d(lat, lon, h), shape (..., 3, 3), row
        i the derivatives of coordinate i (DataArray dimensions "xyz",
        "lat_lon_h").
    out: an array for pos (or (pos, jacobian)) to write instead of new
        ones, as for ctogd.

    deg: latitude, longitude and gha in degrees (the jacobian's columns
        per degree); default radians.

    Returns pos (..., 3) in metres (a DataArray gets a trailing dimension
    "xyz"), or (pos, jacobian) with partials=True. A latitude beyond
    +-pi/2 (+-90 with deg) raises ValueError naming it, as the command
    refuses it (for a dask input, when the chunk is computed); a NaN
    latitude gives NaN positions.

    A call of 2**17 points or more from the interpreter's main thread runs
    on several threads, up to the CPUs the process may use (its affinity,
    as taskset sets it), 2**16 points a thread at the least; calls from
    other threads (a Dask worker's, a thread pool's) run on their own
    thread. Either way each point gives the C routine's bits.
    """
    geo, gha, partials = _gdtoc_args(geo, args, gha, partials)
    out = _ROUTINES[bool(deg)][1](geo, gha, optional=bool(partials), out=_out(out))
    pos = out[0].rename("pos") if A._is_dataarray(out[0]) else out[0]
    return (pos, out[1]) if partials else pos


def _gdtoc_args(geo, args, gha, partials):
    """gdtoc's geo, gha and partials from its two forms of call:
    gdtoc(geo[, gha[, partials]]) with geo (..., 3) or ctogd's Geodetic, and
    gdtoc(lat, lon, h[, gha[, partials]])."""
    positional = list(args)
    if isinstance(geo, Geodetic):
        geo = _stacked(*geo)
    elif len(positional) >= 2 and (np.shape(geo)[-1:] != (3,) or not isinstance(
            positional[1], (bool, np.bool_, int, np.integer))):
        # Three coordinates: a geo of three components is never followed
        # by a third argument other than partials.
        lat, lon, h = geo, positional[0], positional[1]
        geo = _stacked(lat, lon, h)
        positional = positional[2:]
    if len(positional) > 2:
        raise TypeError("gdtoc takes geo (or lat, lon, h), then gha and partials")
    given = dict(zip(("gha", "partials"), positional))
    for name, value in (("gha", gha), ("partials", partials)):
        if value is not None:
            if name in given:
                raise TypeError(f"gdtoc got {name} twice")
            given[name] = value
    return geo, given.get("gha", 0.0), bool(given.get("partials", False))


def ctotc(pos, obs, gha=0.0, partials: bool = False, *, out=None, deg: bool = False):
    """Azimuth, elevation and range of targets seen from observers.

    pos: (..., 3) target x, y, z (metres), frame at hour angle gha.
    obs: (..., 3) observer latitude, longitude (radians), height (metres).
    gha: Greenwich hour angle of the frame's x axis (radians), broadcasts.
    partials: also return d(az, el, range)/d(x, y, z), shape (..., 3, 3)
        (DataArray dimensions "az_el_range", "xyz").
    out: an array (..., 3) for (az, el, range) (or (array, jacobian)) to
        write instead of new ones, as for ctogd.

    deg: the observer's latitude and longitude, gha, and the azimuth and
        elevation returned in degrees (the jacobian's rows per degree);
        default radians.

    Returns (az, el, rng): azimuth from north through east in [0, 2*pi),
    elevation above the geodetic horizon, range in metres; or
    (az, el, rng, jacobian) with partials=True.
    """
    out = _ROUTINES[bool(deg)][2](pos, obs, gha, optional=bool(partials), out=_out(out))
    topo = _split(out[0], ("az", "el", "range"))
    return topo + (out[1],) if partials else topo


def locate(posvel, att, view, *, out=None):
    """Where lines of sight from a spacecraft meet the Earth ellipsoid.

    posvel: (..., 6) position (metres) and velocity (any unit).
    att: (..., 3) pitch, roll, yaw of the instrument against the orbital
        frame (radians).
    view: (..., 2) view angles toward the instrument's +x and -y (radians).
    The leading axes broadcast: e.g. posvel (lines, 1, 6), att (lines, 1, 3)
    and view (npix, 2) locate a whole granule.

    Returns (points, status): points (..., 3) in the frame of posvel (a
    DataArray gets a trailing dimension "xyz"), status (...) int32:
    LOCATE_OK (0), LOCATE_MISS (1, the line misses the ellipsoid) or
    LOCATE_BEHIND (2, the meeting point lies behind). Points whose status is
    not 0 are NaN. Misses are not errors.

    out: (points, status) arrays (float64 (..., 3), int32 (...), C-contiguous)
    to write instead of new ones, e.g. to reuse them granule after granule;
    either may be None. numpy inputs only, not overlapping the inputs.
    """
    points, status = _locate(posvel, att, view, out=out)
    if A._is_dataarray(points):
        points = points.rename("points")
    return points, A.named(status, "status")
