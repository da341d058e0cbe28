// SPDX-License-Identifier: MIT
// Julian day numbers. Expected values: the calendar's fixed points (2000
// January 1 is 2451545, 4713 BC January 1 is 0, the 1582 switch), a day-by-day
// walk through the calendar from 4717 BC March 1, and the integer day-count
// formulas of the Julian and Gregorian calendars (time_support.hpp).
#include <gtest/gtest.h>
#include <osmil1.h>

#include <climits>
#include <cstdint>

#include "time/time_support.hpp"

namespace {

using osmil1_test::Date;

Date caldat_of(int jday) {
  Date d{-99, -99, -99};
  caldat(jday, &d.year, &d.month, &d.day);
  return d;
}

// Fixed day numbers.
TEST(JulianDays, DayNumbersOfDates) {
  struct Case {
    Date date;
    int jday;
  };
  const Case cases[] = {
      {{2000, 1, 1}, 2451545},
      {{1899, 12, 31}, 2415020},
      {{1900, 1, 1}, 2415021},
      {{1582, 10, 4}, 2299160},
      {{1582, 10, 15}, 2299161},
      {{1582, 10, 16}, 2299162},
      {{-4713, 1, 1}, 0},
      {{-4714, 12, 31}, -1},
      {{-4717, 3, 1}, -1401},
      {{1858, 11, 16}, 2400000},
      {{1, 1, 1}, 1721424},
      // There is no year 0: -1 whatever the month and day.
      {{0, 1, 1}, -1},
      {{0, 7, 15}, -1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(julday(c.date.year, c.date.month, c.date.day), c.jday) << show(c.date);
  }
}

// Pairs of dates whose day numbers differ by a known count: the missing year
// 0, the leap year -1 of the Julian calendar, the skipped October days of
// 1582, and fields out of range.
TEST(JulianDays, DifferencesBetweenDates) {
  struct Case {
    Date a, b;
    int a_minus_b;
  };
  const Case cases[] = {
      {{-1, 12, 31}, {1, 1, 1}, -1},       {{-1, 1, 1}, {1, 1, 1}, -366},
      {{2000, 3, 0}, {2000, 2, 29}, 0},    {{2000, 1, 0}, {1999, 12, 31}, 0},
      {{2000, 13, 1}, {2001, 1, 1}, 0},    {{2000, 2, 30}, {2000, 3, 1}, 0},
      {{1999, 12, 32}, {2000, 1, 1}, 0},   {{1582, 10, 5}, {1582, 10, 15}, 0},
      {{1582, 10, 14}, {1582, 10, 24}, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(julday(c.a.year, c.a.month, c.a.day) - julday(c.b.year, c.b.month, c.b.day),
              c.a_minus_b)
        << show(c.a) << " vs " << show(c.b);
  }
}

// Fixed dates of day numbers, including the limit of the range: below -1401
// the dates are wrong.
TEST(JulianDays, DatesOfDayNumbers) {
  struct Case {
    int jday;
    Date date;
  };
  const Case cases[] = {
      {2451545, {2000, 1, 1}}, {2299160, {1582, 10, 4}}, {2299161, {1582, 10, 15}},
      {0, {-4713, 1, 1}},      {-1, {-4714, 12, 31}},    {-1401, {-4717, 3, 1}},
      {1721424, {1, 1, 1}},    {1721423, {-1, 12, 31}},  {2400000, {1858, 11, 16}},
      {-1402, {-4716, 2, 31}},  // outside the range: a date that does not exist
  };
  for (const Case &c : cases) {
    EXPECT_EQ(caldat_of(c.jday), c.date) << "jday " << c.jday << ": " << show(caldat_of(c.jday));
  }
}

// The calendar walked one day at a time from 4717 BC March 1 (-1401) to the
// end of year 9999: every day number gives the walked date, and every walked
// date gives its day number back.
TEST(JulianDays, EveryDayFrom4717BcTo9999) {
  auto leap = [](int y) {
    if (y < 1582) return (y < 0 ? y + 1 : y) % 4 == 0;  // Julian; 1 BC is leap
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
  };
  auto length = [&](int y, int m) {
    if (m == 2) return leap(y) ? 29 : 28;
    return (m == 4 || m == 6 || m == 9 || m == 11) ? 30 : 31;
  };

  Date w{-4717, 3, 1};
  int n = -1401;
  for (;; ++n) {
    const Date got = caldat_of(n);
    ASSERT_EQ(got, w) << "jday " << n << " gave " << show(got);
    ASSERT_EQ(julday(w.year, w.month, w.day), n) << show(w);
    if (w == Date{9999, 12, 31}) break;

    // The next day; 1582 October 4 is followed by October 15, -1 by 1.
    if (w == Date{1582, 10, 4}) {
      w.day = 15;
    } else if (++w.day > length(w.year, w.month)) {
      w.day = 1;
      if (++w.month > 12) {
        w.month = 1;
        if (++w.year == 0) w.year = 1;
      }
    }
    // Anchors of the walk itself.
    if (w == Date{2000, 1, 1}) {
      ASSERT_EQ(n + 1, 2451545);
    }
    if (w == Date{-4713, 1, 1}) {
      ASSERT_EQ(n + 1, 0);
    }
  }
  EXPECT_EQ(n, 5373484);
}

// julday against the day-count formulas over the whole range of int day
// numbers, from years near -5.88 million to +5.88 million.
TEST(JulianDays, DayNumbersAcrossTheIntRange) {
  const Date days_of_year[] = {{0, 1, 1}, {0, 2, 28}, {0, 2, 29}, {0, 3, 1}, {0, 12, 31}};
  int checked = 0;
  for (std::int64_t year = -5880000; year <= 5880000; year += 997) {
    if (year == 0) continue;
    for (const Date &md : days_of_year) {
      const std::int64_t want = osmil1_test::jdn_historical(year, md.month, md.day);
      if (want < INT_MIN || want > INT_MAX) continue;
      // February 29 of a common year is March 1, in both.
      ASSERT_EQ(julday(static_cast<int>(year), md.month, md.day), want)
          << year << "-" << md.month << "-" << md.day;
      ++checked;
    }
  }
  EXPECT_GT(checked, 50000);
}

// caldat against the Gregorian inverse formula from 1582 October 15 up to the
// largest int: a stride over the whole span, every number of its top end, and
// both sides of every March 1, where the year count of caldat steps.
TEST(JulianDays, DatesUpToTheLargestInt) {
  auto check = [](int n) {
    const Date want = osmil1_test::gregorian_date(n);
    const Date got = caldat_of(n);
    if (got != want)
      return ::testing::AssertionFailure() << n << ": " << show(got) << " not " << show(want);
    if (julday(got.year, got.month, got.day) != n)
      return ::testing::AssertionFailure() << n << " back";
    return ::testing::AssertionSuccess();
  };
  for (std::int64_t n = 2299161; n <= INT_MAX; n += 10007) ASSERT_TRUE(check(static_cast<int>(n)));
  for (std::int64_t n = INT_MAX - 200000; n <= INT_MAX; ++n)
    ASSERT_TRUE(check(static_cast<int>(n)));
  for (std::int64_t year = 1583;; ++year) {
    const std::int64_t march1 = osmil1_test::jdn_gregorian(year, 3, 1);
    if (march1 > INT_MAX) break;
    ASSERT_TRUE(check(static_cast<int>(march1)));
    ASSERT_TRUE(check(static_cast<int>(march1 - 1)));
  }
  EXPECT_EQ(caldat_of(INT_MAX), osmil1_test::gregorian_date(INT_MAX));
}

}  // namespace
