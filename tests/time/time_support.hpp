// SPDX-License-Identifier: MIT
// Helpers of the time tests: bit comparison, and a calendar model of the
// tests' own, written from the integer day-count formulas of the
// Julian and Gregorian calendars and not from the library's arithmetic.
#pragma once

#include <cstdint>
#include <string>

#include "support/bits.hpp"

namespace osmil1_test {

struct Date {
  int year, month, day;  // year never 0; negative before year 1
  bool operator==(const Date &) const = default;
};

inline std::string show(const Date &d) {
  return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
}

inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Astronomical year (with a year 0) of a year counted without one.
inline std::int64_t astronomical(std::int64_t year) { return year < 0 ? year + 1 : year; }

// Day numbers of the proleptic Julian and Gregorian calendars, by the
// March-based integer formulas (all divisions floored).
inline std::int64_t jdn_julian(std::int64_t year, int month, int day) {
  const std::int64_t a = (14 - month) / 12;
  const std::int64_t y = astronomical(year) + 4800 - a;
  const std::int64_t m = month + 12 * a - 3;
  return day + (153 * m + 2) / 5 + 365 * y + floor_div(y, 4) - 32083;
}

inline std::int64_t jdn_gregorian(std::int64_t year, int month, int day) {
  const std::int64_t a = (14 - month) / 12;
  const std::int64_t y = astronomical(year) + 4800 - a;
  const std::int64_t m = month + 12 * a - 3;
  return day + (153 * m + 2) / 5 + 365 * y + floor_div(y, 4) - floor_div(y, 100) +
         floor_div(y, 400) - 32045;
}

// Gregorian date of a day number of -32044 or more.
inline Date gregorian_date(std::int64_t jdn) {
  const std::int64_t a = jdn + 32044;
  const std::int64_t b = (4 * a + 3) / 146097;
  const std::int64_t c = a - 146097 * b / 4;
  const std::int64_t d = (4 * c + 3) / 1461;
  const std::int64_t e = c - 1461 * d / 4;
  const std::int64_t m = (5 * e + 2) / 153;
  const std::int64_t day = e - (153 * m + 2) / 5 + 1;
  const std::int64_t month = m + 3 - 12 * (m / 10);
  std::int64_t year = 100 * b + d - 4800 + m / 10;
  if (year <= 0) year -= 1;
  return {static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)};
}

// The historical calendar: Julian before 1582 October 15, Gregorian from it.
inline std::int64_t jdn_historical(std::int64_t year, int month, int day) {
  const bool gregorian =
      year > 1582 || (year == 1582 && (month > 10 || (month == 10 && day >= 15)));
  return gregorian ? jdn_gregorian(year, month, day) : jdn_julian(year, month, day);
}

// Reduced Julian date of 0h of a Gregorian date.
inline double rjd_midnight(int year, int month, int day) {
  return static_cast<double>(jdn_gregorian(year, month, day) - 2400000) - 0.5;
}

}  // namespace osmil1_test
