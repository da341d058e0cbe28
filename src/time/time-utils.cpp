// SPDX-License-Identifier: MIT
// Time records: broken-down times (struct tm) and packed YYMMDD / HHMMSSmmm
// pairs to and from reduced Julian dates. No time-zone, daylight-saving or
// time-scale conversion takes place, and no C library time function is
// called: the record is read and filled member by member.
#include <osmil1.h>

#include "common/constants.hpp"
#include "common/trunc.hpp"

namespace {

using osmil1::kSecondsPerDay;
using osmil1::trunc_i;

constexpr int kRjdOffset = 2400000;  // Julian day number less reduced Julian date at 12h
constexpr double kHalfDay = 0.5;             // whole reduced Julian dates fall at 12h
constexpr double kHalfMillisecond = 0.0005;  // seconds: rounds to the nearest millisecond

// Calendar date and seconds since the start of the calendar day of rjd, the
// seconds with half a millisecond added.
struct DayAndSeconds {
  int year, month, day;
  double s;
};

DayAndSeconds split(double rjd) {
  // Whole days since reduced Julian date -0.5, by truncation toward zero.
  const double v = rjd + kHalfDay;
  const int w = static_cast<int>(v);

  // Seconds into the day, plus half a millisecond.
  DayAndSeconds r{};
  r.s = (v - w) * kSecondsPerDay + kHalfMillisecond;

  // The date of that day.
  caldat(w + kRjdOffset, &r.year, &r.month, &r.day);
  return r;
}

}  // namespace

extern "C" double tmtojul(const struct tm *tm) {
  // Day number of the date at 12h, as a reduced Julian date.
  const int n = julday(tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday) - kRjdOffset;

  // Seconds of the day. Members are not normalised: a tm_sec of 60 is one
  // minute more.
  const int k = (tm->tm_hour * 60 + tm->tm_min) * 60 + tm->tm_sec;

  // Divide first, then add the day, then go back half a day to midnight.
  return (k / kSecondsPerDay + n) - kHalfDay;
}

extern "C" void jultotm(struct tm *tm, double rjd) {
  const DayAndSeconds t = split(rjd);

  // Time of day.
  tm->tm_sec = trunc_i<int>(t.s) % 60;
  tm->tm_min = trunc_i<int>(t.s / 60.0) % 60;
  tm->tm_hour = trunc_i<int>(t.s / 3600.0);

  // Date.
  tm->tm_mday = t.day;
  tm->tm_mon = t.month - 1;
  tm->tm_year = t.year - 1900;

  // No daylight saving. tm_wday, tm_yday and the other members are left.
  tm->tm_isdst = 0;
}

extern "C" double itojul(int idate, int itime) {
  // Date digits YYMMDD; the century pivots at 50.
  const int yy = (idate / 10000) % 100;
  const int mm = (idate / 100) % 100;
  const int dd = idate % 100;
  const int year = yy >= 50 ? 1900 + yy : 2000 + yy;

  // Time digits HHMMSSmmm.
  const int hour = (itime / 10000000) % 100;
  const int minute = (itime / 100000) % 100;
  const int second = (itime / 1000) % 100;
  const int msec = itime % 1000;

  // Day number of the date at 12h, as a reduced Julian date.
  const int n = julday(year, mm, dd) - kRjdOffset;

  // Seconds of the day, in double.
  const double s = ((hour * 60.0 + minute) * 60.0 + second) + msec / 1000.0;

  // Divide first, then add the day, then go back half a day to midnight.
  return (s / kSecondsPerDay + n) - kHalfDay;
}

extern "C" void jultoi(int *idate, int *itime, double rjd) {
  const DayAndSeconds t = split(rjd);

  // YYMMDD, the century dropped.
  *idate = (t.year % 100) * 10000 + t.month * 100 + t.day;

  // HHMMSSmmm, the milliseconds rounded by the half millisecond in s.
  *itime = trunc_i<int>(t.s / 3600.0) * 10000000 + (trunc_i<int>(t.s / 60.0) % 60) * 100000 +
           (trunc_i<int>(t.s) % 60) * 1000 + (trunc_i<int>(1000.0 * t.s) % 1000);
}
