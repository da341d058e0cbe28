# SPDX-License-Identifier: MIT
"""Radiometric calibration: Calibrator (a parameter store of its own over
one table), calibrate_l1a_osmi (one store per table for the whole module),
get_cal_osmi (one entry's parameters), and write_sample_table (the demo's
bundled sample table)."""

from __future__ import annotations

import datetime as _dt
import errno
import os
import stat
import threading
from importlib import resources
from typing import Any, Dict, NamedTuple

import numpy as np

from . import _arrays as A
from . import _core
from .errors import (CAL_ERR_ARGUMENT, CAL_ERR_FILE, CAL_ERR_READ, CalibrationArgumentError,
                     CalibrationError, CalibrationFileNotFoundError,
                     CalibrationIsADirectoryError, CalibrationPermissionError)

__all__ = ["CalEntry", "get_cal_osmi", "calibrate_l1a_osmi", "Calibrator",
           "write_sample_table"]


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


def _path(path: Any) -> bytes:
    p = os.fsencode(path)
    if b"\0" in p:
        raise ValueError("the table path contains a NUL character")
    return p


def _int_scalar(x: Any, name: str, dtype: Any) -> int:
    a = A.ints(x, name, dtype)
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
        raise _table_error(status, os.fsdecode(table))
    return CalEntry(**entry)


_TABLE_KINDS = {errno.ENOENT: CalibrationFileNotFoundError, errno.EISDIR: CalibrationIsADirectoryError,
                errno.EACCES: CalibrationPermissionError, errno.EPERM: CalibrationPermissionError}


def _check_table(table: Any) -> bytes:
    """The table's path, after checking that it names a readable calibration
    table: CalibrationFileNotFoundError, CalibrationIsADirectoryError or
    CalibrationPermissionError (also the OSError that open() raises) for a
    path that cannot be read, CalibrationError with the library's status
    for a file that is not a table."""
    p = _path(table)
    name = os.fsdecode(p)
    try:
        if stat.S_ISDIR(os.stat(name).st_mode):
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), name)
        with open(name, "rb"):
            pass
    except OSError as e:
        kind = _TABLE_KINDS.get(e.errno)
        if kind is None:
            raise
        raise kind(CAL_ERR_FILE, name) from None
    # A time no table covers would give "no entry" (-3): the table is read,
    # and only a file the library cannot take as a table fails here.
    status, _ = _core.get_cal_osmi(p, 2000, 1, 1, 0)
    if status in (CAL_ERR_FILE, CAL_ERR_READ):
        raise _table_error(status, name)
    return p


#: What a table that opens but that HDF4 cannot open is, in the command's words.
NOT_HDF4 = "cannot be opened as an HDF4 file (not HDF4, or truncated)"


def _table_error(status: int, name: str, line=None) -> CalibrationError:
    """The CalibrationError of a status; status -1 for a regular file that
    opens says that it is not HDF4, or truncated."""
    reason = None
    if status == CAL_ERR_FILE:
        try:
            with open(name, "rb") as f:
                if stat.S_ISREG(os.fstat(f.fileno()).st_mode):
                    reason = f"the table {NOT_HDF4}"
        except OSError:
            pass
    return CalibrationError(status, name, line, reason)


#: The last millisecond of a day.
_LAST_MSEC = 86_399_999
#: The last position index of a table's gain columns.
_LAST_POS_INDEX = 95


def _in_range(value: int, name: str, lo: int, hi: int) -> int:
    """value, or ValueError naming the argument when outside lo..hi (the
    limits the Level-1B step puts on a granule's start and end)."""
    if not lo <= value <= hi:
        raise ValueError(f"{name} {value} is outside {lo}..{hi}")
    return value


