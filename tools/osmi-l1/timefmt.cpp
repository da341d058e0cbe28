// SPDX-License-Identifier: MIT
#include "timefmt.hpp"

#include <osmil1.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <regex>

#include "cli.hpp"

namespace osmi_cli {

const char *const kTimeForms =
    "TIME is one of:\n"
    "  2026-06-21T10:00:00.250Z   ISO-8601 calendar date and time (T and Z optional;\n"
    "                             the time may be hh:mm, hh:mm:ss or hh:mm:ss.fff)\n"
    "  2026-172T10:00:00Z         ISO-8601 ordinal date: year and day of the year\n"
    "  yd:2026,172,36000250       year, day of the year and millisecond of the day\n"
    "                             (the calendar day of a calibration table)\n"
    "  packed:260621,100000250    packed date YYMMDD (1950..2049) and time HHMMSSmmm\n"
    "  rjd:61212.9166667          reduced Julian date: Julian date - 2400000, whole at 12h\n"
    "  jd:2461212.9166667         Julian date\n"
    "  jdn:2461213                Julian day number: 12h of that day\n"
    "Dates are Gregorian from 1582-10-15 and Julian before.";

namespace {

// Whole number from decimal digits; `digits` are known to be digits.
int to_int(const std::string &digits) { return std::atoi(digits.c_str()); }

double to_double(const std::string &text, const std::string &what, const std::string &arg) {
  errno = 0;
  char *end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v))
    bad_argument(strf("%s '%s': '%s' is not a finite number", what.c_str(), arg.c_str(),
                      text.c_str()));
  return v;
}

long to_long(const std::string &text, const std::string &what, const std::string &arg) {
  errno = 0;
  char *end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE)
    bad_argument(strf("%s '%s': '%s' is not a whole number", what.c_str(), arg.c_str(),
                      text.c_str()));
  return v;
}

// The reduced Julian date of a checked calendar date and time of day, through
// tmtojul; a fraction of a second is added afterwards.
double from_calendar(int year, int month, int day, int hour, int minute, int second,
                     double fraction) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  const double rjd = tmtojul(&tm);
  return fraction == 0.0 ? rjd : rjd + fraction / 86400.0;
}

void check_range(long v, long lo, long hi, const char *field, const std::string &what,
                 const std::string &arg) {
  if (v < lo || v > hi)
    bad_argument(strf("%s '%s': %s %ld outside %ld..%ld", what.c_str(), arg.c_str(), field, v,
                      lo, hi));
}

void check_year(long year, const std::string &what, const std::string &arg) {
  if (year == 0) bad_argument(strf("%s '%s': there is no year 0", what.c_str(), arg.c_str()));
}

}  // namespace

