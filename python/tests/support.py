# SPDX-License-Identifier: MIT
"""The C library through ctypes, an independent path to the same routines
that the package calls, and bit-level comparison."""

from __future__ import annotations

import ctypes as C
import os
from pathlib import Path

import numpy as np

import osmil1
import osmil1._core


def library_path() -> str:
    env = os.environ.get("OSMIL1_LIBRARY")
    if env:
        return env
    # The library the extension module itself was linked against.
    return osmil1._core.library_path()


class Tm(C.Structure):
    """glibc's struct tm."""

    _fields_ = [("tm_sec", C.c_int), ("tm_min", C.c_int), ("tm_hour", C.c_int),
                ("tm_mday", C.c_int), ("tm_mon", C.c_int), ("tm_year", C.c_int),
                ("tm_wday", C.c_int), ("tm_yday", C.c_int), ("tm_isdst", C.c_int),
                ("tm_gmtoff", C.c_long), ("tm_zone", C.c_char_p)]


_D = C.POINTER(C.c_double)
_I = C.POINTER(C.c_int)
_MSG = C.POINTER(C.c_char_p)
_SIGNATURES = {
    "daysInYear": (C.c_int, [C.c_int]),
    "daysInMonth": (C.c_int, [C.c_int, C.c_int]),
    "getCalDay": (C.c_int, [C.c_int, C.c_int, _I, _I]),
    "getJulianDay": (C.c_int, [C.c_int, C.c_int, C.c_int]),
    "julday": (C.c_int, [C.c_int, C.c_int, C.c_int]),
    "caldat": (None, [C.c_int, _I, _I, _I]),
    "tmtojul": (C.c_double, [C.POINTER(Tm)]),
    "jultotm": (None, [C.POINTER(Tm), C.c_double]),
    "itojul": (C.c_double, [C.c_int, C.c_int]),
    "jultoi": (None, [_I, _I, C.c_double]),
    "tconv": (C.c_double, [C.c_char_p, _MSG, C.c_double]),
    "tcset": (C.c_int, [C.c_char_p, _MSG, C.c_double]),
    "obliq": (None, [_D, _D, C.c_double]),
    "gmha": (C.c_double, [C.c_double]),
    "gmhadot": (C.c_double, [C.c_double]),
    "eanom": (C.c_double, [_MSG, C.c_double, C.c_double]),
    "sunpos": (C.c_int, [_D, _MSG, C.c_double]),
    "ctogd": (None, [_D, _D, _D, C.c_double]),
    "osmi_gdtoc": (None, [_D, _D, _D, C.c_double]),
    "ctotc": (None, [_D, _D, _D, _D, C.c_double]),
    "locate": (C.c_int, [_D, _D, _D, _D]),
    "get_cal_osmi": (C.c_int, [C.c_char_p, C.c_int16, C.c_int16, C.c_int16, C.c_int32,
                               C.POINTER(C.c_int16), C.POINTER(C.c_int16),
                               C.POINTER(C.c_int32)] + [C.POINTER(C.c_float)] * 10),
    "calibrate_l1a_osmi": (C.c_int, [C.c_char_p, C.c_int16, C.c_int16, C.c_int32,
                                     C.c_int16, C.c_int32, C.c_int32, C.c_int32,
                                     C.c_int32, C.c_int32, C.c_int32, C.c_int32,
                                     C.c_int16, C.POINTER(C.c_int16),
                                     C.POINTER(C.c_float)]),
    "osmi_cal_context_create": (C.c_void_p, []),
    "osmi_cal_context_destroy": (None, [C.c_void_p]),
    "osmi_cal_context_calibrate": (C.c_int, [C.c_void_p, C.c_char_p, C.c_int16, C.c_int16,
                                             C.c_int32, C.c_int16, C.c_int32, C.c_int32,
                                             C.c_int32, C.c_int32, C.c_int32, C.c_int32,
                                             C.c_int32, C.c_int16, C.POINTER(C.c_int16),
                                             C.POINTER(C.c_float)]),
}


