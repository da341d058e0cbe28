// SPDX-License-Identifier: MIT
// Calendar days: year and month lengths, day of the year to month and day and
// back. Expected values are the calendar's own facts (leap years, month
// lengths) and a day-by-day walk through each year written here.
#include <gtest/gtest.h>
#include <osmil1.h>

#include <climits>

namespace {

// Leap years of the Gregorian rule applied to the year number itself: a zero
// remainder counts for negative years too.
TEST(CalendarDays, YearLength) {
  struct Case {
    int year, days;
  };
  const Case cases[] = {
      {1900, 365}, {2000, 366},  {2004, 366},    {2001, 365},    {2100, 365},
      {2400, 366}, {0, 366},     {-4, 366},      {-100, 365},    {-400, 366},
      {-1, 365},   {-2000, 366}, {INT_MAX, 365}, {INT_MIN, 366},  // -2^31: by 4, not by 100
  };
  for (const Case &c : cases) EXPECT_EQ(daysInYear(c.year), c.days) << "year " << c.year;
}

// Month lengths; a month that does not exist is -1, below 0 and above 12 as
// for month 0.
TEST(CalendarDays, MonthLength) {
  struct Case {
    int year, month, days;
  };
  const Case cases[] = {
      {2000, 2, 29},  {1900, 2, 28},  {1999, 2, 28},  {2000, 4, 30},       {1999, 1, 31},
      {1999, 12, 31}, {0, 2, 29},     {-100, 2, 28},  {2000, 0, -1},       {1999, 0, -1},
      {0, 0, -1},     {2000, -1, -1}, {2000, 13, -1}, {2000, INT_MIN, -1}, {2000, INT_MAX, -1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(daysInMonth(c.year, c.month), c.days) << c.year << "-" << c.month;
  }
}

// The twelve months make up the year, for years of every kind.
TEST(CalendarDays, MonthsAddUpToTheYear) {
  for (int year = -2000; year <= 3000; ++year) {
    int sum = 0;
    for (int m = 1; m <= 12; ++m) sum += daysInMonth(year, m);
    ASSERT_EQ(sum, daysInYear(year)) << "year " << year;
  }
}

// Day of the year to month and day, including yday outside the year: 0 or
// less stays in January, beyond the year is month 13 with the days left after
// December.
TEST(CalendarDays, MonthAndDayOfYearDay) {
  struct Case {
    int year, yday, month, day;
  };
  const Case cases[] = {
      {2000, 60, 2, 29},   {1999, 60, 3, 1},
      {2000, 31, 1, 31},   {2000, 32, 2, 1},
      {2000, 366, 12, 31}, {1999, 365, 12, 31},
      {2000, 1, 1, 1},     {2000, 0, 1, 0},
      {2000, -5, 1, -5},   {2000, INT_MIN, 1, INT_MIN},
      {1999, 366, 13, 1},  {2000, 367, 13, 1},
      {1900, 400, 13, 35}, {1999, INT_MAX, 13, INT_MAX - 365},
  };
  for (const Case &c : cases) {
    int month = -99, day = -99;
    EXPECT_EQ(getCalDay(c.year, c.yday, &month, &day), 0);
    EXPECT_EQ(month, c.month) << c.year << " day " << c.yday;
    EXPECT_EQ(day, c.day) << c.year << " day " << c.yday;
  }
}

// Month and day to day of the year; impossible dates are -1.
TEST(CalendarDays, DayOfYearOfDate) {
  struct Case {
    int year, month, day, yday;
  };
  const Case cases[] = {
      {2000, 1, 1, 1},     {2000, 3, 1, 61},       {1999, 3, 1, 60},       {2000, 12, 31, 366},
      {1999, 12, 31, 365}, {2000, 2, 29, 60},      {1999, 2, 29, -1},      {2000, 2, 30, -1},
      {2000, 2, 0, -1},    {2000, 0, 1, -1},       {2000, 13, 1, -1},      {2000, 4, 31, -1},
      {2000, 1, -1, -1},   {2000, 1, INT_MAX, -1}, {2000, INT_MIN, 1, -1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(getJulianDay(c.year, c.month, c.day), c.yday)
        << c.year << "-" << c.month << "-" << c.day;
  }
}

// Every day of every year of a span: getCalDay gives the date that a walk
// through the year reaches, and getJulianDay brings back the day of the year.
TEST(CalendarDays, EveryDayOfManyYears) {
  for (int year = -1000; year <= 3000; ++year) {
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    int wm = 1, wd = 1;  // the walk's date
    for (int yday = 1; yday <= daysInYear(year); ++yday) {
      int month = 0, day = 0;
      getCalDay(year, yday, &month, &day);
      ASSERT_EQ(month, wm) << year << " day " << yday;
      ASSERT_EQ(day, wd) << year << " day " << yday;
      ASSERT_EQ(getJulianDay(year, month, day), yday) << year << "-" << month << "-" << day;

      const int length = wm == 2                                       ? (leap ? 29 : 28)
                         : (wm == 4 || wm == 6 || wm == 9 || wm == 11) ? 30
                                                                       : 31;
      if (++wd > length) {
        wd = 1;
        ++wm;
      }
    }
    ASSERT_EQ(wm, 13) << "the walk ends with the year " << year;
  }
}

}  // namespace
