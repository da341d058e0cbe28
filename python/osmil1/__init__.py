# SPDX-License-Identifier: MIT
"""osmil1 - the osmi-l1 Level-1 library for the OSMI imager, for numpy.

Every routine of the library's C interface, taking numpy arrays (or anything
numpy turns into one) and broadcasting them by numpy's rules:

* calendar days: daysInYear, daysInMonth, getCalDay, getJulianDay
* Julian day numbers: julday, caldat
* time records: tmtojul, jultotm, itojul, jultoi
* time scales: tconv, tcset
* Earth orientation: obliq, gmha, gmhadot
* Kepler's equation: eanom
* the Sun: sunpos
* geodesy and view location: ctogd (over osmi_ctogd_n), ctotc, locate
* calibration: Calibrator (one osmi_cal_context each), calibrate_l1a_osmi
  (the process-wide store), get_cal_osmi

Each element is computed by the library's own C routine, in a C++ loop that
runs without the GIL: results are bit-identical to calling the C routines one
by one. Arrays that stand for a vector carry it in their last axis
(positions (..., 3), position and velocity (..., 6)); all other axes
broadcast. A scalar input gives numpy scalars back.

Failures of tconv, tcset, eanom and sunpos raise TimeScaleError or
KeplerError with the library's own message; negative calibration statuses
raise CalibrationError with .status; locate's statuses come back as an
array (LOCATE_OK, LOCATE_MISS, LOCATE_BEHIND).

The library's process-wide state is guarded here for Python threads: tcset
waits until no tconv of this module runs, and calibrate_l1a_osmi calls are
serialised. Calls made from C code outside this module are not covered.
"""

from __future__ import annotations

import os
from typing import Any, NamedTuple, Optional, Tuple

import numpy as np

from . import _core

__all__ = [
    "Error", "TimeScaleError", "KeplerError", "CalibrationError",
    "FAILURE", "LOCATE_OK", "LOCATE_MISS", "LOCATE_BEHIND",
    "CAL_OK", "CAL_ERR_FILE", "CAL_ERR_READ", "CAL_ERR_NO_ENTRY",
    "CAL_ERR_NO_MEMORY", "CAL_ERR_ARGUMENT", "CAL_STATUS_MEANINGS",
    "daysInYear", "daysInMonth", "getCalDay", "getJulianDay",
    "julday", "caldat", "tmtojul", "jultotm", "TimeRecord", "itojul", "jultoi",
    "tconv", "tcset", "obliq", "gmha", "gmhadot", "eanom", "sunpos",
    "ctogd", "ctotc", "locate",
    "CalEntry", "get_cal_osmi", "calibrate_l1a_osmi", "Calibrator",
]

__version__ = "0.1.0"

#: The failure value of eanom and tconv in the C interface (-1e-20).
FAILURE: float = _core.FAILURE

#: Statuses of locate.
LOCATE_OK = 0
LOCATE_MISS = 1
LOCATE_BEHIND = 2

#: Statuses of the calibration family.
CAL_OK = 0
CAL_ERR_FILE = -1
CAL_ERR_READ = -2
CAL_ERR_NO_ENTRY = -3
CAL_ERR_NO_MEMORY = -4
CAL_ERR_ARGUMENT = -5

#: What each negative calibration status means.
CAL_STATUS_MEANINGS = {
    CAL_ERR_FILE: "the calibration table cannot be opened or closed",
    CAL_ERR_READ: "a vdata or field of the calibration table cannot be attached or read",
    CAL_ERR_NO_ENTRY: "no calibration entry covers the time",
    CAL_ERR_NO_MEMORY: "a working buffer cannot be allocated",
    CAL_ERR_ARGUMENT: "an argument is outside its documented limits",
}


# ---------------------------------------------------------------------------
# Exceptions
# ---------------------------------------------------------------------------

class Error(Exception):
    """Base class of the errors the library reports."""


