// SPDX-License-Identifier: MIT
// Julian day numbers: the Julian calendar up to 1582 October 4, the Gregorian
// calendar from 1582 October 15, years counted without a year 0.
//
// Products and quotients are doubles; every conversion back to an integer
// truncates toward zero, except the one rounding down of julday. Integer
// intermediates are 64-bit so that none of them overflows for any int
// argument: in the range of int day numbers they hold the same values as int
// arithmetic would, and past it nothing is undefined.
#include <osmil1.h>

#include <cstdint>

#include "common/trunc.hpp"

namespace {

using i64 = std::int64_t;

constexpr double kDaysPerJulianYear = 365.25;
constexpr double kMeanMonth = 30.6001;  // mean month of the March-based year
constexpr double kQuarter = 0.25;

// julday
constexpr i64 kJulianBase = 1720995;         // base number, Julian calendar
constexpr i64 kGregorianStartCode = 588829;  // 15 + 31 * (10 + 12 * 1582)
constexpr double kCentury = 0.01;

// caldat
constexpr i64 kLastJulianDay = 2299160;           // 1582 October 4
constexpr i64 kGregorianCenturyOrigin = 1867216;  // with the 0.25: 1867216.25
constexpr double kDaysPerGregorianCentury = 36524.25;
constexpr i64 kDayOffset = 1524;
constexpr i64 kReferenceDay = 2439870;  // 6680 * 365.25
constexpr double kReferenceYears = 6680.0;
constexpr double kMarchYearOffset = 122.1;
constexpr i64 kYearBaseJanFeb = 4715;
constexpr i64 kYearBaseMarDec = 4716;

using osmil1::trunc_i;

// Rounding down of a double below 2^53 in magnitude, as an integer: the
// integer of floor(x), from the truncation, less one where it went up (there
// the truncation is exact as a double). No library call.
inline i64 floor_i(double x) {
  const i64 t = trunc_i(x);
  return static_cast<double>(t) > x ? t - 1 : t;
}

}  // namespace

extern "C" int julday(int year, int month, int day) {
  // There is no year 0.
  if (year == 0) return -1;

  // Years before year 1 count as 0, -1, -2, ...
  const i64 y = year < 0 ? i64{year} + 1 : i64{year};

  // Count from March: January and February belong to the year before.
  i64 jy, jm;
  if (month > 2) {
    jy = y;
    jm = i64{month} + 1;
  } else {
    jy = y - 1;
    jm = i64{month} + 13;
  }

  // Days of the Julian calendar. The year term is rounded down, which differs
  // from truncation for negative jy; the month term is truncated.
  i64 n = floor_i(kDaysPerJulianYear * static_cast<double>(jy)) +
          trunc_i(kMeanMonth * static_cast<double>(jm)) + day + kJulianBase;

  // From 1582 October 15 on, the Gregorian correction. g grows with the date.
  const i64 g = day + 31 * (month + 12 * y);
  if (g >= kGregorianStartCode) {
    const i64 a = trunc_i(kCentury * static_cast<double>(jy));
    n = n + 2 - a + trunc_i(kQuarter * static_cast<double>(a));
  }

  return static_cast<int>(n);
}

extern "C" void caldat(int jday, int *year, int *month, int *day) {
  // From 1582 October 15 on, undo the Gregorian correction.
  i64 a = jday;
  if (jday > kLastJulianDay) {
    const double x = static_cast<double>(i64{jday} - kGregorianCenturyOrigin);
    const i64 alpha = trunc_i((x - kQuarter) / kDaysPerGregorianCentury);
    a = i64{jday} + 1 + alpha - trunc_i(kQuarter * static_cast<double>(alpha));
  }

  // Shift the count so that it starts on a March 1.
  const i64 b = a + kDayOffset;

  // Years of 365.25 days, counted from the reference day.
  const double x = static_cast<double>(b - kReferenceDay);
  const i64 c = trunc_i((x - kMarchYearOffset) / kDaysPerJulianYear + kReferenceYears);

  // Days into that March-based year, then its months of 30.6001 days.
  const i64 d = b - (365 * c + trunc_i(kQuarter * static_cast<double>(c)));
  const i64 e = trunc_i(static_cast<double>(d) / kMeanMonth);

  // Day of the month.
  *day = static_cast<int>(d - trunc_i(kMeanMonth * static_cast<double>(e)));

  // Month: e counts from 4 (March) to 15 (February).
  const i64 m = e - 1 < 13 ? e - 1 : e - 13;
  *month = static_cast<int>(m);

  // Year: January and February belong to the next year; there is no year 0.
  i64 yr = m > 2 ? c - kYearBaseMarDec : c - kYearBaseJanFeb;
  if (yr <= 0) yr -= 1;
  *year = static_cast<int>(yr);
}
