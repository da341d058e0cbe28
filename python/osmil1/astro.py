# SPDX-License-Identifier: MIT
"""Earth orientation (obliq, gmha, gmhadot), Kepler's equation (eanom) and
the Sun (sunpos). Times are reduced Julian dates, or datetime64/datetime
read in the caller's scale (see osmil1.time)."""

from __future__ import annotations

import numpy as np

from . import _arrays as A
from . import _core
from .errors import KeplerError

__all__ = ["obliq", "gmha", "gmhadot", "eanom", "sunpos"]

_F64 = A.Out(np.float64)
_RJD = A.In("rjd", A.rjd)


def _kepler_error(fail, shape):
    index = tuple(int(i) for i in np.unravel_index(fail[0], shape)) if shape else ()
    return KeplerError(fail[1], index)


_obliq = A.Routine(_core.obliq, [_RJD], [_F64, _F64])
_gmha = A.Routine(_core.gmha, [_RJD], [_F64])
_gmhadot = A.Routine(_core.gmhadot, [_RJD], [_F64])
def _nan_in_nan_out(fn, stand_in):
    """fn's loop with NaN inputs (NaT among times) giving NaN outputs
    instead of a failure: those elements are computed from stand_in values,
    which cannot fail, and then set to NaN, so that a failure reported is
    always one of a real number and its index stays the caller's."""

    def run(*arrays, **kw):
        nan = np.zeros(np.broadcast_shapes(*(a.shape for a in arrays)), bool)
        for a in arrays:
            nan |= np.isnan(a)
        if not nan.any():
            return fn(*arrays, **kw)
        filled = [np.where(nan, v, a) for a, v in zip(arrays, stand_in)]
        outs, fail = fn(*filled, **kw)
        for o in outs:
            if o is not None:
                o[nan] = np.nan
        return outs, fail

    return run


_eanom = A.Routine(_nan_in_nan_out(_core.eanom, (0.0, 0.0)),
                   [A.In("manom", A.floats), A.In("ecc", A.floats)], [_F64],
                   on_failure=_kepler_error)
_sunpos = A.Routine(_nan_in_nan_out(_core.sunpos, (51544.5,)), [_RJD],
                    [A.Out(np.float64, (("xyz", 3),))], on_failure=_kepler_error)


def _stop(errors: str) -> bool:
    if errors not in ("raise", "nan"):
        raise ValueError("errors must be 'raise' or 'nan'")
    return errors == "raise"


def obliq(rjd):
    """Mean obliquity of the ecliptic (radians) and its rate (radians/day)
    at reduced Julian dates rjd. Returns (eps, epsdot), float64."""
    eps, epsdot = _obliq(rjd)
    return A.named(eps, "eps"), A.named(epsdot, "epsdot")


def gmha(rjd):
    """Greenwich mean hour angle (radians, 0 <= result < 2*pi) at reduced
    Julian dates rjd: the gha of ctogd and ctotc for a celestial frame."""
    return A.named(_gmha(rjd)[0], "gmha")


def gmhadot(rjd):
    """Rate of the Greenwich mean hour angle, radians per day."""
    return A.named(_gmhadot(rjd)[0], "gmhadot")


def eanom(manom, ecc, *, errors: str = "raise"):
    """Eccentric anomaly E with E - ecc*sin(E) = manom (radians, not reduced
    to a range), for 0 <= ecc <= 1. Broadcasts; returns float64.

    A NaN in manom or ecc gives NaN for that element, never an error.
    errors="raise" (default) raises KeplerError with the library's message
    for the first failing element; errors="nan" gives NaN for failing
    elements instead.
    """
    return A.named(_eanom(manom, ecc, stop=_stop(errors))[0], "eanom")


def sunpos(rjd, *, errors: str = "raise"):
    """The Sun's geocentric position (metres, mean equator and equinox of
    date) at reduced Julian dates rjd: an array of shape rjd.shape + (3,)
    (a DataArray gets a trailing dimension "xyz").

    A NaN time (NaT in datetime64) gives a NaN position for that element,
    never an error. The only failure is eanom's, for a date far outside any
    realistic range: errors="raise" raises KeplerError with its message,
    errors="nan" gives NaN positions.
    """
    out = _sunpos(rjd, stop=_stop(errors))[0]
    return out.rename("sun") if A._is_dataarray(out) else out
