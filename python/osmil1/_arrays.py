# SPDX-License-Identifier: MIT
"""What every routine of the package shares: argument conversion (integers
that fit, real numbers, times as reduced Julian dates from float,
numpy.datetime64 or datetime.datetime) and the front end that runs a loop of
the extension on numpy arrays directly, on a dask array chunk by chunk, or on
xarray DataArrays with their dimensions and coordinates kept."""

from __future__ import annotations

import datetime as _dt
import sys
from typing import Any, Callable, NamedTuple, Optional, Sequence, Tuple

import numpy as np

# ---------------------------------------------------------------------------
# Argument conversion
# ---------------------------------------------------------------------------

_INT_RANGE = {np.dtype(np.int16): (-(2**15), 2**15 - 1),
              np.dtype(np.int32): (-(2**31), 2**31 - 1)}


def ints(x: Any, name: str, dtype: Any = np.int32) -> np.ndarray:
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


def floats(x: Any, name: str) -> np.ndarray:
    """x as float64, refusing what is not a real number (a datetime64 or a
    string would otherwise turn into a meaningless number)."""
    a = np.asarray(x)
    if a.dtype.kind not in "biuf":
        raise TypeError(f"{name} must be real numbers, not {a.dtype}")
    return a.astype(np.float64, copy=False)


#: The reduced Julian date (JD - 2400000) of 1970-01-01T00:00, numpy's epoch.
RJD_EPOCH = 40587.5
_MS_PER_DAY = 86_400_000
# Ticks of each datetime64 unit in a day, for the units of a day and finer
# that int64 holds a day of.
_TICKS_PER_DAY = {"D": 1, "h": 24, "m": 1440, "s": 86_400, "ms": _MS_PER_DAY,
                  "us": _MS_PER_DAY * 1000, "ns": _MS_PER_DAY * 1_000_000,
                  "ps": _MS_PER_DAY * 1_000_000_000}

_TIME_TYPES = "float reduced Julian dates, numpy.datetime64 or datetime.datetime"


def _from_datetime64(a: np.ndarray) -> np.ndarray:
    unit, count = np.datetime_data(a.dtype)
    if unit == "generic":
        raise TypeError("a datetime64 without a unit is not a time")
    if unit in ("Y", "M"):
        a, unit, count = a.astype("datetime64[D]"), "D", 1
    elif unit == "W":
        unit, count = "D", 7 * count
    elif unit in ("fs", "as"):
        a, unit, count = a.astype("datetime64[ns]"), "ns", 1
    v = a.view(np.int64)
    nat = np.isnat(a)
    per_day = _TICKS_PER_DAY[unit]
    if count != 1:
        v = v * np.int64(count)
    days = np.floor_divide(v, per_day)
    rem = v - days * per_day
    # The whole days and the epoch are exact in float64; the fraction of the
    # day is rounded once.
    out = (days.astype(np.float64) + RJD_EPOCH) + rem / per_day
    if nat.any():
        out = np.where(nat, np.nan, out)
    return out


def _from_objects(a: np.ndarray, name: str) -> np.ndarray:
    out = np.empty(a.shape, np.float64)
    for i, x in np.ndenumerate(a):
        out[i] = _scalar_rjd(x, name)
    return out


def _scalar_rjd(x: Any, name: str) -> float:
    if isinstance(x, _dt.datetime):
        if x.tzinfo is not None and x.utcoffset() is not None:
            x = x.astimezone(_dt.timezone.utc).replace(tzinfo=None)
        return float(_from_datetime64(np.array([np.datetime64(x, "us")]))[0])
    if isinstance(x, _dt.date):
        return float(_from_datetime64(np.array([np.datetime64(x, "D")]))[0])
    if isinstance(x, np.datetime64):
        return float(_from_datetime64(np.array([x]))[0])
    if isinstance(x, (int, float, np.integer, np.floating)) and not isinstance(x, bool):
        return float(x)
    raise TypeError(f"{name} must be {_TIME_TYPES}, not {type(x).__name__}")


