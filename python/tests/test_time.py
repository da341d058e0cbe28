# SPDX-License-Identifier: MIT
"""Calendar days, Julian day numbers, time records and time scales: shapes of
the broadcast results, bits against the C routines called one by one through
ctypes, and the library's errors as exceptions."""

import datetime as dt
import math
from fractions import Fraction

import dask
import dask.array as da
import numpy as np
import pytest

import osmil1
from support import assert_bits

rng = np.random.default_rng(20260621)


def test_calendar_days_broadcast_and_match_c(clib):
    years = np.array([-400, -100, -4, -1, 0, 1900, 1999, 2000, 2001, 2004])[:, None]
    months = np.arange(-1, 14)[None, :]
    dim = osmil1.daysInMonth(years, months)
    assert dim.shape == (10, 15) and dim.dtype == np.int32
    assert_bits(dim, [[clib.daysInMonth(int(y), int(m)) for m in months[0]]
                      for y in years[:, 0]])
    assert_bits(osmil1.daysInYear(years[:, 0]), [clib.daysInYear(int(y)) for y in years[:, 0]])

    ydays = np.arange(-3, 370)
    month, day = osmil1.getCalDay(years, ydays)
    assert month.shape == day.shape == (10, ydays.size)
    expected = [[clib.getCalDay_(int(y), int(d)) for d in ydays] for y in years[:, 0]]
    assert_bits(month, [[m for m, _ in row] for row in expected])
    assert_bits(day, [[d for _, d in row] for row in expected])

    # Round trip through getJulianDay over whole years (values from the C side).
    back = osmil1.getJulianDay(years, month, day)
    assert_bits(back, [[clib.getJulianDay(int(y), int(m), int(d)) for m, d in row]
                       for y, row in zip(years[:, 0], expected)])
    assert osmil1.getJulianDay(2000, 2, 29) == 60 and osmil1.getJulianDay(1999, 2, 29) == -1


def test_julday_caldat_elementwise(clib):
    y = rng.integers(-4713, 3000, 500)
    y[y == 0] = 1
    m = rng.integers(0, 14, 500)
    d = rng.integers(0, 32, 500)
    jd = osmil1.julday(y, m, d)
    assert jd.dtype == np.int32
    assert_bits(jd, [clib.julday(int(a), int(b), int(c)) for a, b, c in zip(y, m, d)])
    assert osmil1.julday(2000, 1, 1) == 2451545 and osmil1.julday(0, 1, 1) == -1

    days = np.concatenate([rng.integers(-1401, 3_000_000, 500), [2299160, 2299161, 0, -1]])
    cy, cm, cd = osmil1.caldat(days.reshape(-1, 4))
    assert cy.shape == (126, 4)
    expected = [clib.caldat_(int(j)) for j in days]
    for got, k in ((cy, 0), (cm, 1), (cd, 2)):
        assert_bits(got.ravel(), [e[k] for e in expected])
    assert (osmil1.caldat(2299161)) == (1582, 10, 15)


def test_time_records_match_c(clib):
    fields = [rng.integers(-1, 200, 300), rng.integers(0, 12, 300), rng.integers(0, 32, 300),
              rng.integers(0, 25, 300), rng.integers(0, 60, 300), rng.integers(0, 61, 300)]
    rjd = osmil1.tmtojul(*fields)
    assert_bits(rjd, [clib.tmtojul_(*map(int, f)) for f in zip(*fields)])
    assert osmil1.tmtojul(100, 0, 1, 12) == 51545.0

    times = np.concatenate([rng.uniform(-0.5, 80000.0, 400),
                            [51545.0, 51545.0 + 0.9996 / 86400, -0.5, 51545.5 - 1e-9]])
    rec = osmil1.jultotm(times)
    assert isinstance(rec, osmil1.TimeRecord) and rec.tm_year.shape == times.shape
    expected = [clib.jultotm_(float(t)) for t in times]
    for k, got in enumerate(rec):
        assert_bits(got, [e[k] for e in expected])
    # The first six fields go back into tmtojul.
    assert_bits(osmil1.tmtojul(*rec[:6]), [clib.tmtojul_(*e[:6]) for e in expected])

    idate, itime = osmil1.jultoi(times)
    expected = [clib.jultoi_(float(t)) for t in times]
    assert_bits(idate, [e[0] for e in expected])
    assert_bits(itime, [e[1] for e in expected])
    assert_bits(osmil1.itojul(idate, itime), [clib.itojul(*e) for e in expected])
    assert osmil1.itojul(101, 120000000) == 51545.0