double parse_time(const std::string &text, const std::string &what) {
  static const std::regex iso(
      R"(^(\d{4})-(?:(\d{2})-(\d{2})|(\d{3}))(?:[T ](\d{2}):(\d{2})(?::(\d{2})(\.\d+)?)?)?Z?$)");
  static const std::regex prefixed(R"(^([a-z]+):(.*)$)");
  std::smatch m;

  if (std::regex_match(text, m, iso)) {
    const int year = to_int(m[1]);
    int month = 0, day = 0;
    check_year(year, what, text);
    if (m[2].matched) {
      month = to_int(m[2]);
      day = to_int(m[3]);
      check_range(month, 1, 12, "month", what, text);
      check_range(day, 1, daysInMonth(year, month), "day", what, text);
    } else {
      const int yday = to_int(m[4]);
      check_range(yday, 1, daysInYear(year), "day of the year", what, text);
      getCalDay(year, yday, &month, &day);
    }
    const int hour = m[5].matched ? to_int(m[5]) : 0;
    const int minute = m[6].matched ? to_int(m[6]) : 0;
    const int second = m[7].matched ? to_int(m[7]) : 0;
    const double fraction = m[8].matched ? std::strtod(m[8].str().c_str(), nullptr) : 0.0;
    check_range(hour, 0, 23, "hour", what, text);
    check_range(minute, 0, 59, "minute", what, text);
    check_range(second, 0, 59, "second", what, text);
    return from_calendar(year, month, day, hour, minute, second, fraction);
  }

  if (!std::regex_match(text, m, prefixed))
    bad_argument(strf("%s '%s' is not a time (see --help for the forms)", what.c_str(),
                      text.c_str()));
  const std::string kind = m[1], value = m[2];

  if (kind == "rjd") return to_double(value, what, text);
  if (kind == "jd") return to_double(value, what, text) - 2400000.0;
  if (kind == "jdn") {
    const long jdn = to_long(value, what, text);
    check_range(jdn, -1401, 99999999, "Julian day number", what, text);
    return static_cast<double>(jdn - 2400000);
  }

  static const std::regex packed(R"(^(\d{1,6}),(\d{1,9})$)");
  static const std::regex yd(R"(^(-?\d+),(\d+)(?:,(\d+))?$)");
  std::smatch p;
  if (kind == "packed") {
    if (!std::regex_match(value, p, packed))
      bad_argument(strf("%s '%s': expected packed:YYMMDD,HHMMSSmmm", what.c_str(), text.c_str()));
    const int idate = to_int(p[1]), itime = to_int(p[2]);
    const int yy = idate / 10000, mm = (idate / 100) % 100, dd = idate % 100;
    const int year = yy >= 50 ? 1900 + yy : 2000 + yy;
    check_range(mm, 1, 12, "month", what, text);
    check_range(dd, 1, daysInMonth(year, mm), "day", what, text);
    check_range(itime / 10000000, 0, 23, "hour", what, text);
    check_range((itime / 100000) % 100, 0, 59, "minute", what, text);
    check_range((itime / 1000) % 100, 0, 59, "second", what, text);
    return itojul(idate, itime);
  }
  if (kind == "yd") {
    if (!std::regex_match(value, p, yd))
      bad_argument(strf("%s '%s': expected yd:YEAR,DAY[,MSEC]", what.c_str(), text.c_str()));
    const long year = to_long(p[1], what, text);
    const long yday = to_long(p[2], what, text);
    const long msec = p[3].matched ? to_long(p[3], what, text) : 0;
    check_range(year, -4712, 99999, "year", what, text);
    check_year(year, what, text);
    check_range(yday, 1, daysInYear(static_cast<int>(year)), "day of the year", what, text);
    check_range(msec, 0, 86399999, "millisecond of the day", what, text);
    int month = 0, day = 0;
    getCalDay(static_cast<int>(year), static_cast<int>(yday), &month, &day);
    const int s = static_cast<int>(msec / 1000);
    return from_calendar(static_cast<int>(year), month, day, s / 3600, (s / 60) % 60, s % 60,
                         static_cast<double>(msec % 1000) / 1000.0);
  }
  bad_argument(strf("%s '%s': unknown form '%s:' (see --help for the forms)", what.c_str(),
                    text.c_str(), kind.c_str()));
}

CalendarTime calendar_time(double rjd) {
  if (!(rjd >= -0.5))
    fail(strf("rjd %.9f lies before 1858-11-16T00:00 (rjd -0.5), where calendar dates end",
              rjd));
  std::tm tm{};
  jultotm(&tm, rjd);
  CalendarTime c{};
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  jultoi(&c.idate, &c.itime, rjd);
  c.msec = c.itime % 1000;
  c.yday = getJulianDay(c.year, c.month, c.day);
  c.jdn = julday(c.year, c.month, c.day);
  c.msec_of_day = ((static_cast<long>(c.hour) * 60 + c.minute) * 60 + c.second) * 1000 + c.msec;
  return c;
}

std::string iso_time(double rjd) {
  const CalendarTime c = calendar_time(rjd);
  return strf("%04d-%02d-%02dT%02d:%02d:%02d.%03d", c.year, c.month, c.day, c.hour, c.minute,
              c.second, c.msec);
}

void set_time_offsets(double tdt_utc, double ut1_utc) {
  const char *msg = nullptr;
  if (!std::isnan(tdt_utc) && tcset("tdt-utc", &msg, tdt_utc) != 0)
    fail(strf("tcset tdt-utc: %s", msg ? msg : "failed"));
  if (!std::isnan(ut1_utc) && tcset("ut1-utc", &msg, ut1_utc) != 0)
    fail(strf("tcset ut1-utc: %s", msg ? msg : "failed"));
}

double convert_scale(const std::string &from, const std::string &to, double rjd) {
  const std::string spec = from + ":" + to;
  const char *msg = nullptr;
  const double out = tconv(spec.c_str(), &msg, rjd);
  if (out == OSMIL1_FAILURE) fail(strf("tconv %s: %s", spec.c_str(), msg ? msg : "failed"));
  return out;
}

}  // namespace osmi_cli