def _start_triple(start):
    """A start given as a time (numpy.datetime64 of any unit, or a
    datetime.datetime, an aware one read in UTC) as (year, day of the year,
    millisecond of the day), truncated to the millisecond; any other start
    as it is."""
    if isinstance(start, _dt.datetime):
        if start.tzinfo is not None and start.utcoffset() is not None:
            start = start.astimezone(_dt.timezone.utc).replace(tzinfo=None)
        start = np.datetime64(start)
    elif isinstance(start, np.ndarray) and start.ndim == 0 and start.dtype.kind == "M":
        start = start[()]
    if not isinstance(start, np.datetime64):
        return start
    if np.isnat(start):
        raise ValueError("start is NaT")
    t = start.astype("datetime64[ms]")
    year = t.astype("datetime64[Y]")
    day = t.astype("datetime64[D]")
    return (int(year.astype(np.int64)) + 1970,
            int((day - year.astype("datetime64[D]")).astype(np.int64)) + 1,
            int((t - day.astype("datetime64[ms]")).astype(np.int64)))


def _scan_args(counts, start, end_day, scan_msec, pos_index, temperature):
    """The arguments of a calibration call, checked, with counts as
    (lines, 8, npix) and one scan_msec per line."""
    c = A.ints(counts, "counts", np.int16)
    if c.ndim < 2 or c.shape[-2] != 8:
        raise ValueError("counts must have shape (..., 8, npix)")
    start = _start_triple(start)
    try:
        year, day, msec = start
    except (TypeError, ValueError):
        raise TypeError("start must be (year, day, msec), a numpy.datetime64 or a "
                        "datetime.datetime") from None
    year = _int_scalar(year, "start year", np.int16)
    day = _in_range(_int_scalar(day, "start day", np.int16), "start day", 1, 366)
    msec = _in_range(_int_scalar(msec, "start msec", np.int32), "start msec", 0, _LAST_MSEC)
    end = day if end_day is None else _in_range(
        _int_scalar(end_day, "end_day", np.int16), "end_day", 1, 366)
    lead = c.shape[:-2]
    ms = np.broadcast_to(A.ints(scan_msec, "scan_msec"), lead).reshape(-1)
    if ms.size and ms.min() < 0:
        raise ValueError(f"scan_msec {int(ms.min())} is negative")
    args = _core.ScanArgs(year, day, msec, end,
                          _int_scalar(pos_index, "pos_index", np.int32),
                          _int_scalar(temperature, "temperature", np.int16))
    return args, np.ascontiguousarray(ms), c.reshape((-1,) + c.shape[-2:]), lead


def _check_out(out, shape):
    if out is None:
        return None
    if not isinstance(out, np.ndarray) or out.dtype != np.float32:
        raise TypeError("out must be a float32 numpy array")
    if out.shape != shape:
        raise ValueError(f"out must have the shape of counts {shape}, not {out.shape}")
    if not out.flags.c_contiguous or not out.flags.writeable:
        raise ValueError("out must be a writeable C-contiguous array")
    return out.reshape((-1,) + shape[-2:])


def _calibrate(ctx, path, table, counts, start, end_day, scan_msec, pos_index,
               temperature, out):
    args, ms, c, lead = _scan_args(counts, start, end_day, scan_msec, pos_index,
                                   temperature)
    index = _int_scalar(pos_index, "pos_index", np.int32)
    if not 0 <= index <= _LAST_POS_INDEX:
        # The library's status -5, with the argument it refuses.
        raise CalibrationArgumentError(CAL_ERR_ARGUMENT, os.fsdecode(table), None,
                                       f"pos_index {index} is outside 0..{_LAST_POS_INDEX}")
    flat_out = _check_out(out, lead + c.shape[-2:])
    status, line, result = ctx.calibrate(path, args, ms, c, flat_out)
    if status < 0:
        # The failing line: None for a single line, its index otherwise.
        where = None
        if len(lead) == 1:
            where = int(line)
        elif lead:
            where = tuple(int(i) for i in np.unravel_index(line, lead))
        raise _table_error(status, os.fsdecode(table), where)
    return out if out is not None else result.reshape(lead + result.shape[-2:])