class TimeScaleError(Error, ValueError):
    """tconv or tcset refused its spec or identifier.

    .message is the library's own message, e.g.
    "conversion spec should be <inp_type>:<out_type>".
    """

    def __init__(self, message: str):
        super().__init__(message)
        self.message = message


class KeplerError(Error, ArithmeticError):
    """eanom (directly or inside sunpos) failed for an element.

    .message is the library's message ("eanom - non-elliptic orbit" or
    "eanom: eccentric anomaly iteration failed to converge"); .index is the
    index of the first failing element in the broadcast shape.
    """

    def __init__(self, message: str, index: Tuple[int, ...]):
        where = f" (at index {index})" if index else ""
        super().__init__(message + where)
        self.message = message
        self.index = index


class CalibrationError(Error):
    """A calibration routine returned a negative status.

    .status is the status (-1 to -5), .meaning its meaning, .table the table
    path, and .line the scan line that failed (None for get_cal_osmi).
    """

    def __init__(self, status: int, table: str, line: Optional[int] = None):
        self.status = status
        self.meaning = CAL_STATUS_MEANINGS.get(status, "unknown status")
        self.table = table
        self.line = line
        where = f", scan line {line}" if line is not None else ""
        super().__init__(f"calibration status {status}: {self.meaning} "
                         f"(table {table!r}{where})")


# ---------------------------------------------------------------------------
# Argument conversion
# ---------------------------------------------------------------------------

_INT_RANGE = {np.dtype(np.int16): (-(2**15), 2**15 - 1),
              np.dtype(np.int32): (-(2**31), 2**31 - 1)}


def _ints(x: Any, name: str, dtype: Any = np.int32) -> np.ndarray:
    """x as an array of the C integer type, refusing non-integers and values
    that the type cannot hold (instead of letting them wrap)."""
    a = np.asarray(x)
    dt = np.dtype(dtype)
    if a.dtype == dt:
        return a
    if a.dtype.kind not in "iub":
        raise TypeError(f"{name} must be integers, not {a.dtype}")
    if a.size and a.dtype.kind != "b":
        lo, hi = _INT_RANGE[dt]
        if a.min() < lo or a.max() > hi:
            raise OverflowError(f"{name} does not fit in {dt}")
    return a.astype(dt)


def _floats(x: Any) -> np.ndarray:
    return np.asarray(x, dtype=np.float64)


def _c_string(s: str, name: str) -> str:
    if not isinstance(s, str):
        raise TypeError(f"{name} must be a str")
    if "\0" in s:
        raise ValueError(f"{name} contains a NUL character")
    return s


def _path(path: Any) -> bytes:
    p = os.fsencode(path)
    if b"\0" in p:
        raise ValueError("the table path contains a NUL character")
    return p


def _out(a: Any) -> Any:
    """A 0-d result as a numpy scalar, like numpy's own functions."""
    if isinstance(a, np.ndarray) and a.ndim == 0:
        return a[()]
    return a


def _index(flat: int, shape: Tuple[int, ...]) -> Tuple[int, ...]:
    return tuple(int(i) for i in np.unravel_index(flat, shape)) if shape else ()


def _errors(errors: str) -> bool:
    if errors not in ("raise", "nan"):
        raise ValueError("errors must be 'raise' or 'nan'")
    return errors == "raise"


# ---------------------------------------------------------------------------
# Calendar days
# ---------------------------------------------------------------------------

def daysInYear(year):
    """366 for a leap year (divisible by 4 and not 100, or by 400), else 365.

    The Gregorian rule applies to every year number, 0 and negative included.
    year: int array-like. Returns int32.
    """
    return _out(_core.daysInYear(_ints(year, "year")))


def daysInMonth(year, month):
    """Days in month 1..12 of year (February depends on year); -1 for month 0
    and for any month below 0 or above 12. Broadcasts; returns int32."""
    return _out(_core.daysInMonth(_ints(year, "year"), _ints(month, "month")))


