# SPDX-License-Identifier: MIT
"""Level-1A → Level-1B from Python: the processing step of ``osmi-l1 l1b``.

:func:`process` runs the step of the command (the same C++ code, through the
extension ``osmil1._l1b``, not a copy of it in Python) on one Level-1A
granule and returns the Level-1B granule as an :class:`xarray.Dataset`;
:func:`run` writes the file only and returns a small summary, for callers
that process many granules and do not want the arrays (the Dask tool in
``osmil1.dask``).

Both refuse bad input with :class:`L1BError`, whose message names the file
and, where one is at fault, the variable, as the command's does (a path at
fault gives the L1BError that is also the OSError open() would raise, e.g.
:class:`L1BFileNotFoundError` for a granule that does not exist); nothing is
left behind on failure, and an existing output is kept unless ``force``.
"""

from __future__ import annotations

import math
import os
import shutil
import stat
import tempfile
import warnings
from typing import Any, Callable, Dict, Optional, Tuple, Union

import numpy as np

from . import _core as _library
from . import time as _time
from .errors import LEAP_ERR_BEFORE, LEAP_EXPIRED, L1BError, l1b_error

__all__ = ["L1BError", "process", "run", "default_output", "DEFAULT_TIMEOUT", "DEFAULT_STALL"]


def _core():
    from . import _l1b
    return _l1b


def _path(p: "os.PathLike[str] | str | None") -> Optional[str]:
    return None if p is None else os.fspath(p)


def default_output(l1a: "os.PathLike[str] | str", format: str = "netcdf") -> str:
    """The Level-1B path the step gives ``l1a`` by default: the same folder,
    the last "L1A" of the file name made "L1B", or "_L1B" put before the
    extension of a name without one; for ``format="zarr"``, with ".zarr"
    in place of ".nc"."""
    return _core().default_output(_path(l1a), _format(format))


_FORMATS = ("netcdf", "zarr")


def _format(format: str) -> str:
    if not isinstance(format, str) or format.lower() not in _FORMATS:
        raise ValueError(f"format={format!r}: \"netcdf\" or \"zarr\"")
    return format.lower()


# TT - TAI, seconds, as the header gives it.
_TT_MINUS_TAI = _library.TT_TAI
# The largest leap-second list read, as the command: tzdata's is about 5 kB.
_MAX_LIST_BYTES = 1 << 20


def _expired_warning(path: str, expires: float, tai_utc: float) -> str:
    """The command's warning for a time after the expiry of the list at path,
    whose last value tai_utc is used."""
    day = str(np.datetime64(_time.datetime64(expires), "D"))
    return f"{path} expired on {day}; TAI - UTC {tai_utc:g} s, its last value, is used after it"


def _leap_seconds() -> Tuple[Callable[[float], float], str]:
    """TDT - UTC from the system's leap-second list (leap-seconds.list in
    $TZDIR or /usr/share/zoneinfo), as a function of the UTC reduced Julian
    date, and the text the file records of it. The file is read here, its
    text parsed by the library, as the command does; the refusals are the
    command's, and so is the warning (UserWarning) for a time after the
    list's expiry."""
    path = os.path.join(os.environ.get("TZDIR") or "/usr/share/zoneinfo", "leap-seconds.list")
    try:
        with open(path, "rb") as f:
            text = f.read(_MAX_LIST_BYTES + 1)
    except OSError as e:
        raise ValueError(f"tdt_utc='leap-seconds': cannot read {path}: {e}") from None
    if len(text) > _MAX_LIST_BYTES:
        raise ValueError(f"tdt_utc='leap-seconds': {path} is larger than {_MAX_LIST_BYTES} "
                         "bytes: no leap-second list")
    try:
        rjd, tai_utc, expires = _time.leap_seconds_parse(text)
    except ValueError as e:
        if str(e) == "no leap seconds":
            raise ValueError(f"tdt_utc='leap-seconds': {path} holds no leap seconds") from None
        raise ValueError(f"tdt_utc='leap-seconds': {path}, {e}") from None
    warned = False

    def tdt_utc(utc: float) -> float:
        nonlocal warned
        value, status = _time.leap_seconds_tai_utc(rjd, tai_utc, expires, utc)
        if status == LEAP_ERR_BEFORE:
            raise ValueError("tdt_utc='leap-seconds': the granule lies before 1972-01-01, where "
                             f"{path} begins")
        if status == LEAP_EXPIRED and not warned:
            warned = True
            warnings.warn(_expired_warning(path, expires, value), stacklevel=2)
        return _TT_MINUS_TAI + value

    return tdt_utc, f"32.184 s + TAI - UTC from {path} at the first line"