def test_integer_arguments_are_checked():
    with pytest.raises(TypeError):
        osmil1.julday(2000.0, 1, 1)
    with pytest.raises(OverflowError):
        osmil1.julday(np.int64(2**31), 1, 1)
    # Narrower integer types and lists are taken as they are.
    assert osmil1.julday(np.int16(2000), np.uint8(1), [1, 2]).tolist() == [2451545, 2451546]


@pytest.fixture
def offsets():
    """Leaves the process-wide offsets at their load values afterwards."""
    yield
    osmil1.tcset("tdt-utc", 0.0)
    osmil1.tcset("ut1-utc", 0.0)


def test_tconv_matches_c_under_each_offset(clib, offsets):
    rjd = rng.uniform(15020.0, 88000.0, (20, 10))
    for ident, value in ((None, None), ("ut1-utc", 0.35), ("tdt-utc", 60.0)):
        if ident:
            osmil1.tcset(ident, value)
        for spec in ("utc:tdt", "tdt:utc", "utc:ut1", "ut1:tdt", "tdt:tdt"):
            got = osmil1.tconv(spec, rjd)
            assert got.shape == rjd.shape
            assert_bits(got, [[clib.tconv_(spec, float(t))[0] for t in row] for row in rjd])
    assert osmil1.tconv("tdt:tdt", 51545.25) == 51545.25


@pytest.mark.parametrize("spec, message", [
    ("utc-tdt", "conversion spec should be <inp_type>:<out_type>"),
    ("utc:tdtx", "conversion spec should be <inp_type>:<out_type>"),
    ("", "conversion spec should be <inp_type>:<out_type>"),
    ("UTC:tdt", "input type should be utc | ut1 | tdt"),
    ("abc:xyz", "input type should be utc | ut1 | tdt"),
    ("utc:xyz", "output type should be utc | ut1 | tdt"),
])
def test_tconv_errors_carry_the_library_message(clib, spec, message):
    for rjd in (51545.0, np.zeros((2, 3)), np.array([])):
        with pytest.raises(osmil1.TimeScaleError) as err:
            osmil1.tconv(spec, rjd)
        assert err.value.message == message == str(err.value)
    assert clib.tconv_(spec, 51545.0)[1] == message
    with pytest.raises(ValueError):  # a TimeScaleError is a ValueError too
        osmil1.tconv(spec, 0.0)


def test_tcset_errors_change_no_offset(clib, offsets):
    osmil1.tcset("ut1-utc", 0.35)
    before = osmil1.tconv("utc:ut1", 51545.0)
    for ident in ("TDT-UTC", "tdt-utcx", "tdt", ""):
        with pytest.raises(osmil1.TimeScaleError,
                           match="^identifier should be tdt-utc [|] ut1-utc$"):
            osmil1.tcset(ident, 1.0)
    assert_bits(osmil1.tconv("utc:ut1", 51545.0), before)
    assert_bits(before, clib.tconv_("utc:ut1", 51545.0)[0])
    with pytest.raises(ValueError, match="NUL"):
        osmil1.tconv("utc:tdt\0", 0.0)


@pytest.mark.parametrize("ident, value", [
    ("tdt-utc", np.nan), ("tdt-utc", np.inf), ("ut1-utc", -np.inf),
    ("tdt-utc", 1e12), ("ut1-utc", -86400.001),
])
def test_tcset_refuses_offsets_the_command_refuses(ident, value, offsets):
    osmil1.tcset(ident, 30.0)
    before = osmil1.tconv("utc:tdt", 51545.0)
    with pytest.raises(ValueError, match="out of range") as err:
        osmil1.tcset(ident, value)
    assert not isinstance(err.value, osmil1.TimeScaleError)
    assert_bits(osmil1.tconv("utc:tdt", 51545.0), before)
    # A day either way is the limit, and is taken.
    osmil1.tcset(ident, math.copysign(86400.0, value))


# The domain of the time records: -0.5 on, with the Julian day number
# (rjd + 0.5 truncated, plus 2400000) at most a C int's largest, 2**31 - 1.
RECORD_END = 2**31 - 2_400_000 - 0.5


