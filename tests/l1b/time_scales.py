# SPDX-License-Identifier: MIT
"""The time scales recorded in each Level-1B file: `osmi-l1 l1b` with the
library's default model, with `--tdt-utc leap-seconds` and with given
offsets records TDT - UTC and UT1 - UTC (values and sources) as global
attributes, and the lines are computed with them: the leap-second list's
value gives the same bits as that value given by hand, the model other
solar angles. Expected values: the model's cubic as include/osmil1.h states
it, and TAI - UTC read here from the system's leap-second list.

usage: time_scales.py OSMI_L1 WORK_DIR
"""
import os

import netCDF4
import numpy as np

from product_script import check, finish, run, work

run("simulate", "--out", "pass", "--granules", "1", "--lines", "8")
l1a = str(next((work / "pass").glob("*L1A*.nc")).relative_to(work))

# The first line's UTC as a reduced Julian date (2026-06-21T10:00:00Z).
rjd = (2461213 - 2400000) - 0.5 + 36000000 / 86400000.0
t = (rjd - 51545.0) / 36525.0
model = ((-44.177 * t + 26.763) * t + 104.011) * t + 68.215


def tai_utc_2026():
    path = os.path.join(os.environ.get("TZDIR") or "/usr/share/zoneinfo", "leap-seconds.list")
    value = None
    with open(path) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                ntp, step = line.split()[:2]
                if int(ntp) <= (rjd - 15020.5) * 86400:
                    value = float(step)
    return value


leap = 32.184 + tai_utc_2026()
cases = [  # (name, options, TDT - UTC, words of its source, UT1 - UTC, words of its source)
    ("model", [], model, "default model", 0.0, "UT1 = UTC"),
    ("leap", ["--tdt-utc", "leap-seconds"], leap, "leap-seconds.list", 0.0, "UT1 = UTC"),
    ("given", ["--tdt-utc", f"{leap!r}", "--ut1-utc", "-0.25"], leap, "--tdt-utc", -0.25, "--ut1-utc"),
    ("same", ["--tdt-utc", f"{leap!r}"], leap, "--tdt-utc", 0.0, "UT1 = UTC"),
]
sun = {}
for name, options, tdt, tdt_words, ut1, ut1_words in cases:
    run("l1b", l1a, "-o", f"{name}.nc", *options)
    with netCDF4.Dataset(work / f"{name}.nc") as ds:
        got = ds.getncattr("tdt_minus_utc")
        tol = 1e-6 if name == "model" else 0.0
        check(abs(got - tdt) <= tol, f"{name}: tdt_minus_utc {got}, want {tdt}")
        check(tdt_words in ds.getncattr("tdt_minus_utc_source"),
              f"{name}: tdt_minus_utc_source {ds.getncattr('tdt_minus_utc_source')!r}")
        check(ds.getncattr("ut1_minus_utc") == ut1, f"{name}: ut1_minus_utc")
        check(ut1_words in ds.getncattr("ut1_minus_utc_source"), f"{name}: ut1_minus_utc_source")
        sun[name] = np.array(ds["solar_azimuth_angle"][:]).view(np.uint32)
check(np.array_equal(sun["leap"], sun["same"]), "leap-seconds: the bits of its value given")
check(not np.array_equal(sun["leap"], sun["model"]), "the model's solar angles differ")
finish()
