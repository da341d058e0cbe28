# SPDX-License-Identifier: MIT
"""Geodesy and view location: ctogd, gdtoc, ctotc and locate.

Arrays that stand for a vector carry it in their last axis (positions
(..., 3), position and velocity (..., 6)); all other axes broadcast by
numpy's rules. Elements that share a state go through the library's batch
routines: a stretch of positions with one gha through osmi_ctogd_n.
"""

from __future__ import annotations

import numpy as np

from . import _arrays as A
from . import _core

__all__ = ["ctogd", "gdtoc", "ctotc", "locate"]

_XYZ = ("xyz", 3)
_F = A.floats

_ctogd = A.Routine(_core.ctogd, [A.In("pos", _F, 1), A.In("gha", _F)],
                   [A.Out(np.float64, (("lat_lon_h", 3),)),
                    A.Out(np.float64, (("lat_lon_h", 3), _XYZ))])
_gdtoc = A.Routine(_core.gdtoc, [A.In("geo", _F, 1), A.In("gha", _F)],
                   [A.Out(np.float64, (_XYZ,)),
                    A.Out(np.float64, (_XYZ, ("lat_lon_h", 3)))])
_ctotc = A.Routine(_core.ctotc, [A.In("pos", _F, 1), A.In("obs", _F, 1), A.In("gha", _F)],
                   [A.Out(np.float64, (("az_el_range", 3),)),
                    A.Out(np.float64, (("az_el_range", 3), _XYZ))])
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


def ctogd(pos, gha=0.0, partials: bool = False, *, out=None):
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
        numpy inputs only, not overlapping pos.

    Returns (lat, lon, h) (radians, radians in [-pi, pi), metres), each of
    the broadcast shape (views of one (..., 3) array), or
    (lat, lon, h, jacobian) with partials=True.
    """
    out = _ctogd(pos, gha, optional=bool(partials), out=_out(out))
    geo = _split(out[0], ("lat", "lon", "h"))
    return geo + (out[1],) if partials else geo


def gdtoc(geo, gha=0.0, partials: bool = False, *, out=None):
    """Geodetic coordinates to Earth-centred Cartesian positions, the inverse
    of ctogd (osmi_gdtoc).

    geo: (..., 3) latitude, longitude (radians), height above the ellipsoid
        (metres); e.g. np.stack([lat, lon, h], -1) of ctogd's results.
    gha: Greenwich hour angle of the frame's x axis (radians); 0 for an
        Earth-fixed frame. Broadcasts against geo[..., 0].
    partials: also return d(x, y, z)/d(lat, lon, h), shape (..., 3, 3), row
        i the derivatives of coordinate i (DataArray dimensions "xyz",
        "lat_lon_h").
    out: an array for pos (or (pos, jacobian)) to write instead of new
        ones, as for ctogd.

    Returns pos (..., 3) in metres (a DataArray gets a trailing dimension
    "xyz"), or (pos, jacobian) with partials=True.
    """
    out = _gdtoc(geo, gha, optional=bool(partials), out=_out(out))
    pos = out[0].rename("pos") if A._is_dataarray(out[0]) else out[0]
    return (pos, out[1]) if partials else pos


def ctotc(pos, obs, gha=0.0, partials: bool = False, *, out=None):
    """Azimuth, elevation and range of targets seen from observers.

    pos: (..., 3) target x, y, z (metres), frame at hour angle gha.
    obs: (..., 3) observer latitude, longitude (radians), height (metres).
    gha: Greenwich hour angle of the frame's x axis (radians), broadcasts.
    partials: also return d(az, el, range)/d(x, y, z), shape (..., 3, 3)
        (DataArray dimensions "az_el_range", "xyz").
    out: an array (..., 3) for (az, el, range) (or (array, jacobian)) to
        write instead of new ones, as for ctogd.

    Returns (az, el, rng): azimuth from north through east in [0, 2*pi),
    elevation above the geodetic horizon, range in metres; or
    (az, el, rng, jacobian) with partials=True.
    """
    out = _ctotc(pos, obs, gha, optional=bool(partials), out=_out(out))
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