def getCalDay(year, yday):
    """Month and day of the month of day-of-year yday (1 is January 1).

    yday <= 0 gives month 1 and day yday; a yday beyond the year gives month
    13 and day yday - daysInYear(year). Broadcasts; returns (month, day),
    int32.
    """
    m, d = _core.getCalDay(_ints(year, "year"), _ints(yday, "yday"))
    return _out(m), _out(d)


def getJulianDay(year, month, day):
    """Day of the year (1..366) of a date; -1 for a month outside 1..12, a
    day <= 0 or a day beyond the month's length. Broadcasts; int32."""
    return _out(_core.getJulianDay(_ints(year, "year"), _ints(month, "month"),
                                   _ints(day, "day")))


# ---------------------------------------------------------------------------
# Julian day numbers
# ---------------------------------------------------------------------------

def julday(year, month, day):
    """Julian day number of a date (Julian calendar to 1582-10-04, Gregorian
    from 1582-10-15); year != 0, negative before year 1; -1 for year 0.

    Month and day are not checked: out-of-range values go through the same
    arithmetic. Broadcasts; returns int32.
    """
    return _out(_core.julday(_ints(year, "year"), _ints(month, "month"),
                             _ints(day, "day")))


def caldat(jday):
    """Calendar date (year, month, day) of Julian day number jday, int32
    arrays. Right for jday >= -1401 (4717 BC March 1)."""
    y, m, d = _core.caldat(_ints(jday, "jday"))
    return _out(y), _out(m), _out(d)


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
    return _out(_core.tmtojul(_ints(tm_year, "tm_year"), _ints(tm_mon, "tm_mon"),
                              _ints(tm_mday, "tm_mday"), _ints(tm_hour, "tm_hour"),
                              _ints(tm_min, "tm_min"), _ints(tm_sec, "tm_sec")))


def jultotm(rjd):
    """The struct tm members of reduced Julian dates rjd (>= -0.5).

    Returns a TimeRecord of int32 arrays (tm_isdst is 0). A time less than
    half a millisecond before a second counts as that second.
    """
    sec, mnt, hour, mday, mon, year, isdst = _core.jultotm(_floats(rjd))
    return TimeRecord(_out(year), _out(mon), _out(mday), _out(hour), _out(mnt),
                      _out(sec), _out(isdst))


def itojul(idate, itime):
    """Reduced Julian date of a packed date YYMMDD (years 1950..2049) and a
    packed time HHMMSSmmm. Broadcasts; returns float64."""
    return _out(_core.itojul(_ints(idate, "idate"), _ints(itime, "itime")))


def jultoi(rjd):
    """Packed date YYMMDD and packed time HHMMSSmmm (rounded to the
    millisecond) of reduced Julian dates rjd (>= -0.5); the century is
    dropped. Returns (idate, itime), int32."""
    d, t = _core.jultoi(_floats(rjd))
    return _out(d), _out(t)


# ---------------------------------------------------------------------------
# Time scales
# ---------------------------------------------------------------------------

def tconv(spec: str, rjd):
    """Convert reduced Julian dates between the "utc", "ut1" and "tdt" scales.

    spec: "<inp>:<out>", exactly 7 characters, e.g. "utc:tdt".
    rjd: times in the input scale (array-like). Returns float64.

    TDT - UTC is the offset set by tcset or, while it is 0, the library's
    cubic model of the input time.

    Raises TimeScaleError with the library's message for a bad spec (checked
    also when rjd is empty).
    """
    out, msg = _core.tconv(_c_string(spec, "spec"), _floats(rjd))
    if msg is not None:
        raise TimeScaleError(msg)
    return _out(out)


