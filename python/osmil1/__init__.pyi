# SPDX-License-Identifier: MIT
# Type stubs of the osmil1 package. Array arguments accept anything numpy
# turns into an array (and dask arrays and xarray DataArrays, which give the
# same kind back); a scalar input gives numpy scalars back.
import datetime
from os import PathLike
from typing import Any, Literal, NamedTuple, Optional, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

_Ints = npt.ArrayLike
_Floats = npt.ArrayLike
# A time: float reduced Julian dates, numpy.datetime64 of any unit,
# datetime.datetime or datetime.date, or arrays of them.
_Times = Union[npt.ArrayLike, np.datetime64, datetime.datetime, datetime.date]
_IntResult = Union[np.int32, npt.NDArray[np.int32]]
_FloatResult = Union[np.float64, npt.NDArray[np.float64]]
_Path = Union[str, bytes, PathLike[str], PathLike[bytes]]
_Errors = Literal["raise", "nan"]

from . import astro as astro
from . import calibration as calibration
from . import errors as errors
from . import geo as geo
from . import time as time

__version__: str

FAILURE: float
LOCATE_OK: int
LOCATE_MISS: int
LOCATE_BEHIND: int
LEAP_OK: int
LEAP_EXPIRED: int
LEAP_ERR_BEFORE: int
LEAP_ERR_LINE: int
LEAP_ERR_ORDER: int
LEAP_ERR_EMPTY: int
LEAP_ERR_SPACE: int
CAL_OK: int
CAL_ERR_FILE: int
CAL_ERR_READ: int
CAL_ERR_NO_ENTRY: int
CAL_ERR_NO_MEMORY: int
CAL_ERR_ARGUMENT: int
CAL_STATUS_MEANINGS: dict[int, str]

def cal_strerror(status: int) -> str: ...

class Error(Exception): ...

class TimeScaleError(Error, ValueError):
    message: str
    def __init__(self, message: str) -> None: ...

class KeplerError(Error, ArithmeticError):
    message: str
    index: Tuple[int, ...]
    def __init__(self, message: str, index: Tuple[int, ...]) -> None: ...

class CalibrationError(Error):
    status: int
    meaning: str
    table: str
    line: Optional[Union[int, Tuple[int, ...]]]
    reason: Optional[str]
    message: str
    def __init__(self, status: int, table: str,
                 line: Optional[Union[int, Tuple[int, ...]]] = ...,
                 reason: Optional[str] = ...) -> None: ...

class CalibrationArgumentError(CalibrationError, ValueError): ...
class CalibrationFileNotFoundError(CalibrationError, FileNotFoundError): ...
class CalibrationIsADirectoryError(CalibrationError, IsADirectoryError): ...
class CalibrationPermissionError(CalibrationError, PermissionError): ...

class L1BError(Error):
    message: str
    def __init__(self, message: str) -> None: ...

class L1BFileNotFoundError(L1BError, FileNotFoundError):
    def __init__(self, message: str, filename: Any = ...) -> None: ...
class L1BFileExistsError(L1BError, FileExistsError):
    def __init__(self, message: str, filename: Any = ...) -> None: ...
class L1BIsADirectoryError(L1BError, IsADirectoryError):
    def __init__(self, message: str, filename: Any = ...) -> None: ...
class L1BPermissionError(L1BError, PermissionError):
    def __init__(self, message: str, filename: Any = ...) -> None: ...
class L1BNotADirectoryError(L1BError, NotADirectoryError):
    def __init__(self, message: str, filename: Any = ...) -> None: ...

# Times
def rjd(t: _Times) -> _FloatResult: ...
def datetime64(r: _Floats) -> Union[np.datetime64, npt.NDArray[np.datetime64]]: ...

# Calendar days
def daysInYear(year: _Ints) -> _IntResult: ...
def daysInMonth(year: _Ints, month: _Ints) -> _IntResult: ...
def getCalDay(year: _Ints, yday: _Ints) -> Tuple[_IntResult, _IntResult]: ...
def getJulianDay(year: _Ints, month: _Ints, day: _Ints) -> _IntResult: ...

# Julian day numbers
def julday(year: _Ints, month: _Ints, day: _Ints) -> _IntResult: ...
def caldat(jday: _Ints) -> Tuple[_IntResult, _IntResult, _IntResult]: ...

# Time records
class TimeRecord(NamedTuple):
    tm_year: _IntResult
    tm_mon: _IntResult
    tm_mday: _IntResult
    tm_hour: _IntResult
    tm_min: _IntResult
    tm_sec: _IntResult
    tm_isdst: _IntResult

def tmtojul(tm_year: _Ints, tm_mon: _Ints, tm_mday: _Ints, tm_hour: _Ints = ...,
            tm_min: _Ints = ..., tm_sec: _Ints = ...) -> _FloatResult: ...
def jultotm(rjd: _Times) -> TimeRecord: ...
def itojul(idate: _Ints, itime: _Ints) -> _FloatResult: ...
def jultoi(rjd: _Times) -> Tuple[_IntResult, _IntResult]: ...

# Time scales
def tconv(spec: str, rjd: _Times) -> _FloatResult: ...
def tcset(ident: str, value: float) -> None: ...

