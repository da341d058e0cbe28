# SPDX-License-Identifier: MIT
"""Calendar days, Julian day numbers, time records, time scales and the
leap-second list.

Wherever a reduced Julian date (rjd, JD - 2400000) is taken, a float is one
already, and numpy.datetime64 (any unit), datetime.datetime and
datetime.date are read as times of the caller's own scale, as in C: no scale
is converted on the way (an aware datetime is read in UTC). rjd() and
datetime64() convert both ways, exactly to the millisecond.
"""

from __future__ import annotations

from typing import Any, NamedTuple, Tuple, Union

import numpy as np

from . import _arrays as A
from . import _core
from .errors import LEAP_ERR_EMPTY, LEAP_OK, TimeScaleError

__all__ = [
    "rjd", "datetime64",
    "daysInYear", "daysInMonth", "getCalDay", "getJulianDay",
    "julday", "caldat", "tmtojul", "jultotm", "TimeRecord", "itojul", "jultoi",
    "tconv", "tcset", "LeapSeconds", "leap_seconds_parse", "leap_seconds_tai_utc",
]

_INT = A.ints
_I32 = A.Out(np.int32)
_F64 = A.Out(np.float64)


def _rjd_in(name: str = "rjd") -> A.In:
    return A.In(name, A.rjd)


def _ints(*names: str):
    return [A.In(n, _INT) for n in names]


_daysInYear = A.Routine(_core.daysInYear, _ints("year"), [_I32])
_daysInMonth = A.Routine(_core.daysInMonth, _ints("year", "month"), [_I32])
_getCalDay = A.Routine(_core.getCalDay, _ints("year", "yday"), [_I32, _I32])
_getJulianDay = A.Routine(_core.getJulianDay, _ints("year", "month", "day"), [_I32])
_julday = A.Routine(_core.julday, _ints("year", "month", "day"), [_I32])
_caldat = A.Routine(_core.caldat, _ints("jday"), [_I32] * 3)
_tmtojul = A.Routine(_core.tmtojul, _ints("tm_year", "tm_mon", "tm_mday", "tm_hour",
                                          "tm_min", "tm_sec"), [_F64])
# The reduced Julian dates jultotm and jultoi take: from -0.5 (1858
# November 16, 0h) on, with the Julian day number of the date inside int.
_RECORD_RJD_MIN = -0.5
_RECORD_RJD_END = float(2**31 - 2_400_000) - 0.5


def _record_rjd(x, name: str):
    """Times for jultotm and jultoi: ValueError naming the argument and the
    first element outside [-0.5, 2145083647.5) (NaN and NaT included), whose
    records would not be dates."""
    r = A.rjd(x, name)
    ok = (r >= _RECORD_RJD_MIN) & (r < _RECORD_RJD_END)
    if not ok.all():
        bad = np.argwhere(~ok)[0] if r.ndim else ()
        index = tuple(int(i) for i in bad)
        where = f" at index {index}" if index else ""
        raise ValueError(f"{name}{where} is {float(r[index])!r}, outside the times of a "
                         f"record ({_RECORD_RJD_MIN} to {_RECORD_RJD_END}, NaN and NaT refused)")
    return r


_jultotm = A.Routine(_core.jultotm, [A.In("rjd", _record_rjd)], [_I32] * 7)
_itojul = A.Routine(_core.itojul, _ints("idate", "itime"), [_F64])
_jultoi = A.Routine(_core.jultoi, [A.In("rjd", _record_rjd)], [_I32] * 2)
_tconv = A.Routine(_core.tconv, [_rjd_in()], [_F64],
                   on_failure=lambda fail, shape: TimeScaleError(fail[1]))


def _out(*xs):
    return tuple(A.scalar(x) for x in xs) if len(xs) > 1 else A.scalar(xs[0])


def rjd(t: Any) -> Any:
    """Reduced Julian dates (float64, JD - 2400000) of times given as
    numpy.datetime64 (any unit), datetime.datetime, datetime.date, or arrays
    and lists of them; floats are returned as they are. The result is the
    nearest float64 to the time (a millisecond time comes back exactly from
    datetime64()). NaT gives NaN. Anything else raises TypeError."""
    if A._is_dataarray(t) or A._is_dask(t):
        return A.Routine(lambda r, **_: ((r,), None), [_rjd_in()], [_F64])(t)[0]
    return A.scalar(A.rjd(t))