def _offsets(tdt_utc: Union[float, str, None], ut1_utc: Optional[float]) -> Dict[str, Any]:
    """The step's time-offset arguments of run()'s tdt_utc and ut1_utc;
    ValueError for an offset the command refuses too."""
    def seconds(name: str, value: Any) -> float:
        v = float(value)
        if not math.isfinite(v) or abs(v) > 86400.0:
            raise ValueError(f"{name} {value!r} should be a finite number of seconds within a day "
                             "either way")
        return v

    args: Dict[str, Any] = {"ut1_utc": None if ut1_utc is None else seconds("ut1_utc", ut1_utc)}
    if isinstance(tdt_utc, str):
        if tdt_utc != "leap-seconds":
            raise ValueError(f"tdt_utc should be seconds or 'leap-seconds', not {tdt_utc!r}")
        args["tdt_utc_at"], args["tdt_utc_source"] = _leap_seconds()
    elif tdt_utc is not None:
        args["tdt_utc"], args["tdt_utc_source"] = seconds("tdt_utc", tdt_utc), "given: tdt_utc"
    return args


#: Seconds the Level-1A reader may take on a granule by default: far above
#: what reading the largest granule takes.
DEFAULT_TIMEOUT = 600.0


#: Seconds the reader may take over one answer by default (the header, a
#: block of lines, its own end): a granule that makes HDF5 loop is given up
#: after this, not after the whole timeout.
DEFAULT_STALL = 60.0


def _seconds(name: str, value: float) -> float:
    t = float(value)
    if not (0 < t <= 1e6):
        raise ValueError(f"{name}={value!r}: a number of seconds above 0 and at most 1e6")
    return t


def _timeout(timeout: float) -> float:
    return _seconds("timeout", timeout)


def _threads(threads: Optional[int]) -> int:
    if threads is None:
        return 0
    if isinstance(threads, bool) or not isinstance(threads, int) or not 1 <= threads <= 1024:
        raise ValueError(f"threads={threads!r}: a whole number from 1 to 1024, or None")
    return threads


def run(l1a: "os.PathLike[str] | str", out: "os.PathLike[str] | str",
        table: "os.PathLike[str] | str | None" = None, *, force: bool = False,
        units: Optional[str] = None, history: Optional[str] = None,
        tdt_utc: Union[float, str, None] = None,
        ut1_utc: Optional[float] = None,
        timeout: float = DEFAULT_TIMEOUT,
        threads: Optional[int] = None, format: str = "netcdf",
        stall: float = DEFAULT_STALL) -> Dict[str, Any]:
    """Process the Level-1A granule ``l1a`` into the Level-1B file ``out``.

    format: "netcdf" (a netCDF-4 file) or "zarr" (a Zarr version 2 store,
      a folder with the same variables, attributes and values, its chunks
      zlib-compressed and its metadata consolidated; force replaces only a
      Zarr store). As the command's --format.

    table: the calibration table; None takes the file name the granule
      names (relative to the granule's folder).
    force: replace ``out`` if it exists (otherwise that is an error).
    units: the ``units`` attribute of the band variables (default
      "mW cm-2 um-1 sr-1", the table's usual units).
    history: the file's ``history`` attribute; None records this call.
    tdt_utc: TDT - UTC in seconds for the Sun's position, or
      "leap-seconds" (32.184 s + TAI - UTC from the system's leap-second
      list, at the granule's first line); None: the library's default
      model. As the command's --tdt-utc.
    ut1_utc: UT1 - UTC in seconds for the Earth's rotation; None: 0. As the
      command's --ut1-utc.
    The step sets both (tcset) for the granule, leaving them set, and
    records them in the file ("tdt_minus_utc", "ut1_minus_utc" and their
    sources): offsets set with tcset before the call are not used. An
    offset that is not finite or beyond a day either way, or another text
    than "leap-seconds", raises ValueError.
    timeout: seconds the Level-1A reader may take on the granule (default
      DEFAULT_TIMEOUT, 600). The granule is read in a process of its own, so
      a damaged file that crashes or hangs netCDF or HDF5 ends that process,
      not Python's: a crash raises L1BError "<file>: damaged file: the
      reader crashed on it (signal N)", a reader still busy after timeout
      seconds is ended and raises "...: the reader took longer than the
      time limit of N s".
    stall: seconds the reader may take over one answer (default
      DEFAULT_STALL, 60): a reader silent for longer is ended and raises
      "<file>: damaged file: the reader gave no answer for N s", however
      much of timeout is left. As the command's --stall.
    threads: threads computing the granule's lines (1 to 1024), the file the
      same for any number; None: the cores this process may run on
      (os.sched_getaffinity). As the command's --threads.

    Returns the step's summary: "input", "output", "table", "lines",
    "pixels", "no_ground" (pixels without a ground point),
    "invalid_navigation" (pixels whose line or view no ground point can be
    found from, or whose ground point is not finite), "clipped",
    "entry_start", "entry_end" (the calibration entry's span) and seconds
    spent ("seconds_library", "seconds_writing", "seconds_total"). Raises
    L1BError on any failure, with nothing written.

    One granule at a time per process: calls from several threads wait for
    each other (the netCDF and HDF4 libraries are not thread-safe); run
    granules in parallel in separate processes. While it runs, no other
    thread may call tcset, or use netCDF files through xarray or netCDF4:
    those do not wait for the step (calibrations and table loads run beside
    it; they call no HDF4 routine).
    """
    l1a_s, out_s = _path(l1a), _path(out)
    if history is None:
        history = f"osmil1.l1b.run({l1a_s!r}, {out_s!r}" + \
            (f", table={_path(table)!r}" if table is not None else "") + ")"
    core = _core()
    offsets = _offsets(tdt_utc, ut1_utc)
    fmt = _format(format)
    try:
        return core.process(l1a_s, out_s, _path(table), force, history, units, **offsets,
                            timeout=_timeout(timeout), threads=_threads(threads), format=fmt,
                            stall=_seconds("stall", stall))
    except core.Error as e:
        raise l1b_error(str(e), e.kind, e.errno, e.filename) from None