def rjd(x: Any, name: str = "rjd") -> np.ndarray:
    """Times as float64 reduced Julian dates (JD - 2400000): real numbers are
    taken as reduced Julian dates already; numpy.datetime64 of any unit,
    datetime.datetime and datetime.date as readings of the caller's own time
    scale (no scale is converted; an aware datetime is read in UTC)."""
    if isinstance(x, (_dt.date, np.datetime64)):
        return np.asarray(_scalar_rjd(x, name))
    a = np.asarray(x)
    kind = a.dtype.kind
    if kind == "M":
        return _from_datetime64(a)
    if kind in "iuf":
        return a.astype(np.float64, copy=False)
    if kind == "O":
        return _from_objects(a, name)
    raise TypeError(f"{name} must be {_TIME_TYPES}, not {a.dtype}")


def datetime64(r: Any) -> np.ndarray:
    """Reduced Julian dates as numpy.datetime64[ms], rounded to the nearest
    millisecond; NaN gives NaT."""
    a = floats(r, "rjd")
    finite = np.isfinite(a)
    # datetime64[ms] holds about 1e11 days either side of its epoch.
    if (np.abs(a[finite]) > 1e11).any():
        raise OverflowError("rjd outside the range of datetime64[ms]")
    safe = np.where(finite, a, 0.0)
    day = np.floor(safe)
    ms = np.rint((safe - day) * _MS_PER_DAY).astype(np.int64)
    total = (day.astype(np.int64) - 40587) * _MS_PER_DAY + ms - _MS_PER_DAY // 2
    out = np.where(finite, total, np.iinfo(np.int64).min).astype("datetime64[ms]")
    return out[()] if out.ndim == 0 else out


def scalar(a: Any) -> Any:
    """A 0-d result as a numpy scalar, like numpy's own functions."""
    if isinstance(a, np.ndarray) and a.ndim == 0:
        return a[()]
    return a


# ---------------------------------------------------------------------------
# Routines over numpy, dask and xarray
# ---------------------------------------------------------------------------

class In(NamedTuple):
    """An input of a routine: its name, how a numpy array of it is
    converted, and how many trailing dimensions form one element."""

    name: str
    convert: Callable[[Any, str], np.ndarray]
    core: int = 0


class Out(NamedTuple):
    """An output of a routine: dtype and the names and sizes of the trailing
    dimensions of one element (the names xarray results get)."""

    dtype: Any
    dims: Tuple[Tuple[str, int], ...] = ()


def _xarray():
    return sys.modules.get("xarray")


def _dask_array():
    return sys.modules.get("dask.array")


def _is_dataarray(x: Any) -> bool:
    xr = _xarray()
    return xr is not None and isinstance(x, xr.DataArray)


def _is_dask(x: Any) -> bool:
    da = _dask_array()
    return da is not None and isinstance(x, da.Array)