class CLib:
    """The library's routines called one at a time through ctypes, with
    Python values in and out."""

    def __init__(self, path: str):
        self.path = path
        self.lib = C.CDLL(path)

    def __getattr__(self, name):
        # Each routine is looked up and given its C signature on first use.
        fn = getattr(self.lib, name)
        fn.restype, fn.argtypes = _SIGNATURES[name]
        setattr(self, name, fn)
        return fn

    @staticmethod
    def vec(values, n=None):
        v = (C.c_double * (n if n is not None else len(values)))()
        if values is not None:
            for i, x in enumerate(values):
                v[i] = float(x)
        return v

    def getCalDay_(self, year, yday):
        m, d = C.c_int(), C.c_int()
        self.getCalDay(year, yday, C.byref(m), C.byref(d))
        return m.value, d.value

    def caldat_(self, jday):
        y, m, d = C.c_int(), C.c_int(), C.c_int()
        self.caldat(jday, C.byref(y), C.byref(m), C.byref(d))
        return y.value, m.value, d.value

    def tmtojul_(self, year, mon, mday, hour, mnt, sec):
        t = Tm(tm_sec=sec, tm_min=mnt, tm_hour=hour, tm_mday=mday, tm_mon=mon,
               tm_year=year)
        return self.tmtojul(C.byref(t))

    def jultotm_(self, rjd):
        t = Tm()
        self.jultotm(C.byref(t), rjd)
        return (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                t.tm_isdst)

    def jultoi_(self, rjd):
        d, t = C.c_int(), C.c_int()
        self.jultoi(C.byref(d), C.byref(t), rjd)
        return d.value, t.value

    def tconv_(self, spec, rjd):
        msg = C.c_char_p()
        r = self.tconv(spec.encode(), C.byref(msg), rjd)
        return r, (msg.value.decode() if msg.value else None)

    def obliq_(self, rjd):
        e, d = C.c_double(), C.c_double()
        self.obliq(C.byref(e), C.byref(d), rjd)
        return e.value, d.value

    def eanom_(self, manom, ecc):
        msg = C.c_char_p()
        r = self.eanom(C.byref(msg), manom, ecc)
        return r, (msg.value.decode() if msg.value else None)

    def sunpos_(self, rjd):
        sun = self.vec(None, 3)
        msg = C.c_char_p()
        status = self.sunpos(sun, C.byref(msg), rjd)
        return status, list(sun), (msg.value.decode() if msg.value else None)

    def ctogd_(self, pos, gha):
        geo, jac = self.vec(None, 3), self.vec(None, 9)
        self.ctogd(self.vec(pos), geo, jac, gha)
        return list(geo), list(jac)

    def gdtoc_(self, geo, gha):
        pos, jac = self.vec(None, 3), self.vec(None, 9)
        self.osmi_gdtoc(self.vec(geo), pos, jac, gha)
        return list(pos), list(jac)

    def ctotc_(self, pos, obs, gha):
        topo, jac = self.vec(None, 3), self.vec(None, 9)
        self.ctotc(self.vec(pos), self.vec(obs), topo, jac, gha)
        return list(topo), list(jac)

    def locate_(self, posvel, att, view):
        point = self.vec([np.nan] * 3)
        status = self.locate(self.vec(posvel), self.vec(att), self.vec(view), point)
        return status, list(point)


def assert_bits(actual, expected):
    """Equal to the last bit (float64 or float32, -0 told from +0), any two
    NaNs matching; shapes must agree."""
    a, e = np.asarray(actual), np.asarray(expected, dtype=np.asarray(actual).dtype)
    assert a.shape == e.shape, (a.shape, e.shape)
    if a.dtype.kind == "f":
        both_nan = np.isnan(a) & np.isnan(e)
        ia = a.view(np.uint64 if a.dtype.itemsize == 8 else np.uint32)
        ie = e.view(ia.dtype)
        bad = (ia != ie) & ~both_nan
    else:
        bad = a != e
    assert not bad.any(), f"{int(bad.sum())} elements differ, first at " \
        f"{np.argwhere(bad)[0].tolist()}: {a[bad][0]!r} != {e[bad][0]!r}"


def c_calibrate(clib, table, counts, scan_msec, pos_index, temperature,
                start, end_day, ctx=None):
    """One line through ctypes: with a context of its own, or the store."""
    out = np.full(counts.shape, np.nan, dtype=np.float32)
    c = np.ascontiguousarray(counts, dtype=np.int16)
    args = (str(table).encode(), start[0], start[1], start[2], end_day, int(scan_msec),
            0, 1, counts.shape[-1], pos_index, 0, 0, temperature,
            c.ctypes.data_as(C.POINTER(C.c_int16)), out.ctypes.data_as(C.POINTER(C.c_float)))
    if ctx is None:
        status = clib.calibrate_l1a_osmi(*args)
    else:
        status = clib.osmi_cal_context_calibrate(ctx, *args)
    return status, out


def without_override(cmd: list) -> list:
    """cmd as a command whose file permissions are checked: as root, run
    through setpriv with CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH dropped
    from its bounding set, so that a folder of mode 0555 refuses it as it
    refuses any user (root writes anywhere otherwise). The process stays
    root's and reads whatever the test's own files are."""
    if os.geteuid() != 0:
        return list(cmd)
    return ["setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--", *cmd]
