# SPDX-License-Identifier: MIT
"""The errors the library reports, as exceptions, and its status values."""

from __future__ import annotations

import errno as _errno
import os
from typing import Any, Dict, Optional, Tuple

from . import _core

__all__ = [
    "Error", "TimeScaleError", "KeplerError", "CalibrationError", "CalibrationArgumentError",
    "CalibrationFileNotFoundError", "CalibrationIsADirectoryError",
    "CalibrationPermissionError", "L1BError", "L1BFileNotFoundError",
    "L1BFileExistsError", "L1BIsADirectoryError", "L1BPermissionError",
    "L1BNotADirectoryError",
    "FAILURE", "LOCATE_OK", "LOCATE_MISS", "LOCATE_BEHIND",
    "LEAP_OK", "LEAP_EXPIRED", "LEAP_ERR_BEFORE", "LEAP_ERR_LINE", "LEAP_ERR_ORDER",
    "LEAP_ERR_EMPTY", "LEAP_ERR_SPACE",
    "CAL_OK", "CAL_ERR_FILE", "CAL_ERR_READ", "CAL_ERR_NO_ENTRY",
    "CAL_ERR_NO_MEMORY", "CAL_ERR_ARGUMENT", "CAL_STATUS_MEANINGS", "cal_strerror",
]

#: The failure value of eanom and tconv in the C interface (-1e-20).
FAILURE: float = _core.FAILURE

#: Statuses of locate.
LOCATE_OK: int = _core.LOCATE_OK
LOCATE_MISS: int = _core.LOCATE_MISS
LOCATE_BEHIND: int = _core.LOCATE_BEHIND

#: Statuses of the leap-second list (leap_seconds_parse, leap_seconds_tai_utc).
LEAP_OK: int = _core.LEAP_OK
LEAP_EXPIRED: int = _core.LEAP_EXPIRED
LEAP_ERR_BEFORE: int = _core.LEAP_ERR_BEFORE
LEAP_ERR_LINE: int = _core.LEAP_ERR_LINE
LEAP_ERR_ORDER: int = _core.LEAP_ERR_ORDER
LEAP_ERR_EMPTY: int = _core.LEAP_ERR_EMPTY
LEAP_ERR_SPACE: int = _core.LEAP_ERR_SPACE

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


# Errors about a path follow one rule in the whole package: the exception is
# both the family's error (CalibrationError, L1BError) and the OSError
# subclass that open() raises for the same cause, with .errno and .filename,
# so that "except FileNotFoundError" catches a missing table or granule
# whichever routine was given it.

class _PathError(OSError):
    """The OSError half of a family's error about a path; str() is the
    family's message."""

    errno_value: int = 0

    def _set_path(self, message: str, filename: Any) -> None:
        OSError.__init__(self, self.errno_value, message, filename)
        self.message = message

    def __str__(self) -> str:
        return self.message


class CalibrationError(Error):
    """A calibration routine returned a negative status, or a file is not a
    calibration table.

    .status is the status (-1 to -5), .meaning the library's text for it,
    .table the table path, and .line the scan line that failed (None where
    no line was calibrated). A table that open() cannot open raises one of
    CalibrationFileNotFoundError, CalibrationIsADirectoryError or
    CalibrationPermissionError (status -1), which are also the matching
    OSError.
    """

    def __init__(self, status: int, table: str, line: Optional[object] = None,
                 reason: Optional[str] = None):
        self.status = status
        self.meaning = cal_strerror(status)
        self.table = table
        self.line = line
        self.reason = reason
        where = f", scan line {line}" if line is not None else ""
        # The reason, where known, says more than the status: a file that
        # opens but is no table "cannot be opened as an HDF4 file (not HDF4,
        # or truncated)", as the command says.
        self.message = (f"calibration status {status}: {reason or self.meaning} "
                        f"(table {table!r}{where})")
        super().__init__(self.message)

    def __reduce__(self):
        return (type(self), (self.status, self.table, self.line, self.reason))


class CalibrationArgumentError(CalibrationError, ValueError):
    """An argument of a calibration outside its limits (status -5), named in
    the message; also a ValueError."""