class Calibrator:
    """Calibration of Level-1A scan lines with a parameter store of its own
    (an osmi_cal_context), over one calibration table.

    Making one checks the table: CalibrationFileNotFoundError,
    CalibrationIsADirectoryError or CalibrationPermissionError, each also
    the FileNotFoundError, IsADirectoryError or PermissionError that open()
    raises, for a path that cannot be read; CalibrationError (status -1 or
    -2) for a file the library cannot read as a calibration table.

    The table is read on the first call and again whenever the data's start
    (year, day, msec) changes; lines of one data file open it once. A
    Calibrator may be shared between threads (its calls then take turns);
    for parallel work give each thread or process its own. Pickling gives a
    new Calibrator over the same table (with an empty store), so one can be
    sent to worker processes.

    Use as a context manager, or call close(), to release the store early.
    """

    def __init__(self, table):
        self._path = _check_table(table)
        self._table = table
        self._ctx = _core.Context()

    @property
    def table(self):
        """The calibration table this Calibrator reads."""
        return self._table

    def calibrate(self, counts, *, start, end_day=None, scan_msec, pos_index,
                  temperature, out=None):
        """Calibrate scan lines: for each band, (count - DC) clipped to
        0..1023, times the band's factor.

        counts: int16 array-like of shape (8, npix), band-major, or
            (..., 8, npix) for several lines.
        start: (year, day of the year 1..366, millisecond of the day
            0..86399999) of the data's start, the cache key; or the start
            as a numpy.datetime64 or datetime.datetime (an aware one read
            in UTC), taken to the millisecond.
        end_day: the data's end day (1..366), for the roll-over rule of the
            entry selection; default: the start's day.
        scan_msec: millisecond of the day of the line (0 or more; past
            86399999 for lines after midnight); an array broadcasts over the
            leading axes of counts (one value per line).
        pos_index: 0..95, the position (95 - pos_index) and gain column.
        temperature: int16, multiplies each band's temperature coefficient.
        out: a float32 C-contiguous array of the shape of counts to fill
            (and return) instead of a new one; on an error, the lines before
            the failing one are filled.

        Returns float32 of the shape of counts. Raises ValueError naming
        the argument for a start day, start msec, end_day or scan_msec
        outside its range (before any table is read), and CalibrationError with
        the status (-1 table cannot be opened or closed, -2 vdata/field
        cannot be read, -3 no entry covers the time, -4 out of memory,
        -5 invalid argument) and the failing line.
        """
        return _calibrate(self._ctx, self._path, self._table, counts, start, end_day,
                          scan_msec, pos_index, temperature, out)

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


# One parameter store per table for the module-level function, keyed on the
# table's absolute path.
_stores: Dict[bytes, Any] = {}
_stores_lock = threading.Lock()


def calibrate_l1a_osmi(table, counts, *, start, end_day=None, scan_msec,
                       pos_index, temperature, out=None):
    """Calibrate scan lines with a parameter store the module keeps for the
    table.

    Same arguments and result as Calibrator.calibrate, with the table given
    here. The store of each table (by its absolute path) is kept for the
    life of the process and reloaded whenever the start changes, so a
    second table is never calibrated with the first one's entry. These
    stores are the module's own: the library's process-wide store of the C
    function calibrate_l1a_osmi is not touched. Calls for one table take
    turns; use a Calibrator per thread or process for parallel work.
    """
    p = _path(table)
    key = os.path.abspath(p)
    with _stores_lock:
        ctx = _stores.get(key)
        if ctx is None:
            ctx = _stores[key] = _core.Context()
    return _calibrate(ctx, p, table, counts, start, end_day, scan_msec, pos_index,
                      temperature, out)


def write_sample_table(path) -> None:
    """Write the sample calibration table that `osmi-l1 demo` bundles to
    path (an HDF4 file, replaced if it exists): an entry from 2025 day 1 to
    2026 day 99 and an open one from 2026 day 100 on. It writes under the
    library's HDF4 lock, which table inspections in other threads hold too;
    loads and calibrations in other threads call no HDF4 routine and run
    beside it."""
    text = resources.files(__package__).joinpath("sample_table.json").read_text()
    err = _core.build_table_from_json(text, "sample_table.json", os.fsdecode(_path(path)))
    if err:
        raise OSError(f"cannot write the sample table to {os.fsdecode(path)!r}: {err}")
