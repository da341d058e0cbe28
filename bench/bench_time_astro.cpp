// SPDX-License-Identifier: MIT
// Time and Earth-orientation benchmarks, ours against ERFA, per call over the
// same 4096 dates.
//  - BM_gmha, BM_erfa_gmst82: Greenwich mean hour angle, mean sidereal time.
//  - BM_obliq, BM_erfa_obl80: mean obliquity (obliq gives its rate too).
//  - BM_sunpos, BM_erfa_epv00_pmat06: the Sun's geocentric position in the
//    mean equator and equinox of date; ERFA's Earth ephemeris followed by its
//    precession matrix.
//  - BM_julday, BM_erfa_cal2jd: calendar date to day number.
//  - BM_caldat, BM_erfa_jd2cal: day number to calendar date.
#include <benchmark/benchmark.h>
#include <erfa.h>
#include <osmil1.h>

#include <random>
#include <vector>

namespace {

// Shared by the three input tables and by per_call, so the item count stays equal to the calls
// made in one pass over a table.
constexpr std::size_t kDates = 4096;
// ERFA takes a Julian date in two parts whose sum is the date. Passing this base and rjd
// separately gives it the same double that our routines receive, without rounding a sum.
constexpr double kRjdToJd = 2400000.0;

// Reduced Julian dates from 1980 to 2040.
const std::vector<double>& dates() {
  // Built once, on the first call. Benchmarks fetch the reference before their state loop, so
  // generation is never timed, and the fixed seed repeats the same dates for both sides of a
  // comparison.
  static const std::vector<double> d = [] {
    std::vector<double> v(kDates);
    std::mt19937_64 rng(23);
    std::uniform_real_distribution<double> span(44239.5, 66154.5);
    for (double& x : v) x = span(rng);
    return v;
  }();
  return d;
}

struct Ymd {
  int year, month, day;
};

const std::vector<Ymd>& calendar_dates() {
  static const std::vector<Ymd> d = [] {
    std::vector<Ymd> v(kDates);
    std::mt19937_64 rng(29);
    // Stopping at day 28 makes every drawn month and day a real date, February included, with no
    // month-length check.
    std::uniform_int_distribution<int> year(1900, 2100), month(1, 12), day(1, 28);
    // A braced list evaluates left to right, so the year, month and day draws keep a fixed order
    // and the table is reproducible.
    for (Ymd& x : v) x = {year(rng), month(rng), day(rng)};
    return v;
  }();
  return d;
}

const std::vector<int>& day_numbers() {
  static const std::vector<int> d = [] {
    std::vector<int> v(kDates);
    std::mt19937_64 rng(31);
    // Both bounds are inclusive and lie above 2299161, so caldat stays on its Gregorian side
    // throughout.
    std::uniform_int_distribution<int> jd(2415021, 2488070);  // 1900 to 2100
    for (int& x : v) x = jd(rng);
    return v;
  }();
  return d;
}

// Call after the state loop, when the iteration count is final: 10 iterations report 40960 items,
// which turns the rate into calls per second.
void per_call(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kDates));
}

void BM_gmha(benchmark::State& state) {
  const std::vector<double>& d = dates();
  for (auto _ : state) {
    for (const double rjd : d) benchmark::DoNotOptimize(gmha(rjd));
  }
  per_call(state);
}

void BM_erfa_gmst82(benchmark::State& state) {
  const std::vector<double>& d = dates();
  for (auto _ : state) {
    for (const double rjd : d) benchmark::DoNotOptimize(eraGmst82(kRjdToJd, rjd));
  }
  per_call(state);
}

void BM_obliq(benchmark::State& state) {
  const std::vector<double>& d = dates();
  double eps;
  double epsdot;
  for (auto _ : state) {
    for (const double rjd : d) {
      // Both pointers are non-null, so the polynomial and its derivative are both evaluated; each
      // output is then consumed to keep it alive.
      obliq(&eps, &epsdot, rjd);
      benchmark::DoNotOptimize(eps);
      benchmark::DoNotOptimize(epsdot);
    }
  }
  per_call(state);
}

void BM_erfa_obl80(benchmark::State& state) {
  const std::vector<double>& d = dates();
  for (auto _ : state) {
    for (const double rjd : d) benchmark::DoNotOptimize(eraObl80(kRjdToJd, rjd));
  }
  per_call(state);
}

void BM_sunpos(benchmark::State& state) {
  const std::vector<double>& d = dates();
  double sun[3];
  for (auto _ : state) {
    for (const double rjd : d) {
      benchmark::DoNotOptimize(sunpos(sun, nullptr, rjd));
      // The status alone would not mark the vector as used, so the array is consumed as well.
      benchmark::DoNotOptimize(sun);
    }
  }
  per_call(state);
}

void BM_erfa_epv00_pmat06(benchmark::State& state) {
  const std::vector<double>& d = dates();
  double pvh[2][3];
  double pvb[2][3];
  double rbp[3][3];
  for (auto _ : state) {
    for (const double rjd : d) {
      benchmark::DoNotOptimize(eraEpv00(kRjdToJd, rjd, pvh, pvb));
      // The matrix is computed but not multiplied into pvh, so the timing excludes that product.
      eraPmat06(kRjdToJd, rjd, rbp);
      benchmark::DoNotOptimize(pvh);
      benchmark::DoNotOptimize(rbp);
    }
  }
  per_call(state);
}

void BM_julday(benchmark::State& state) {
  const std::vector<Ymd>& d = calendar_dates();
  for (auto _ : state) {
    for (const Ymd& x : d) benchmark::DoNotOptimize(julday(x.year, x.month, x.day));
  }
  per_call(state);
}

void BM_erfa_cal2jd(benchmark::State& state) {
  const std::vector<Ymd>& d = calendar_dates();
  double djm0;
  double djm;
  for (auto _ : state) {
    for (const Ymd& x : d) {
      benchmark::DoNotOptimize(eraCal2jd(x.year, x.month, x.day, &djm0, &djm));
      // djm0 is the constant 2400000.5 for valid dates; djm carries the part that varies.
      benchmark::DoNotOptimize(djm);
    }
  }
  per_call(state);
}

void BM_caldat(benchmark::State& state) {
  const std::vector<int>& d = day_numbers();
  Ymd out;
  for (auto _ : state) {
    for (const int jd : d) {
      caldat(jd, &out.year, &out.month, &out.day);
      benchmark::DoNotOptimize(out);
    }
  }
  per_call(state);
}

void BM_erfa_jd2cal(benchmark::State& state) {
  const std::vector<int>& d = day_numbers();
  Ymd out;
  double fd;
  for (auto _ : state) {
    for (const int jd : d) {
      // A whole day number with a zero second part means noon, so 2451545 gives 2000 January 1
      // with fd 0.5.
      benchmark::DoNotOptimize(
          eraJd2cal(static_cast<double>(jd), 0.0, &out.year, &out.month, &out.day, &fd));
      benchmark::DoNotOptimize(out);
      benchmark::DoNotOptimize(fd);
    }
  }
  per_call(state);
}

}  // namespace

// Registration happens during static initialisation, before main runs the suite; each routine is
// followed by its ERFA counterpart.
BENCHMARK(BM_gmha);
BENCHMARK(BM_erfa_gmst82);
BENCHMARK(BM_obliq);
BENCHMARK(BM_erfa_obl80);
BENCHMARK(BM_sunpos);
BENCHMARK(BM_erfa_epv00_pmat06);
BENCHMARK(BM_julday);
BENCHMARK(BM_erfa_cal2jd);
BENCHMARK(BM_caldat);
BENCHMARK(BM_erfa_jd2cal);