class _CalibrationPathError(CalibrationError, _PathError):
    def __init__(self, status: int, table: str, line: Optional[object] = None,
                 reason: Optional[str] = None):
        CalibrationError.__init__(self, CAL_ERR_FILE, table, None)
        reason = os.strerror(self.errno_value)
        self._set_path(f"the calibration table {table!r} cannot be opened: {reason}", table)


class CalibrationFileNotFoundError(_CalibrationPathError, FileNotFoundError):
    """The calibration table does not exist (status -1)."""

    errno_value = _errno.ENOENT


class CalibrationIsADirectoryError(_CalibrationPathError, IsADirectoryError):
    """The calibration table's path is a directory (status -1)."""

    errno_value = _errno.EISDIR


class CalibrationPermissionError(_CalibrationPathError, PermissionError):
    """The calibration table may not be read (status -1)."""

    errno_value = _errno.EACCES


class L1BError(Error):
    """The Level-1B step refused its input or could not write its output.

    .message is the step's own message (the text ``osmi-l1 l1b`` prints,
    with force=True where the command says --force). Where a path is at
    fault, the error is one of L1BFileNotFoundError (a granule, table or
    output folder that does not exist), L1BIsADirectoryError,
    L1BPermissionError (one that cannot be read, or an output that may not
    be written) or L1BFileExistsError (an output that exists, without
    force), each also the matching OSError with .errno and .filename the
    path, or for another error number (a full disk, a read-only file
    system) an L1BError that is an OSError of that .errno. The kind is the
    one the step's failing call gave, not a later look at the file system.
    """

    def __init__(self, message: str):
        super().__init__(message)
        self.message = message

    def __reduce__(self):
        return (type(self), (self.message,))


class _L1BPathError(L1BError, _PathError):
    def __init__(self, message: str, filename: Any = None):
        L1BError.__init__(self, message)
        self._set_path(message, filename)

    def __reduce__(self):
        return (type(self), (self.message, self.filename))


class L1BFileNotFoundError(_L1BPathError, FileNotFoundError):
    """A granule or table given to the step does not exist."""

    errno_value = _errno.ENOENT


class L1BFileExistsError(_L1BPathError, FileExistsError):
    """The output exists and force was not given."""

    errno_value = _errno.EEXIST


class L1BIsADirectoryError(_L1BPathError, IsADirectoryError):
    """A granule, table or output path is a directory."""

    errno_value = _errno.EISDIR


class L1BPermissionError(_L1BPathError, PermissionError):
    """A granule or table cannot be read, or the output cannot be written."""

    errno_value = _errno.EACCES


class L1BNotADirectoryError(_L1BPathError, NotADirectoryError):
    """A folder of a path given to the step is not a folder."""

    errno_value = _errno.ENOTDIR


class _L1BOSError(_L1BPathError):
    """A path of the step failed with an error number no subclass above
    names (ENOSPC, EROFS, EFBIG...): .errno is that number."""

    def __init__(self, message: str, filename: Any = None, errno_value: int = 0):
        self.errno_value = errno_value
        super().__init__(message, filename)

    def __reduce__(self):
        return (type(self), (self.message, self.filename, self.errno))


def _l1b_classes() -> Dict[str, type]:
    """The class of each kind of the step's errors, by the kind's name: the
    table the extension exports (osmil1._l1b.ERROR_KINDS), the same that
    gives the command its exit status."""
    global _L1B_CLASSES
    if _L1B_CLASSES is None:
        from . import _l1b
        _L1B_CLASSES = {name: globals()[cls] for name, _status, cls in _l1b.ERROR_KINDS}
    return _L1B_CLASSES


_L1B_CLASSES: Optional[Dict[str, type]] = None


def l1b_error(message: str, kind: str, errno_value: int = 0,
              filename: Optional[str] = None) -> L1BError:
    """The L1BError for a failure of the step of kind ``kind`` (the name
    its error carries): the class the table of kinds names, where a path
    failed the L1BError that is also the OSError of the failing call's
    errno, with .filename the path. The message is the step's, which
    names force=True where the command's says --force."""
    cls = _l1b_classes()[kind]
    if cls is _L1BOSError:
        return _L1BOSError(message, filename, errno_value)
    if issubclass(cls, _L1BPathError):
        return cls(message, filename)
    return cls(message)