def datetime64(r: Any) -> Any:
    """numpy.datetime64[ms] of reduced Julian dates, rounded to the nearest
    millisecond; NaN gives NaT. A date outside datetime64[ms]'s range raises
    OverflowError, a non-number TypeError."""
    if A._is_dataarray(r) or A._is_dask(r):
        conv = A.Routine(lambda a, **_: ((A.datetime64(a),), None),
                         [A.In("rjd", A.floats)], [A.Out("datetime64[ms]")])
        return conv(r)[0]
    return A.datetime64(r)


# ---------------------------------------------------------------------------
# Calendar days
# ---------------------------------------------------------------------------

def daysInYear(year):
    """366 for a leap year (divisible by 4 and not 100, or by 400), else 365.

    The Gregorian rule applies to every year number, 0 and negative included.
    year: int array-like. Returns int32.
    """
    return _out(*_daysInYear(year))


def daysInMonth(year, month):
    """Days in month 1..12 of year (February depends on year); -1 for month 0
    and for any month below 0 or above 12. Broadcasts; returns int32."""
    return _out(*_daysInMonth(year, month))


def getCalDay(year, yday):
    """Month and day of the month of day-of-year yday (1 is January 1).

    yday <= 0 gives month 1 and day yday; a yday beyond the year gives month
    13 and day yday - daysInYear(year). Broadcasts; returns (month, day),
    int32.
    """
    return _out(*_getCalDay(year, yday))


def getJulianDay(year, month, day):
    """Day of the year (1..366) of a date; -1 for a month outside 1..12, a
    day <= 0 or a day beyond the month's length. Broadcasts; int32."""
    return _out(*_getJulianDay(year, month, day))


# ---------------------------------------------------------------------------
# Julian day numbers
# ---------------------------------------------------------------------------

def julday(year, month, day):
    """Julian day number of a date (Julian calendar to 1582-10-04, Gregorian
    from 1582-10-15); year != 0, negative before year 1; -1 for year 0.

    Month and day are not checked: out-of-range values go through the same
    arithmetic. Broadcasts; returns int32.
    """
    return _out(*_julday(year, month, day))


def caldat(jday):
    """Calendar date (year, month, day) of Julian day number jday, int32
    arrays. Right for jday >= -1401 (4717 BC March 1)."""
    return _out(*_caldat(jday))


# ---------------------------------------------------------------------------
# Time records
# ---------------------------------------------------------------------------

class TimeRecord(NamedTuple):
    """The members of struct tm that jultotm writes, with C's conventions:
    tm_year is years since 1900, tm_mon is 0..11."""

    tm_year: Any
    tm_mon: Any
    tm_mday: Any
    tm_hour: Any
    tm_min: Any
    tm_sec: Any
    tm_isdst: Any


def tmtojul(tm_year, tm_mon, tm_mday, tm_hour=0, tm_min=0, tm_sec=0):
    """Reduced Julian date of broken-down times given by struct tm's members.

    tm_year: years since 1900; tm_mon: months since January (0..11);
    tm_mday: 1..31; tm_hour, tm_min, tm_sec. Not normalised (tm_sec 60 is a
    minute more), no time zone. All broadcast; returns float64.

    The first six fields of a TimeRecord from jultotm go back in:
    tmtojul(*rec[:6]).
    """
    return _out(*_tmtojul(tm_year, tm_mon, tm_mday, tm_hour, tm_min, tm_sec))


def jultotm(rjd):
    """The struct tm members of reduced Julian dates rjd (>= -0.5; or
    datetime64/datetime).

    Returns a TimeRecord of int32 arrays (tm_isdst is 0). A time less than
    half a millisecond before a second counts as that second.

    Raises ValueError naming rjd and the first element that is NaN (NaT),
    infinite, below -0.5 or at or beyond 2145083647.5 (where the day number
    no longer fits in an int): an int record has no NaN to give for it.
    For a dask or xarray input the check runs chunk by chunk when computed.
    """
    sec, mnt, hour, mday, mon, year, isdst = _jultotm(rjd)
    return TimeRecord(*_out(year, mon, mday, hour, mnt, sec, isdst))


def itojul(idate, itime):
    """Reduced Julian date of a packed date YYMMDD (years 1950..2049) and a
    packed time HHMMSSmmm. Broadcasts; returns float64."""
    return _out(*_itojul(idate, itime))


def jultoi(rjd):
    """Packed date YYMMDD and packed time HHMMSSmmm (rounded to the
    millisecond) of reduced Julian dates rjd (>= -0.5; or
    datetime64/datetime); the century is dropped. Returns (idate, itime),
    int32.

    Raises ValueError for the times jultotm refuses (NaN, NaT, infinities,
    below -0.5, at or beyond 2145083647.5).
    """
    return _out(*_jultoi(rjd))


# ---------------------------------------------------------------------------
# Time scales
# ---------------------------------------------------------------------------