def tcset(ident: str, value: float) -> None:
    """Set a time-scale offset in seconds: ident "tdt-utc" or "ut1-utc".

    Setting "tdt-utc" to 0 brings back the default model. The offsets are
    process-wide; this waits until no tconv of this module runs.
    Raises TimeScaleError ("identifier should be tdt-utc | ut1-utc").
    """
    msg = _core.tcset(_c_string(ident, "ident"), float(value))
    if msg is not None:
        raise TimeScaleError(msg)


# ---------------------------------------------------------------------------
# Earth orientation, Kepler's equation, the Sun
# ---------------------------------------------------------------------------

def obliq(rjd):
    """Mean obliquity of the ecliptic (radians) and its rate (radians/day)
    at reduced Julian dates rjd. Returns (eps, epsdot), float64."""
    eps, epsdot = _core.obliq(_floats(rjd))
    return _out(eps), _out(epsdot)


def gmha(rjd):
    """Greenwich mean hour angle (radians, 0 <= result < 2*pi) at reduced
    Julian dates rjd: the gha of ctogd and ctotc for a celestial frame."""
    return _out(_core.gmha(_floats(rjd)))


def gmhadot(rjd):
    """Rate of the Greenwich mean hour angle, radians per day."""
    return _out(_core.gmhadot(_floats(rjd)))


def eanom(manom, ecc, *, errors: str = "raise"):
    """Eccentric anomaly E with E - ecc*sin(E) = manom (radians, not reduced
    to a range), for 0 <= ecc <= 1. Broadcasts; returns float64.

    errors="raise" (default) raises KeplerError with the library's message
    for the first failing element; errors="nan" gives NaN for failing
    elements instead.
    """
    stop = _errors(errors)
    m, e = _floats(manom), _floats(ecc)
    out, fail = _core.eanom(m, e, stop)
    if fail is not None and stop:
        raise KeplerError(fail[1], _index(fail[0], out.shape))
    return _out(out)


def sunpos(rjd, *, errors: str = "raise"):
    """The Sun's geocentric position (metres, mean equator and equinox of
    date) at reduced Julian dates rjd: an array of shape rjd.shape + (3,).

    The only failure is eanom's (a NaN time, or a date far outside any
    realistic range): errors="raise" raises KeplerError with its message,
    errors="nan" gives NaN positions.
    """
    stop = _errors(errors)
    r = _floats(rjd)
    out, fail = _core.sunpos(r, stop)
    if fail is not None and stop:
        raise KeplerError(fail[1], _index(fail[0], r.shape))
    return out


# ---------------------------------------------------------------------------
# Geodesy and view location
# ---------------------------------------------------------------------------

def ctogd(pos, gha=0.0, partials: bool = False):
    """Earth-centred Cartesian positions to geodetic coordinates.

    pos: (..., 3) x, y, z in metres, in the frame at hour angle gha.
    gha: Greenwich hour angle of the frame's x axis (radians); 0 for an
        Earth-fixed frame. A scalar goes through the library's batch routine
        osmi_ctogd_n; an array broadcasts against pos[..., 0].
    partials: also return d(lat, lon, h)/d(x, y, z), shape (..., 3, 3),
        row i the derivatives of output i.

    Returns (lat, lon, h) (radians, radians in [-pi, pi), metres), each of
    the broadcast shape, or (lat, lon, h, jacobian) with partials=True.
    """
    geo, jac = _core.ctogd(_floats(pos), _floats(gha), bool(partials))
    lat, lon, h = _out(geo[..., 0]), _out(geo[..., 1]), _out(geo[..., 2])
    if partials:
        return lat, lon, h, jac
    return lat, lon, h


