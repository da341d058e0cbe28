// SPDX-License-Identifier: MIT
// Calendar days: lengths of years and months, and the conversions between a
// day of the year and a month with its day. The Gregorian leap-year rule is
// applied to the year number itself, for every year.
#include <osmil1.h>

namespace {

// Month lengths of a common year, indexed by month number. Row 0 is the value
// for a month that does not exist; there is no row 13.
constexpr int days[] = {-1, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
static_assert(sizeof(days) / sizeof(days[0]) == 13, "days has rows 0 to 12");

}  // namespace

extern "C" int daysInYear(int year) {
  // Divisible by 4 and not by 100, or by 400. A zero remainder counts for
  // negative years too, so year 0 and -400 are leap years.
  if ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) return 366;
  return 365;
}

extern "C" int daysInMonth(int year, int month) {
  // A month below 0 or above 12 is one that does not exist, like month 0.
  if (month < 0 || month > 12) return days[0];

  // February of a leap year.
  if (month == 2 && daysInYear(year) == 366) return 29;

  return days[month];
}

extern "C" int getCalDay(int year, int yday, int *month, int *day) {
  // Take the months off one by one, January first. The day lies in month m
  // once what remains no longer exceeds m's length; that remainder is its day
  // of the month. Comparing before subtracting gives the same month and day
  // as subtracting and testing for 0 or less, and a yday of 0 or less stops
  // at January with day = yday.
  int r = yday;
  for (int m = 1; m <= 12; ++m) {
    const int length = daysInMonth(year, m);
    if (r <= length) {
      *month = m;
      *day = r;
      return 0;
    }
    r -= length;
  }

  // Beyond the end of the year: month 13, and the days left after December,
  // yday - daysInYear(year).
  *month = 13;
  *day = r;
  return 0;
}

extern "C" int getJulianDay(int year, int month, int day) {
  // An impossible date: no such month, a day of 0 or less, or a day beyond
  // the month's length (February 29 of a common year).
  if (month < 1 || month > 12) return -1;
  if (day <= 0) return -1;
  if (day > daysInMonth(year, month)) return -1;

  // The day plus the lengths of the months before it.
  int yday = day;
  for (int m = 1; m < month; ++m) yday += daysInMonth(year, m);
  return yday;
}