@pytest.mark.parametrize("bad", [
    np.nan, np.inf, -np.inf, 1e300, float(2**31), RECORD_END, -0.5000001, -1e300,
    np.array(["2026-06-21T00:00", "NaT"], "datetime64[s]"),
])
def test_time_records_refuse_times_that_are_not_dates(bad):
    times = np.array([51545.0, 51546.0]) if np.ndim(bad) == 0 else bad
    if np.ndim(bad) == 0:
        times[1] = bad
    for fn in (osmil1.jultotm, osmil1.jultoi):
        with pytest.raises(ValueError, match=r"^rjd at index \(1,\) is"):
            fn(times)
        with pytest.raises(ValueError, match="^rjd is"):
            fn(times[1])
        with pytest.raises(ValueError, match="^rjd at index"):   # in its chunk
            dask.compute(*fn(da.from_array(times, chunks=1)))


def test_time_records_take_the_ends_of_their_domain(clib):
    last = np.nextafter(RECORD_END, 0.0)
    times = np.array([-0.5, last])
    rec = osmil1.jultotm(times)
    expected = [clib.jultotm_(float(t)) for t in times]
    for k, got in enumerate(rec):
        assert_bits(got, [e[k] for e in expected])
    # The Julian day number of the last time is int's largest.
    assert osmil1.julday(*(int(x) for x in (rec.tm_year[1] + 1900, rec.tm_mon[1] + 1,
                                            rec.tm_mday[1]))) == 2**31 - 1
    assert_bits(osmil1.jultoi(times)[0], [clib.jultoi_(float(t))[0] for t in times])


# ---------------------------------------------------------------------------
# Times as numpy.datetime64 and datetime.datetime
# ---------------------------------------------------------------------------

J2000 = dt.datetime(2000, 1, 1, 12)   # reduced Julian date 51545.0