def ctotc(pos, obs, gha=0.0, partials: bool = False):
    """Azimuth, elevation and range of targets seen from observers.

    pos: (..., 3) target x, y, z (metres), frame at hour angle gha.
    obs: (..., 3) observer latitude, longitude (radians), height (metres).
    gha: Greenwich hour angle of the frame's x axis (radians), broadcasts.
    partials: also return d(az, el, range)/d(x, y, z), shape (..., 3, 3).

    Returns (az, el, rng): azimuth from north through east in [0, 2*pi),
    elevation above the geodetic horizon, range in metres; or
    (az, el, rng, jacobian) with partials=True.
    """
    topo, jac = _core.ctotc(_floats(pos), _floats(obs), _floats(gha), bool(partials))
    az, el, rng = _out(topo[..., 0]), _out(topo[..., 1]), _out(topo[..., 2])
    if partials:
        return az, el, rng, jac
    return az, el, rng


def locate(posvel, att, view):
    """Where lines of sight from a spacecraft meet the Earth ellipsoid.

    posvel: (..., 6) position (metres) and velocity (any unit).
    att: (..., 3) pitch, roll, yaw of the instrument against the orbital
        frame (radians).
    view: (..., 2) view angles toward the instrument's +x and -y (radians).
    The leading axes broadcast: e.g. posvel (lines, 1, 6), att (lines, 1, 3)
    and view (npix, 2) locate a whole granule.

    Returns (points, status): points (..., 3) in the frame of posvel,
    status (...) int32: LOCATE_OK (0), LOCATE_MISS (1, the line misses the
    ellipsoid) or LOCATE_BEHIND (2, the meeting point lies behind). Points
    whose status is not 0 are NaN. Misses are not errors.
    """
    points, status = _core.locate(_floats(posvel), _floats(att), _floats(view))
    return points, _out(status)


# ---------------------------------------------------------------------------
# Radiometric calibration
# ---------------------------------------------------------------------------

class CalEntry(NamedTuple):
    """A calibration entry as get_cal_osmi reads it (float32 arrays, band 0
    first; slopes and dcs as (8, 96): band, position)."""

    cal_year: int
    cal_day: int
    cal_msec: int
    eoffset: Any
    egain: Any
    tempcorr: Any
    mirror: Any
    t_const: Any
    t_linear: Any
    t_quadratic: Any
    slopes: Any
    dcs: Any
    scan_mod: Any


def _int_scalar(x: Any, name: str, dtype: Any) -> int:
    a = _ints(x, name, dtype)
    if a.ndim != 0:
        raise ValueError(f"{name} must be a scalar")
    return int(a)


def get_cal_osmi(table, start_year: int, start_day: int, end_day: int,
                 scan_msec: int) -> CalEntry:
    """Open a calibration table, select the entry that covers a scan time
    (with the roll-over rule on end_day), read its parameters, close it.

    Raises CalibrationError for a negative status (-1 the table cannot be
    opened or closed, -2 a vdata or field cannot be read, -3 no entry covers
    the time, -4 out of memory).
    """
    status, entry = _core.get_cal_osmi(
        _path(table), _int_scalar(start_year, "start_year", np.int16),
        _int_scalar(start_day, "start_day", np.int16),
        _int_scalar(end_day, "end_day", np.int16),
        _int_scalar(scan_msec, "scan_msec", np.int32))
    if status < 0:
        raise CalibrationError(status, os.fsdecode(table))
    return CalEntry(**entry)


def _scan_args(counts, start, end_day, scan_msec, pos_index, temperature):
    """The arguments of a calibration call, checked, with counts as
    (lines, 8, npix) and one scan_msec per line."""
    c = _ints(counts, "counts", np.int16)
    if c.ndim < 2 or c.shape[-2] != 8:
        raise ValueError("counts must have shape (..., 8, npix)")
    try:
        year, day, msec = start
    except (TypeError, ValueError):
        raise TypeError("start must be (year, day, msec)") from None
    year = _int_scalar(year, "start year", np.int16)
    day = _int_scalar(day, "start day", np.int16)
    msec = _int_scalar(msec, "start msec", np.int32)
    end = day if end_day is None else _int_scalar(end_day, "end_day", np.int16)
    lead = c.shape[:-2]
    ms = np.broadcast_to(_ints(scan_msec, "scan_msec"), lead).reshape(-1)
    args = _core.ScanArgs(year, day, msec, end,
                          _int_scalar(pos_index, "pos_index", np.int32),
                          _int_scalar(temperature, "temperature", np.int16))
    return args, np.ascontiguousarray(ms), c.reshape((-1,) + c.shape[-2:]), lead


