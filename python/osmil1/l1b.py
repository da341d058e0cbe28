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

import os
import shutil
import tempfile
from typing import Any, Dict, Optional

from .errors import L1BError, l1b_error

__all__ = ["L1BError", "process", "run", "default_output"]


def _core():
    from . import _l1b
    return _l1b


def _path(p: "os.PathLike[str] | str | None") -> Optional[str]:
    return None if p is None else os.fspath(p)


def default_output(l1a: "os.PathLike[str] | str") -> str:
    """The Level-1B path the step gives ``l1a`` by default: the same folder,
    the last "L1A" of the file name made "L1B", or "_L1B" put before the
    extension of a name without one."""
    return _core().default_output(_path(l1a))


def run(l1a: "os.PathLike[str] | str", out: "os.PathLike[str] | str",
        table: "os.PathLike[str] | str | None" = None, *, force: bool = False,
        units: Optional[str] = None, history: Optional[str] = None) -> Dict[str, Any]:
    """Process the Level-1A granule ``l1a`` into the Level-1B file ``out``.

    table: the calibration table; None takes the file name the granule
      names (relative to the granule's folder).
    force: replace ``out`` if it exists (otherwise that is an error).
    units: the ``units`` attribute of the band variables (default
      "mW cm-2 um-1 sr-1", the table's usual units).
    history: the file's ``history`` attribute; None records this call.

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
    thread may call tcset or write_sample_table, or use netCDF files
    through xarray or netCDF4: those do not wait for the step.
    """
    l1a_s, out_s = _path(l1a), _path(out)
    if history is None:
        history = f"osmil1.l1b.run({l1a_s!r}, {out_s!r}" + \
            (f", table={_path(table)!r}" if table is not None else "") + ")"
    core = _core()
    try:
        return core.process(l1a_s, out_s, _path(table), force, history, units)
    except core.Error as e:
        raise l1b_error(str(e), l1a_s, _path(table), out_s, force) from None


def process(l1a: "os.PathLike[str] | str",
            table: "os.PathLike[str] | str | None" = None,
            out: "os.PathLike[str] | str | None" = None, *, force: bool = False,
            units: Optional[str] = None):
    """The Level-1B granule of ``l1a`` as an :class:`xarray.Dataset`.

    out given: the file is written there (replaced only with force) and the
    result is ``xarray.open_dataset(out)``, which reads values as they are
    needed and keeps the file open until the Dataset is closed.
    out None: the file is written to a temporary folder, read completely
    into memory and removed; the result equals ``xarray.open_dataset`` of
    that file and holds no file open.

    Raises L1BError with the step's message on any failure.
    """
    import xarray as xr

    if out is not None:
        run(l1a, out, table, force=force, units=units,
            history=f"osmil1.l1b.process({_path(l1a)!r}, out={_path(out)!r})")
        return xr.open_dataset(out)
    folder = tempfile.mkdtemp(prefix="osmil1-l1b-")
    try:
        path = os.path.join(folder, "granule.l1b.nc")
        run(l1a, path, table, units=units, history=f"osmil1.l1b.process({_path(l1a)!r})")
        return xr.load_dataset(path)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