def exact_rjd(t: dt.datetime) -> Fraction:
    """The reduced Julian date of t as an exact fraction, from Python's own
    calendar arithmetic."""
    return 51545 + Fraction((t - J2000) // dt.timedelta(microseconds=1), 86_400_000_000)


def test_rjd_of_datetime64_in_every_unit_is_the_nearest_float():
    ms = rng.integers(-9 * 10**12, 9 * 10**12, 300)   # +-285 years, datetime64[ns]'s range
    t64 = np.datetime64("1970-01-01T00:00:00.000") + ms.astype("timedelta64[ms]")
    got = osmil1.rjd(t64)
    exact = [exact_rjd(t) for t in t64.astype(dt.datetime)]
    ulp = np.abs(np.spacing(got))
    assert all(abs(Fraction(float(g)) - e) <= Fraction(float(u)) for g, e, u in zip(got, exact, ulp))
    # Back to the same millisecond, exactly.
    assert (osmil1.datetime64(got) == t64).all() and osmil1.datetime64(got).dtype == t64.dtype

    # The same instants in other units give the same dates.
    for unit in ("s", "us", "ns"):
        assert_bits(osmil1.rjd(t64.astype(f"datetime64[{unit}]")),
                    osmil1.rjd(t64.astype(f"datetime64[{unit}]").astype("datetime64[ms]")))
    day = np.datetime64("2026-06-21")
    for t in (day, day.astype("datetime64[h]"), np.datetime64("2026-06"), np.datetime64("2026"),
              np.datetime64("2026-06-21", "W"), np.datetime64(7, "10ms"),
              np.datetime64(123, "as"), np.datetime64(5 * 10**9, "ps")):
        assert osmil1.rjd(t) == float(exact_rjd(t.astype("datetime64[us]").astype(dt.datetime)))
    assert osmil1.rjd(J2000) == 51545.0 == osmil1.rjd(np.datetime64("2000-01-01T12:00"))
    assert np.isnan(osmil1.rjd(np.datetime64("NaT", "ns")))
    assert np.isnat(osmil1.datetime64(np.nan))


def test_datetimes_are_taken_wherever_a_date_is():
    naive = dt.datetime(2026, 6, 21, 10, 30, 15, 250000)
    aware = dt.datetime(2026, 6, 21, 12, 30, 15, 250000,
                        tzinfo=dt.timezone(dt.timedelta(hours=2)))
    r = float(exact_rjd(naive))
    assert osmil1.rjd(naive) == osmil1.rjd(aware) == osmil1.rjd(np.datetime64(naive)) == r
    assert osmil1.rjd([naive, dt.date(2026, 6, 21)]).tolist() == [r, float(exact_rjd(
        dt.datetime(2026, 6, 21)))]
    grid = np.array([naive, naive + dt.timedelta(hours=1)], "datetime64[us]")[:, None]
    rjd = osmil1.rjd(grid)
    for fn in (osmil1.jultoi, osmil1.obliq, osmil1.gmha, osmil1.gmhadot, osmil1.sunpos,
               osmil1.jultotm, lambda t: osmil1.tconv("utc:tdt", t)):
        for t in (grid, grid.astype(dt.datetime), grid.astype("datetime64[ns]")):
            got, want = fn(t), fn(rjd)
            for g, w in zip(got if isinstance(got, tuple) else [got],
                            want if isinstance(want, tuple) else [want]):
                assert_bits(g, w)
    # The packed time of the library agrees with the conversion.
    assert osmil1.jultoi(naive) == (260621, 103015250)


@pytest.mark.parametrize("value", [
    "2026-06-21", np.array(["2026-06-21"]), np.timedelta64(5, "s"), 1 + 2j,
    [dt.datetime(2026, 1, 1), "x"], np.datetime64("NaT"), dt.timedelta(1), None,
])
def test_times_of_other_types_raise_type_error(value):
    for fn in (osmil1.rjd, osmil1.gmha, osmil1.sunpos, osmil1.jultoi,
               lambda t: osmil1.tconv("utc:tdt", t)):
        with pytest.raises(TypeError, match="datetime64"):
            fn(value)
    # Where no time is taken, a datetime is not a number either.
    with pytest.raises(TypeError, match="real numbers"):
        osmil1.ctogd(np.array(["2026-06-21"] * 3, "datetime64[D]"))
    with pytest.raises(TypeError):
        osmil1.datetime64(np.datetime64("2026-06-21"))


def test_leap_second_list_parsed_and_looked_up_by_the_library():
    # The system's list against a plain reading of its data lines: each date
    # SECONDS / 86400.0 + 15020.5 (1900 January 1 is rjd 15020.5) to the bit,
    # each value the integer of the line, the expiry that of the "#@" line.
    import os
    path = os.path.join(os.environ.get("TZDIR") or "/usr/share/zoneinfo", "leap-seconds.list")
    with open(path, "rb") as f:
        text = f.read()
    rows = [line.split(b"#", 1)[0].split() for line in text.splitlines()]
    rows = [r for r in rows if r]
    expiry = [line.split()[1] for line in text.splitlines() if line.startswith(b"#@")]
    leap = osmil1.leap_seconds_parse(text)
    assert_bits(leap.rjd, [int(r[0]) / 86400.0 + 15020.5 for r in rows])
    assert_bits(leap.tai_utc, [float(r[1]) for r in rows])
    assert leap.expires == int(expiry[0]) / 86400.0 + 15020.5
    assert leap.rjd[0] == 41317.5 and leap.tai_utc[0] == 10.0  # 1972 January 1: 10 s
    assert osmil1.leap_seconds_parse(text.decode()).expires == leap.expires

    # The look-up: a step from its date on, the last value past the expiry,
    # none before the first step.
    assert osmil1.leap_seconds_tai_utc(*leap, 57754.5) == (37.0, osmil1.LEAP_OK)
    assert osmil1.leap_seconds_tai_utc(*leap, 57754.5 - 1e-9) == (36.0, osmil1.LEAP_OK)
    assert osmil1.leap_seconds_tai_utc(*leap, leap.expires) == (37.0, osmil1.LEAP_EXPIRED)
    for utc in (41317.5 - 1e-9, math.nan):
        value, status = osmil1.leap_seconds_tai_utc(*leap, utc)
        assert math.isnan(value) and status == osmil1.LEAP_ERR_BEFORE

    # Refusals: the library's message with the line at fault.
    for text, message in [
        (b"2272060800 10\n2272060800 10.5\n", "line 2: expected SECONDS TAI-UTC"),
        (b"#@ soon\n", "line 1: expected #@ SECONDS"),
        (b"2272060800 10\x00\n", "line 1: a NUL byte"),
        (b"2287785600 11\n2272060800 10\n", "line 2: a step that does not follow the one before it"),
        (b"# only a comment\n", "no leap seconds"),
    ]:
        with pytest.raises(ValueError) as e:
            osmil1.leap_seconds_parse(text)
        assert str(e.value) == message
    with pytest.raises(TypeError):
        osmil1.leap_seconds_parse(1972)