def _finish(status, line, out, lead, table):
    if status < 0:
        # The failing line: None for a single line, its index otherwise.
        where = None
        if len(lead) == 1:
            where = int(line)
        elif lead:
            where = _index(line, lead)
        raise CalibrationError(status, os.fsdecode(table), where)
    return out.reshape(lead + out.shape[-2:])


def calibrate_l1a_osmi(table, counts, *, start, end_day=None, scan_msec,
                       pos_index, temperature):
    """Calibrate scan lines with the library's process-wide parameter store.

    Same arguments and result as Calibrator.calibrate, with the table given
    here. The store is shared by the whole process (also by C code that
    calls calibrate_l1a_osmi): this module serialises its own calls. Its
    cache key is the start alone: a call with another table but the start
    of the last load uses the entry already loaded. Use a Calibrator per
    table, thread or process to calibrate several files at once.
    """
    p = _path(table)
    args, ms, c, lead = _scan_args(counts, start, end_day, scan_msec, pos_index,
                                   temperature)
    status, line, out = _core.calibrate_l1a_osmi(p, args, ms, c)
    return _finish(status, line, out, lead, table)


class Calibrator:
    """Calibration of Level-1A scan lines with a parameter store of its own
    (an osmi_cal_context), over one calibration table.

    The table is read on the first call and again whenever the data's start
    (year, day, msec) changes; lines of one data file open it once. A
    Calibrator may be shared between threads (its calls then take turns);
    for parallel work give each thread or process its own. Pickling gives a
    new Calibrator over the same table (with an empty store), so one can be
    sent to worker processes.

    Use as a context manager, or call close(), to release the store early.
    """

    def __init__(self, table):
        self._table = table
        self._path = _path(table)
        self._ctx = _core.Context()

    @property
    def table(self):
        """The calibration table this Calibrator reads."""
        return self._table

    def calibrate(self, counts, *, start, end_day=None, scan_msec, pos_index,
                  temperature):
        """Calibrate scan lines: for each band, (count - DC) clipped to
        0..1023, times the band's factor.

        counts: int16 array-like of shape (8, npix), band-major, or
            (..., 8, npix) for several lines.
        start: (year, day of the year, millisecond of the day) of the data's
            start, the cache key.
        end_day: the data's end day, for the roll-over rule of the entry
            selection; default: the start's day.
        scan_msec: millisecond of the day of the line; an array broadcasts
            over the leading axes of counts (one value per line).
        pos_index: 0..95, the position (95 - pos_index) and gain column.
        temperature: int16, multiplies each band's temperature coefficient.

        Returns float32 of the shape of counts. Raises CalibrationError with
        the status (-1 table cannot be opened or closed, -2 vdata/field
        cannot be read, -3 no entry covers the time, -4 out of memory,
        -5 invalid argument) and the failing line.
        """
        args, ms, c, lead = _scan_args(counts, start, end_day, scan_msec,
                                       pos_index, temperature)
        status, line, out = self._ctx.calibrate(self._path, args, ms, c)
        return _finish(status, line, out, lead, self._table)

    def close(self) -> None:
        """Release the parameter store; later calls raise ValueError."""
        self._ctx.close()

    @property
    def closed(self) -> bool:
        return self._ctx.closed

    def __enter__(self) -> "Calibrator":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __reduce__(self):
        return (Calibrator, (self._table,))

    def __repr__(self) -> str:
        state = " closed" if self.closed else ""
        return f"<osmil1.Calibrator {os.fsdecode(self._table)!r}{state}>"