def process(l1a: "os.PathLike[str] | str",
            table: "os.PathLike[str] | str | None" = None,
            out: "os.PathLike[str] | str | None" = None, *, force: bool = False,
            units: Optional[str] = None, tdt_utc: Union[float, str, None] = None,
            ut1_utc: Optional[float] = None,
            timeout: float = DEFAULT_TIMEOUT, threads: Optional[int] = None,
            format: str = "netcdf", stall: float = DEFAULT_STALL):
    """The Level-1B granule of ``l1a`` as an :class:`xarray.Dataset`.

    format="zarr": a Zarr store is written (see run()) and read with
    ``xarray.open_zarr`` (Dask arrays in the store's chunks) in place of
    ``xarray.open_dataset``; the values and attributes are the same.

    out given: the file is written there (replaced only with force) and the
    result is ``xarray.open_dataset(out)``, which reads values as they are
    needed and keeps the file open until the Dataset is closed.
    out None: the file is written to a temporary folder, read completely
    into memory and removed; the result equals ``xarray.open_dataset`` of
    that file and holds no file open.

    units, tdt_utc, ut1_utc, timeout, threads, stall: as for run().

    Raises L1BError with the step's message on any failure; a file that
    xarray cannot open is an L1BError too. On any failure, interruptions
    included, nothing of the call is left behind: an output it wrote and
    could not open is removed.
    """
    import xarray as xr

    fmt = _format(format)
    zarr = fmt == "zarr"
    if out is not None:
        out_s = _path(out)
        written = None
        try:
            run(l1a, out, table, force=force, units=units, tdt_utc=tdt_utc, ut1_utc=ut1_utc,
                timeout=timeout, threads=threads, format=fmt, stall=stall,
                history=f"osmil1.l1b.process({_path(l1a)!r}, out={out_s!r}"
                        + (", format='zarr')" if zarr else ")"))
            written = os.lstat(out_s)
            return _read_back(xr.open_zarr if zarr else xr.open_dataset, out_s)
        except BaseException:
            _remove_written(out_s, written)
            raise
    folder = tempfile.mkdtemp(prefix="osmil1-l1b-")
    try:
        path = os.path.join(folder, "granule.l1b.zarr" if zarr else "granule.l1b.nc")
        run(l1a, path, table, units=units, tdt_utc=tdt_utc, ut1_utc=ut1_utc, timeout=timeout,
            threads=threads, format=fmt, stall=stall,
            history=f"osmil1.l1b.process({_path(l1a)!r}" + (", format='zarr')" if zarr else ")"))
        return _read_back((lambda p: xr.open_zarr(p).load()) if zarr else xr.load_dataset, path)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def _read_back(open_dataset: Callable[[str], Any], path: str):
    """``open_dataset(path)``, its failures as L1BError naming the file."""
    try:
        return open_dataset(path)
    except Exception as e:  # noqa: BLE001 - whatever xarray raises is the step's failure
        raise L1BError(f"{path}: the Level-1B file cannot be opened with xarray: "
                       f"{type(e).__name__}: {e}") from e


def _remove_written(path: str, written: Optional[os.stat_result]) -> None:
    """Removes ``path`` when it is still the file this call wrote (``written``,
    its lstat); ``written`` None: the step did not put a file there."""
    if written is None:
        return
    try:
        now = os.lstat(path)
        if (now.st_dev, now.st_ino) == (written.st_dev, written.st_ino):
            if stat.S_ISDIR(now.st_mode):
                shutil.rmtree(path)
            else:
                os.unlink(path)
    except OSError:
        pass