class Routine:
    """A loop of the extension over broadcast arrays.

    fn(*arrays, stop=, optional=, text=) is the extension's loop; it returns
    (outputs, failure). on_failure(failure, shape) builds the exception for
    a failure when stop is set. With optional=False the last output (the
    partials) is neither computed nor returned.
    """

    def __init__(self, fn: Callable, inputs: Sequence[In], outputs: Sequence[Out],
                 on_failure: Optional[Callable] = None):
        self.fn = fn
        self.inputs = tuple(inputs)
        self.outputs = tuple(outputs)
        self.on_failure = on_failure

    def kernel(self, stop: bool, optional: bool, text: str, out=None) -> Callable:
        nout = len(self.outputs) if optional else len(self.outputs) - 1

        def run(*arrays):
            conv = [i.convert(a, i.name) for i, a in zip(self.inputs, arrays)]
            outs, fail = self.fn(*conv, stop=stop, optional=optional, text=text, out=out)
            if fail is not None and stop and self.on_failure is not None:
                first = outs[0]
                shape = first.shape[:first.ndim - len(self.outputs[0].dims)]
                raise self.on_failure(fail, shape)
            outs = tuple(outs[:nout])
            return outs if nout > 1 else outs[0]

        return run

    def __call__(self, *args, stop: bool = True, optional: bool = True,
                 text: str = "", out=None) -> Tuple[Any, ...]:
        """out: None, or for each output an array to write or None (a new
        one); numpy inputs only."""
        outputs = self.outputs if optional else self.outputs[:-1]
        if out is not None:
            out = tuple(out) + (None,) * (len(self.outputs) - len(out))
        run = self.kernel(stop, optional, text, out)
        lazy = any(_is_dataarray(a) or _is_dask(a) for a in args)
        if lazy and out is not None and any(o is not None for o in out):
            raise TypeError("out= takes numpy arrays, for numpy inputs only")
        if any(_is_dataarray(a) for a in args):
            res = self._xarray(run, args, outputs)
        elif any(_is_dask(a) for a in args):
            res = self._dask(run, args, outputs)
        else:
            res = run(*args)
        return res if len(outputs) > 1 else (res,)

    def _check_lazy(self, args):
        # The types of lazy inputs are checked now, not when computed.
        for i, a in zip(self.inputs, args):
            dtype = getattr(a, "dtype", None)
            if dtype is not None and dtype.kind != "O":
                i.convert(np.empty(0, dtype), i.name)

    def _dask(self, run, args, outputs):
        da = _dask_array()
        self._check_lazy(args)
        ins = []
        for k, (i, a) in enumerate(zip(self.inputs, args)):
            ins.append("(" + ",".join(f"i{k}_{j}" for j in range(i.core)) + ")")
        outs, sizes = [], {}
        for k, o in enumerate(outputs):
            names = [f"o{k}_{j}" for j in range(len(o.dims))]
            sizes.update({n: s for n, (_, s) in zip(names, o.dims)})
            outs.append("(" + ",".join(names) + ")")
        signature = ",".join(ins) + "->" + ",".join(outs)
        return da.apply_gufunc(run, signature, *args,
                               output_dtypes=[np.dtype(o.dtype) for o in outputs]
                               if len(outputs) > 1 else np.dtype(outputs[0].dtype),
                               output_sizes=sizes, allow_rechunk=True, vectorize=False)

    def _xarray(self, run, args, outputs):
        xr = _xarray()
        self._check_lazy(args)
        # The loop dimensions of the DataArrays, in the order xarray
        # broadcasts them: a plain array's leading axes are aligned with the
        # last of them, as numpy aligns shapes (its axes of length 1 stand
        # for any length).
        loop_dims = []
        for i, a in zip(self.inputs, args):
            if _is_dataarray(a):
                if a.ndim < i.core:
                    raise ValueError(f"{i.name} must have at least {i.core} dimensions")
                loop_dims += [d for d in a.dims[:a.ndim - i.core] if d not in loop_dims]
        wrapped, core_dims = [], []
        for i, a in zip(self.inputs, args):
            if not _is_dataarray(a):
                arr = a if _is_dask(a) else np.asarray(a)
                lead = arr.ndim - i.core
                if lead < 0:
                    raise ValueError(f"{i.name} must have at least {i.core} dimensions")
                if lead > len(loop_dims):
                    raise ValueError(f"{i.name} has more leading axes than the DataArrays "
                                     f"have dimensions {tuple(loop_dims)}")
                names = loop_dims[len(loop_dims) - lead:]
                keep = [k for k in range(lead) if arr.shape[k] != 1]
                arr = arr.reshape(tuple(arr.shape[k] for k in keep) + arr.shape[lead:])
                dims = [names[k] for k in keep] + [f"{i.name}_core_{j}" for j in range(i.core)]
                a = xr.DataArray(arr, dims=dims)
            wrapped.append(a)
            core_dims.append(list(a.dims[a.ndim - i.core:]))
        known = {d for dims in core_dims for d in dims}
        sizes = {n: s for o in outputs for n, s in o.dims if n not in known}
        return xr.apply_ufunc(
            run, *wrapped, input_core_dims=core_dims,
            output_core_dims=[[n for n, _ in o.dims] for o in outputs],
            dask="parallelized", output_dtypes=[np.dtype(o.dtype) for o in outputs],
            dask_gufunc_kwargs={"output_sizes": sizes, "allow_rechunk": True})


def named(x: Any, name: str) -> Any:
    """x with a name when it is a DataArray, x itself otherwise; a 0-d numpy
    array as a numpy scalar."""
    if _is_dataarray(x):
        return x.rename(name)
    return scalar(x)
