// SPDX-License-Identifier: MIT
// Times on the command line: the forms a TIME argument takes, and a reduced
// Julian date shown as a calendar date, all through the library's own time
// routines.
#pragma once

#include <string>

namespace osmi_cli {

// The forms of a TIME argument, for --help texts.
extern const char *const kTimeForms;

// The span of times the command takes and shows: from 1858-11-16T00:00,
// where the library's calendar dates begin, to 10000-01-01T00:00 (reduced
// Julian dates; the end is not included).
inline constexpr double kFirstRjd = -0.5;
inline constexpr double kEndRjd = 2973484.5;

// Parses a TIME argument into a reduced Julian date (days, whole values at
// 12h), in whatever scale the caller means. `what` names the argument in
// messages. A malformed or impossible time, or one outside the span above,
// is a bad argument (exit 2).
double parse_time(const std::string &text, const std::string &what);

// The same, and whether the time was written as a leap second (23:59:60 UTC,
// which counts as the first second of the next day).
struct ParsedTime {
  double rjd;
  bool leap_second;
};
ParsedTime parse_time_value(const std::string &text, const std::string &what);

// A reduced Julian date as a calendar date and time of day, rounded to the
// millisecond. The hour is 24 for a time less than half a millisecond before
// midnight, which keeps its date.
struct CalendarTime {
  int year, month, day;  // Gregorian from 1582-10-15, Julian before
  int hour, minute, second, msec;
  int yday;          // day of the year, from 1
  int jdn;           // Julian day number of the date
  int idate, itime;  // packed YYMMDD (century dropped) and HHMMSSmmm
  long msec_of_day;  // millisecond of the day
};

// The calendar time of `rjd`; rjd must be -0.5 (1858-11-16, 0h) or later.
CalendarTime calendar_time(double rjd);

// ISO-8601 text of `rjd`, to the millisecond, without a zone letter.
std::string iso_time(double rjd);

// Sets the time-scale offsets given on the command line (seconds); NaN leaves
// an offset alone.
void set_time_offsets(double tdt_utc, double ut1_utc);

// The library's conversion of `rjd` from scale `from` to scale `to` ("utc",
// "ut1", "tdt").
double convert_scale(const std::string &from, const std::string &to, double rjd);

}  // namespace osmi_cli
