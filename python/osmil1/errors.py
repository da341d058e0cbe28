# SPDX-License-Identifier: MIT
"""The errors the library reports, as exceptions, and its status values."""

from __future__ import annotations

from typing import Optional, Tuple

from . import _core

__all__ = [
    "Error", "TimeScaleError", "KeplerError", "CalibrationError",
    "FAILURE", "LOCATE_OK", "LOCATE_MISS", "LOCATE_BEHIND",
    "CAL_OK", "CAL_ERR_FILE", "CAL_ERR_READ", "CAL_ERR_NO_ENTRY",
    "CAL_ERR_NO_MEMORY", "CAL_ERR_ARGUMENT", "CAL_STATUS_MEANINGS", "cal_strerror",
]

#: The failure value of eanom and tconv in the C interface (-1e-20).
FAILURE: float = _core.FAILURE

#: Statuses of locate.
LOCATE_OK: int = _core.LOCATE_OK
LOCATE_MISS: int = _core.LOCATE_MISS
LOCATE_BEHIND: int = _core.LOCATE_BEHIND

#: Statuses of the calibration family.
CAL_OK: int = _core.CAL_OK
CAL_ERR_FILE: int = _core.CAL_ERR_FILE
CAL_ERR_READ: int = _core.CAL_ERR_READ
CAL_ERR_NO_ENTRY: int = _core.CAL_ERR_NO_ENTRY
CAL_ERR_NO_MEMORY: int = _core.CAL_ERR_NO_MEMORY
CAL_ERR_ARGUMENT: int = _core.CAL_ERR_ARGUMENT


def cal_strerror(status: int) -> str:
    """What a status of the calibration family means: the library's own
    text (osmi_cal_strerror), "unknown status" for a value it does not
    define."""
    return _core.cal_strerror(int(status))


#: What each negative calibration status means, in the library's words.
CAL_STATUS_MEANINGS = {s: cal_strerror(s) for s in (
    CAL_ERR_FILE, CAL_ERR_READ, CAL_ERR_NO_ENTRY, CAL_ERR_NO_MEMORY, CAL_ERR_ARGUMENT)}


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
    index of the first failing element in the broadcast shape (of the chunk,
    for a dask array).
    """

    def __init__(self, message: str, index: Tuple[int, ...]):
        where = f" (at index {index})" if index else ""
        super().__init__(message + where)
        self.message = message
        self.index = index


class CalibrationError(Error):
    """A calibration routine returned a negative status, or a file is not a
    calibration table.

    .status is the status (-1 to -5), .meaning the library's text for it,
    .table the table path, and .line the scan line that failed (None where
    no line was calibrated).
    """

    def __init__(self, status: int, table: str, line: Optional[object] = None):
        self.status = status
        self.meaning = cal_strerror(status)
        self.table = table
        self.line = line
        where = f", scan line {line}" if line is not None else ""
        super().__init__(f"calibration status {status}: {self.meaning} "
                         f"(table {table!r}{where})")
