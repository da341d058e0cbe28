// SPDX-License-Identifier: MIT
// Time records: struct tm and packed YYMMDD / HHMMSSmmm to and from reduced
// Julian dates. Expected dates come from the Gregorian day-count formula of
// time_support.hpp; where the grouping of the result is fixed, the value
// is compared to the bit.
//
// The tests run with TZ set to a zone with a half-hour offset and daylight
// saving (see CMakeLists.txt): no result may depend on it.
#include <gtest/gtest.h>
#include <osmil1.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "time/time_support.hpp"

namespace {


struct Fields {
  int year, mon, mday, hour, min, sec;  // as in struct tm: years since 1900, months from 0
  bool operator==(const Fields &) const = default;
};

std::string show(const Fields &f) {
  return std::to_string(f.year) + "/" + std::to_string(f.mon) + "/" + std::to_string(f.mday) + " " +
         std::to_string(f.hour) + ":" + std::to_string(f.min) + ":" + std::to_string(f.sec);
}

struct tm record(const Fields &f) {
  struct tm t;
  std::memset(&t, 0, sizeof t);
  t.tm_year = f.year;
  t.tm_mon = f.mon;
  t.tm_mday = f.mday;
  t.tm_hour = f.hour;
  t.tm_min = f.min;
  t.tm_sec = f.sec;
  return t;
}

Fields fields(const struct tm &t) {
  return {t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

// One second, in days.
constexpr double kSecond = 1.0 / 86400.0;

// The zone the tests run in is really not UTC, so that a conversion through
// local time would show.
TEST(TimeRecords, RunUnderANonUtcZone) {
  const char *tz = std::getenv("TZ");
  ASSERT_NE(tz, nullptr) << "run the time tests through ctest, which sets TZ";
  const time_t epoch = 0;
  struct tm local, utc;
  ASSERT_NE(localtime_r(&epoch, &local), nullptr);
  ASSERT_NE(gmtime_r(&epoch, &utc), nullptr);
  EXPECT_NE(local.tm_hour * 60 + local.tm_min, utc.tm_hour * 60 + utc.tm_min)
      << "TZ=" << tz << " acts as UTC: is the zone data installed?";
}

// struct tm to reduced Julian date. Members are taken as they are: not
// normalised, tm_isdst and the zone members not read.
TEST(TimeRecords, ReducedJulianDateOfRecord) {
  struct Case {
    Fields f;
    double rjd;
  };
  const Case cases[] = {
      {{100, 0, 1, 12, 0, 0}, 51545.0},
      {{100, 0, 1, 0, 0, 0}, 51545.0 - 0.5},
      {{-42, 10, 16, 0, 0, 0}, -0.5},  // 1858 November 16
      {{100, 6, 1, 12, 0, 0}, 51727.0},
      // (k / 86400.0 + n) - 0.5 with the record's own k and n.
      {{100, 0, 1, 23, 59, 59}, (86399 / 86400.0 + 51545) - 0.5},
      {{149, 11, 31, 6, 30, 15}, (23415 / 86400.0 + 69807) - 0.5},
      // Day 65536 (2038 April 22): its morning lies below 2^16, where adding
      // the day before or after the half day shows in the last bit.
      {{138, 3, 22, 1, 0, 0}, (3600 / 86400.0 + 65536) - 0.5},
      {{138, 3, 22, 11, 59, 59}, (43199 / 86400.0 + 65536) - 0.5},
      // Year 0 has no date: julday's -1 is taken as the day number.
      {{-1900, 0, 1, 0, 0, 0}, (0 / 86400.0 + -2400001) - 0.5},
  };
  for (const Case &c : cases) {
    struct tm t = record(c.f);
    EXPECT_BITS(tmtojul(&t), c.rjd) << show(c.f);
    // Daylight saving and zone members change nothing.
    t.tm_isdst = 1;
    t.tm_gmtoff = -9000;
    t.tm_wday = 6;
    t.tm_yday = 300;
    EXPECT_BITS(tmtojul(&t), c.rjd) << show(c.f) << " with zone members";
  }
}

// Records with members out of range name the same instant as their
// normalised form.
TEST(TimeRecords, RecordsAreNotNormalised) {
  struct Case {
    Fields raw, same;
  };
  const Case cases[] = {
      {{99, 11, 31, 23, 59, 60}, {100, 0, 1, 0, 0, 0}},  // a leap second counts a minute more
      {{100, 2, 0, 0, 0, 0}, {100, 1, 29, 0, 0, 0}},     // March 0 is February 29
      {{100, 0, 1, 24, 0, 0}, {100, 0, 2, 0, 0, 0}},     // hour 24
      {{100, 12, 1, 0, 0, 0}, {101, 0, 1, 0, 0, 0}},     // month 13
      {{100, 0, 1, 0, 90, 0}, {100, 0, 1, 1, 30, 0}},    // minute 90
  };
  for (const Case &c : cases) {
    struct tm a = record(c.raw), b = record(c.same);
    EXPECT_BITS(tmtojul(&a), tmtojul(&b)) << show(c.raw);
  }
}

// Reduced Julian date to struct tm: the time rounds to the second at half a
// millisecond short of it, a time just before midnight keeps its date with
// hour 24, and times before -0.5 give negative time members.
TEST(TimeRecords, RecordOfReducedJulianDate) {
  struct Case {
    double rjd;
    Fields f;
  };
  const Case cases[] = {
      {51545.0, {100, 0, 1, 12, 0, 0}},
      {51545.0 - 0.5, {100, 0, 1, 0, 0, 0}},
      {51545.0 + 0.9996 * kSecond, {100, 0, 1, 12, 0, 1}},
      {51545.0 + 0.9994 * kSecond, {100, 0, 1, 12, 0, 0}},
      {51545.5 - 0.0004 * kSecond, {100, 0, 1, 24, 0, 0}},
      {51545.5 - 0.0006 * kSecond, {100, 0, 1, 23, 59, 59}},
      {-0.5, {-42, 10, 16, 0, 0, 0}},
      {-0.75, {-42, 10, 16, -5, -59, -59}},  // before the range: 6 h less half a millisecond back
      {51604.0, {100, 1, 29, 12, 0, 0}},     // 2000 February 29, 12h
      {69807.4, {149, 11, 31, 21, 36, 0}},   // 2049 December 31
      {88069.6, {200, 0, 1, 2, 24, 0}},      // 2100 January 1
  };
  for (const Case &c : cases) {
    struct tm t;
    std::memset(&t, 0x5a, sizeof t);  // every member a sentinel
    const char *zone = "sentinel";
    t.tm_zone = zone;
    jultotm(&t, c.rjd);
    EXPECT_EQ(fields(t), c.f) << c.rjd << " gave " << show(fields(t));
    EXPECT_EQ(t.tm_isdst, 0);
    EXPECT_EQ(t.tm_wday, 0x5a5a5a5a) << "tm_wday is not written";
    EXPECT_EQ(t.tm_yday, 0x5a5a5a5a) << "tm_yday is not written";
    EXPECT_EQ(t.tm_gmtoff, 0x5a5a5a5a5a5a5a5a) << "tm_gmtoff is not written";
    EXPECT_EQ(t.tm_zone, zone) << "tm_zone is not written";
  }
}

// Packed date and time to reduced Julian date: the century pivot at 50, the
// fields cut from the digits, the grouping of the result.
TEST(TimeRecords, ReducedJulianDateOfPackedPair) {
  using osmil1_test::rjd_midnight;
  struct Case {
    int idate, itime;
    double rjd;
  };
  const Case cases[] = {
      {101, 120000000, 51545.0},
      {101, 0, 51545.0 - 0.5},
      {500101, 0, rjd_midnight(1950, 1, 1)},
      {491231, 0, rjd_midnight(2049, 12, 31)},
      {991231, 0, rjd_midnight(1999, 12, 31)},
      {20000101, 0, rjd_midnight(2000, 1, 1)},          // digits above the sixth ignored
      {1000101, 2000000000, rjd_midnight(2000, 1, 1)},  // and above the ninth of the time
      {200301, 0, rjd_midnight(2020, 3, 1)},
      {200300, 0, rjd_midnight(2020, 2, 29)},  // day 0 is the day before
      // (s / 86400.0 + n) - 0.5, s = ((h * 60.0 + m) * 60.0 + s) + ms / 1000.0.
      {101, 123456789, ((((12 * 60.0 + 34) * 60.0 + 56) + 789 / 1000.0) / 86400.0 + 51545) - 0.5},
      {491231, 235959999,
       ((((23 * 60.0 + 59) * 60.0 + 59) + 999 / 1000.0) / 86400.0 + 69807) - 0.5},
      // Day 65536 (2038 April 22), as for tmtojul.
      {380422, 10000000, ((((1 * 60.0 + 0) * 60.0 + 0) + 0 / 1000.0) / 86400.0 + 65536) - 0.5},
      {380422, 115959999,
       ((((11 * 60.0 + 59) * 60.0 + 59) + 999 / 1000.0) / 86400.0 + 65536) - 0.5},
  };
  for (const Case &c : cases) {
    EXPECT_BITS(itojul(c.idate, c.itime), c.rjd) << c.idate << " " << c.itime;
  }

  // The last millisecond of 1999 is one millisecond before 2000, to within
  // the rounding of the last step.
  constexpr double tol_days = 1e-11;
  EXPECT_NEAR(itojul(101, 0) - itojul(991231, 235959999), 1.0 / 86400000.0, tol_days);
}

// Reduced Julian date to packed date and time: rounding to the millisecond,
// the dropped century, midnight.
TEST(TimeRecords, PackedPairOfReducedJulianDate) {
  using osmil1_test::rjd_midnight;
  struct Case {
    double rjd;
    int idate, itime;
  };
  const Case cases[] = {
      {51545.0, 101, 120000000},
      {51545.0 - 0.5, 101, 0},
      {51545.0 + 0.9996 * kSecond, 101, 120001000},
      {51545.0 + 0.9994 * kSecond, 101, 120000999},
      {51545.5 - 0.0004 * kSecond, 101, 240000000},  // keeps its date
      {51545.5 - 0.0006 * kSecond, 101, 235959999},
      {rjd_midnight(1999, 12, 31), 991231, 0},
      {rjd_midnight(2050, 1, 1), 500101, 0},  // the century is dropped
      {rjd_midnight(2100, 3, 1) + 0.25, 301, 60000000},
      {-0.5, 581116, 0},
      {-0.75, 581116, -5 * 10000000 - 59 * 100000 - 59 * 1000 - 999},  // before the range
  };
  for (const Case &c : cases) {
    int idate = -1, itime = -1;
    jultoi(&idate, &itime, c.rjd);
    EXPECT_EQ(idate, c.idate) << c.rjd;
    EXPECT_EQ(itime, c.itime) << c.rjd;
  }
}

// Packed date of a Gregorian date, and packed time of a time of day.
int pack_date(const osmil1_test::Date &d) { return (d.year % 100) * 10000 + d.month * 100 + d.day; }
int pack_time(int msec_of_day) {
  const int ms = msec_of_day % 1000, sec = msec_of_day / 1000;
  return (sec / 3600) * 10000000 + (sec / 60 % 60) * 100000 + (sec % 60) * 1000 + ms;
}

// Every second of one day of each year from 1950 to 2049 (in turn the first
// day, the end of February, the first of March, the last day and a day drawn
// at random), and of the days at the ends of the range and of the century:
// jultoi of itojul gives the pair back, at millisecond 0 and at one that runs
// through 999 to 0 over the day. At whole seconds the record conversions agree
// with the packed ones to the bit.
TEST(TimeRecords, EverySecondOfSampledDays) {
  std::mt19937 rng(19500101);
  std::uniform_int_distribution<int> pick_month(1, 12), pick_day(1, 28);
  std::vector<osmil1_test::Date> days = {
      {1950, 1, 1}, {1999, 12, 31}, {2000, 1, 1}, {2000, 2, 29}, {2049, 12, 31}};
  for (int year = 1950; year <= 2049; ++year) {
    const bool leap = year % 4 == 0;  // 2000 is one
    switch (year % 5) {
      case 0:
        days.push_back({year, 1, 1});
        break;
      case 1:
        days.push_back({year, 2, leap ? 29 : 28});
        break;
      case 2:
        days.push_back({year, 3, 1});
        break;
      case 3:
        days.push_back({year, 12, 31});
        break;
      default: {
        const int month = pick_month(rng);
        days.push_back({year, month, pick_day(rng)});
      }
    }
  }
  for (const osmil1_test::Date &date : days) {
    const int idate = pack_date(date);
    ASSERT_BITS(itojul(idate, 0),
                        osmil1_test::rjd_midnight(date.year, date.month, date.day))
        << idate;
    for (int sec = 0; sec < 86400; ++sec) {
      for (const int ms : {0, 999 - sec % 1000}) {
        const int itime = pack_time(sec * 1000 + ms);
        const double rjd = itojul(idate, itime);
        int back_date = -1, back_time = -1;
        jultoi(&back_date, &back_time, rjd);
        ASSERT_EQ(back_date, idate) << idate << " " << itime;
        ASSERT_EQ(back_time, itime) << idate << " " << itime;
        if (ms != 0) continue;

        struct tm t;
        std::memset(&t, 0, sizeof t);
        jultotm(&t, rjd);
        const Fields want{date.year - 1900, date.month - 1, date.day,
                          sec / 3600,       sec / 60 % 60,  sec % 60};
        ASSERT_EQ(fields(t), want) << idate << " " << itime;
        ASSERT_BITS(tmtojul(&t), rjd) << idate << " " << itime;
      }
    }
  }
}

// A large random sample of milliseconds of 1950 to 2049: the pair comes back.
TEST(TimeRecords, RandomMillisecondsOf1950To2049) {
  std::mt19937_64 rng(20491231);
  std::uniform_int_distribution<std::int64_t> pick_day(osmil1_test::jdn_gregorian(1950, 1, 1),
                                                       osmil1_test::jdn_gregorian(2049, 12, 31));
  std::uniform_int_distribution<int> pick_msec(0, 86399999);
  for (int i = 0; i < 3000000; ++i) {
    const int idate = pack_date(osmil1_test::gregorian_date(pick_day(rng)));
    const int itime = pack_time(pick_msec(rng));
    int back_date = -1, back_time = -1;
    jultoi(&back_date, &back_time, itojul(idate, itime));
    ASSERT_EQ(back_date, idate) << idate << " " << itime;
    ASSERT_EQ(back_time, itime) << idate << " " << itime;
  }
}

// A record filled from rjd (-0.5 or later) gives back rjd cut to its whole
// second: less than one second earlier, or at most half a millisecond later.
TEST(TimeRecords, RecordRoundTripCutsToTheSecond) {
  constexpr double tol_s = 1e-5;  // rounding of rjd near 1.5e5 days, in seconds, with margin
  auto check = [&](double rjd) {
    struct tm t;
    std::memset(&t, 0, sizeof t);
    jultotm(&t, rjd);
    const double later_s = (tmtojul(&t) - rjd) * 86400.0;
    if (later_s > -1.0 && later_s <= 0.0005 + tol_s) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "rjd " << rjd << " comes back " << later_s << " s later";
  };
  const double edges[] = {-0.5,
                          51545.0,
                          51545.5 - 0.0004 * kSecond,
                          51545.5 - 0.0005 * kSecond,
                          51545.5 - 0.0006 * kSecond,
                          51545.0 + 0.9994 * kSecond,
                          51545.0 + 0.9996 * kSecond};
  for (const double rjd : edges) EXPECT_TRUE(check(rjd));

  std::mt19937_64 rng(18581116);
  std::uniform_real_distribution<double> pick(-0.5, 150000.0);
  for (int i = 0; i < 1000000; ++i) ASSERT_TRUE(check(pick(rng)));
}

}  // namespace