def _spec(s: Any, name: str) -> str:
    if not isinstance(s, str):
        raise TypeError(f"{name} must be a str")
    if "\0" in s:
        raise ValueError(f"{name} contains a NUL character")
    return s


def tconv(spec: str, rjd):
    """Convert reduced Julian dates between the "utc", "ut1" and "tdt" scales.

    spec: "<inp>:<out>", exactly 7 characters, e.g. "utc:tdt".
    rjd: times in the input scale (floats, or datetime64/datetime read in
        that scale). Returns float64 reduced Julian dates of the output
        scale (datetime64() turns them back).

    TDT - UTC is the offset set by tcset or, while it is 0, the library's
    cubic model of the input time.

    A NaN time (NaT) gives NaN. Raises TimeScaleError with the library's
    message for a bad spec (checked before any time is converted, also when
    rjd is empty or lazy).
    """
    spec = _spec(spec, "spec")
    _, fail = _core.tconv(np.zeros(1), text=spec)
    if fail is not None:
        raise TimeScaleError(fail[1])
    return _out(*_tconv(rjd, text=spec))


_DAY_SECONDS = 86_400.0


def tcset(ident: str, value: float) -> None:
    """Set a time-scale offset in seconds: ident "tdt-utc" or "ut1-utc".

    Setting "tdt-utc" to 0 brings back the default model. The offsets are
    process-wide; this waits until no tconv of this module runs.
    Raises TimeScaleError ("identifier should be tdt-utc | ut1-utc"), and
    ValueError naming the value for one that is not finite or lies more
    than a day (86400 s) either way, as the command refuses them; the
    offset is then left as it was.
    """
    ident = _spec(ident, "ident")
    v = float(value)
    if not (np.isfinite(v) and -_DAY_SECONDS <= v <= _DAY_SECONDS):
        raise ValueError(f"value {v!r} s for {ident!r} is out of range: an offset "
                         f"lies within a day ({_DAY_SECONDS:g} s) either way")
    msg = _core.tcset(ident, v)
    if msg is not None:
        raise TimeScaleError(msg)


# ---------------------------------------------------------------------------
# The leap-second list
# ---------------------------------------------------------------------------

class LeapSeconds(NamedTuple):
    """The steps of a leap-second list and its expiry, as
    leap_seconds_parse gives them."""
    #: UTC reduced Julian date from which each step holds, increasing.
    rjd: np.ndarray
    #: TAI - UTC (seconds) from each step on.
    tai_utc: np.ndarray
    #: Reduced Julian date (UTC) at which the list expires; 0 when it names none.
    expires: float


def leap_seconds_parse(text: Union[bytes, str]) -> LeapSeconds:
    """The steps of TAI - UTC and the expiry of a leap-second list: the text
    of a file such as tzdata's leap-seconds.list (which the caller reads),
    parsed by the library (osmi_leap_seconds_parse).

    Every line must be one of the list's forms ("SECONDS TAI-UTC [#
    comment]", "#@ SECONDS", a comment, a blank line); a step's date is
    SECONDS / 86400.0 + 15020.5. Raises ValueError "line N: <the library's
    message>" for a line of no form of it or a step out of order (e.g.
    "line 3: expected SECONDS TAI-UTC"), and "no leap seconds" for a text
    without a step.
    """
    if isinstance(text, str):
        text = text.encode()
    if not isinstance(text, bytes):
        raise TypeError("text must be bytes or str")
    status, rjd, tai_utc, expires, line, msg = _core.leap_seconds_parse(text)
    if status == LEAP_ERR_EMPTY:
        raise ValueError(msg)
    if status != LEAP_OK:
        raise ValueError(f"line {line}: {msg}")
    return LeapSeconds(rjd, tai_utc, expires)


def leap_seconds_tai_utc(rjd, tai_utc, expires: float, utc: float) -> Tuple[float, int]:
    """TAI - UTC (seconds) at the UTC reduced Julian date utc, from the steps
    of a leap-second list (``leap_seconds_tai_utc(*leap_seconds_parse(text),
    utc)``), by the library (osmi_leap_seconds_tai_utc).

    Returns (value, status): the value of the last step at or before utc
    with LEAP_OK, or with LEAP_EXPIRED when utc lies at or after the
    list's expiry (the list vouches for nothing past it, which callers
    report); NaN with LEAP_ERR_BEFORE when utc lies before the first step
    (1972 January 1 for the IERS list) or is NaN.
    """
    status, value = _core.leap_seconds_tai_utc(np.asarray(rjd, np.float64),
                                               np.asarray(tai_utc, np.float64),
                                               float(expires), float(utc))
    return value, status
