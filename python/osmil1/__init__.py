# SPDX-License-Identifier: MIT
"""osmil1 - the osmi-l1 Level-1 library for the OSMI imager, for numpy.

Every routine of the library's C interface, taking numpy arrays (or anything
numpy turns into one), dask arrays or xarray DataArrays, and broadcasting
them by numpy's rules. The routines live in modules by family and are all
available here:

* osmil1.time: rjd and datetime64 (conversions of datetime64/datetime),
  daysInYear, daysInMonth, getCalDay, getJulianDay, julday, caldat,
  tmtojul, jultotm, itojul, jultoi, tconv, tcset, leap_seconds_parse,
  leap_seconds_tai_utc
* osmil1.astro: obliq, gmha, gmhadot, eanom, sunpos
* osmil1.geo: ctogd, gdtoc, ctotc, locate
* osmil1.calibration: Calibrator (one osmi_cal_context each),
  calibrate_l1a_osmi (one store per table), get_cal_osmi,
  write_sample_table
* osmil1.errors: the exceptions and status values

Each element is computed by the library's own C routine, in a C++ loop that
runs without the GIL: results are bit-identical to calling the C routines one
by one. Arrays that stand for a vector carry it in their last axis
(positions (..., 3), position and velocity (..., 6)); all other axes
broadcast, and empty arrays give empty results. A scalar input gives numpy
scalars back. A DataArray in gives DataArrays out, with its dimensions and
coordinates (a new trailing axis is named, e.g. "xyz"); dask arrays, and
DataArrays over them, stay lazy and are computed chunk by chunk.

Wherever a time is taken, a float is a reduced Julian date (JD - 2400000);
numpy.datetime64 of any unit and datetime.datetime are accepted too, as
readings of the caller's own time scale (as in C, no scale is converted on
the way). Any other type raises TypeError.

Failures of tconv, tcset, eanom and sunpos raise TimeScaleError or
KeplerError with the library's own message; negative calibration statuses
raise CalibrationError with .status and the library's text for it
(osmi_cal_strerror); locate's statuses come back as an array (LOCATE_OK,
LOCATE_MISS, LOCATE_BEHIND). A table, granule or output path that cannot
be used raises the family's error that is also the OSError open() raises
(CalibrationFileNotFoundError is a FileNotFoundError, and so is
L1BFileNotFoundError).

The package refuses what the command refuses, with ValueError naming the
argument (tcset beyond a day or not finite, gdtoc latitudes beyond the
poles, calibration days outside 1..366 and milliseconds outside the day,
jultotm and jultoi times that are not dates), and gives NaN where numpy
users expect it: NaN (NaT) in, NaN out. Each docstring says which.
Angles are radians; ctogd, gdtoc and ctotc take deg=True for degrees.

The library's process-wide state is guarded here for Python threads: tcset
waits until no tconv of this module runs. Calls made from C code outside
this module are not covered.
"""

from __future__ import annotations

from . import _core
from . import astro, calibration, errors, geo, time
from .astro import *  # noqa: F401,F403
from .calibration import *  # noqa: F401,F403
from .errors import *  # noqa: F401,F403
from .geo import *  # noqa: F401,F403
from .time import *  # noqa: F401,F403

__version__: str = _core.__version__

__all__ = errors.__all__ + time.__all__ + astro.__all__ + geo.__all__ + calibration.__all__