# The leap-second list
class LeapSeconds(NamedTuple):
    rjd: npt.NDArray[np.float64]
    tai_utc: npt.NDArray[np.float64]
    expires: float

def leap_seconds_parse(text: Union[bytes, str]) -> LeapSeconds: ...
def leap_seconds_tai_utc(rjd: _Floats, tai_utc: _Floats, expires: float,
                         utc: float) -> Tuple[float, int]: ...

# Earth orientation, Kepler's equation, the Sun
def obliq(rjd: _Times) -> Tuple[_FloatResult, _FloatResult]: ...
def gmha(rjd: _Times) -> _FloatResult: ...
def gmhadot(rjd: _Times) -> _FloatResult: ...
def eanom(manom: _Floats, ecc: _Floats, *, errors: _Errors = ...) -> _FloatResult: ...
def sunpos(rjd: _Times, *, errors: _Errors = ...) -> npt.NDArray[np.float64]: ...

# Geodesy and view location
@overload
def ctogd(pos: _Floats, gha: _Floats = ..., partials: Literal[False] = ..., *,
          out: Any = ..., deg: bool = ...) -> Tuple[_FloatResult, _FloatResult, _FloatResult]: ...
@overload
def ctogd(pos: _Floats, gha: _Floats = ..., *, partials: Literal[True],
          out: Any = ..., deg: bool = ...) -> Tuple[_FloatResult, _FloatResult, _FloatResult,
                     npt.NDArray[np.float64]]: ...
@overload
def ctogd(pos: _Floats, gha: _Floats, partials: bool, *, out: Any = ..., deg: bool = ...) -> Tuple[Any, ...]: ...
@overload
def gdtoc(geo: _Floats, gha: _Floats = ..., partials: Literal[False] = ..., *,
          out: Any = ..., deg: bool = ...) -> npt.NDArray[np.float64]: ...
@overload
def gdtoc(geo: _Floats, gha: _Floats = ..., *, partials: Literal[True],
          out: Any = ..., deg: bool = ...) -> Tuple[npt.NDArray[np.float64], npt.NDArray[np.float64]]: ...
@overload
def gdtoc(geo: _Floats, gha: _Floats, partials: bool, *, out: Any = ..., deg: bool = ...) -> Any: ...
@overload
def gdtoc(lat: _Floats, lon: _Floats, h: _Floats, gha: _Floats = ..., partials: bool = ..., *,
          out: Any = ..., deg: bool = ...) -> Any: ...
class Geodetic(NamedTuple):
    lat: Any
    lon: Any
    h: Any
@overload
def ctotc(pos: _Floats, obs: _Floats, gha: _Floats = ...,
          partials: Literal[False] = ..., *,
          out: Any = ..., deg: bool = ...) -> Tuple[_FloatResult, _FloatResult, _FloatResult]: ...
@overload
def ctotc(pos: _Floats, obs: _Floats, gha: _Floats = ..., *,
          partials: Literal[True],
          out: Any = ..., deg: bool = ...) -> Tuple[_FloatResult, _FloatResult, _FloatResult,
                     npt.NDArray[np.float64]]: ...
@overload
def ctotc(pos: _Floats, obs: _Floats, gha: _Floats, partials: bool, *,
          out: Any = ..., deg: bool = ...) -> Tuple[Any, ...]: ...
def locate(posvel: _Floats, att: _Floats, view: _Floats, *,
           out: Optional[Tuple[Optional[npt.NDArray[np.float64]],
                               Optional[npt.NDArray[np.int32]]]] = ...
           ) -> Tuple[npt.NDArray[np.float64], _IntResult]: ...

# Radiometric calibration
class CalEntry(NamedTuple):
    cal_year: int
    cal_day: int
    cal_msec: int
    eoffset: np.float32
    egain: npt.NDArray[np.float32]
    tempcorr: npt.NDArray[np.float32]
    mirror: npt.NDArray[np.float32]
    t_const: npt.NDArray[np.float32]
    t_linear: npt.NDArray[np.float32]
    t_quadratic: npt.NDArray[np.float32]
    slopes: npt.NDArray[np.float32]
    dcs: npt.NDArray[np.float32]
    scan_mod: npt.NDArray[np.float32]

def get_cal_osmi(table: _Path, start_year: int, start_day: int, end_day: int,
                 scan_msec: int) -> CalEntry: ...
def calibrate_l1a_osmi(table: _Path, counts: _Ints, *, start: Tuple[int, int, int],
                       end_day: Optional[int] = ..., scan_msec: _Ints,
                       pos_index: int, temperature: int,
                       out: Optional[npt.NDArray[np.float32]] = ...
                       ) -> npt.NDArray[np.float32]: ...
def write_sample_table(path: _Path) -> None: ...

class Calibrator:
    def __init__(self, table: _Path) -> None: ...
    @property
    def table(self) -> _Path: ...
    @property
    def closed(self) -> bool: ...
    def calibrate(self, counts: _Ints, *, start: Tuple[int, int, int],
                  end_day: Optional[int] = ..., scan_msec: _Ints,
                  pos_index: int, temperature: int,
                  out: Optional[npt.NDArray[np.float32]] = ...
                  ) -> npt.NDArray[np.float32]: ...
    def close(self) -> None: ...
    def __enter__(self) -> Calibrator: ...
    def __exit__(self, *exc: Any) -> None: ...
