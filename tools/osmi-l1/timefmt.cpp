// SPDX-License-Identifier: MIT
#include "timefmt.hpp"

#include <osmil1.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "cli.hpp"

namespace osmi_cli {

// Reads TIME arguments into reduced Julian dates and turns such dates back into calendar fields
// and text. parse_time calls parse_time_value, which has parse_any_time recognise the form and
// then checks the result against the accepted span. parse_any_time tries the ISO shape through
// scan_iso first and KIND:VALUE after it, and checks field ranges before the calendar routines get
// the numbers. Faulty arguments go to bad_argument, failures of the library's conversions to fail.
// set_time_offsets changes settings inside the library, so it has to run before the convert_scale
// calls that should use them.
const char *const kTimeForms =
    "TIME is one of:\n"
    "  2026-06-21T10:00:00.250Z   ISO-8601 calendar date and time (T and Z optional;\n"
    "                             the time may be hh:mm, hh:mm:ss or hh:mm:ss.fff,\n"
    "                             then Z or an offset from UTC: +02:00, -0530, +01)\n"
    "  2016-12-31T23:59:60Z       a leap second: the last second of a UTC day; the\n"
    "                             day count has no room for it, and it counts as the\n"
    "                             first second of the next day\n"
    "  2026-172T10:00:00Z         ISO-8601 ordinal date: year and day of the year\n"
    "  yd:2026,172,36000250       year, day of the year and millisecond of the day\n"
    "                             (the calendar day of a calibration table)\n"
    "  packed:260621,100000250    packed date YYMMDD (1950..2049) and time HHMMSSmmm\n"
    "  rjd:61212.9166667          reduced Julian date: Julian date - 2400000, whole at 12h\n"
    "  jd:2461212.9166667         Julian date\n"
    "  jdn:2461213                Julian day number: 12h of that day\n"
    "Dates are Gregorian from 1582-10-15 and Julian before. A time must lie from\n"
    "1858-11-16T00:00 (rjd -0.5) up to 10000-01-01T00:00 (rjd 2973484.5).";

namespace {

// Whole number from decimal digits; `digits` are known to be digits.
int to_int(const std::string &digits) { return std::atoi(digits.c_str()); }

double to_double(const std::string &text, const std::string &what, const std::string &arg) {
  // strtod sets errno on error but does not clear it on success, so an old ERANGE would otherwise
  // be taken for this call's.
  errno = 0;
  char *end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // An empty text leaves end on the terminator and needs its own test; isfinite refuses inf and
  // nan, which strtod accepts.
  if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v))
    bad_argument(
        strf("%s '%s': '%s' is not a finite number", what.c_str(), arg.c_str(), text.c_str()));
  return v;
}

long to_long(const std::string &text, const std::string &what, const std::string &arg) {
  errno = 0;
  char *end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE)
    bad_argument(
        strf("%s '%s': '%s' is not a whole number", what.c_str(), arg.c_str(), text.c_str()));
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
    bad_argument(
        strf("%s '%s': %s %ld outside %ld..%ld", what.c_str(), arg.c_str(), field, v, lo, hi));
}

void check_year(long year, const std::string &what, const std::string &arg) {
  if (year == 0) bad_argument(strf("%s '%s': there is no year 0", what.c_str(), arg.c_str()));
}

// A small scanner over one argument.
class Scanner {
 public:
  explicit Scanner(const std::string &s) : s_(s) {}
  bool done() const { return i_ == s_.size(); }
  bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++i_;
    return true;
  }
  // Exactly n digits, or between lo and hi digits when hi > 0.
  bool number(std::size_t lo, std::size_t hi, std::string &out) {
    std::size_t n = 0;
    while (i_ + n < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_ + n])) &&
           (hi == 0 || n < hi))
      ++n;
    // With hi 0 the whole run of digits was counted, so number(2, 0) refuses 172. With hi set the
    // count stopped there and the rest stays, so number(2, 2) takes 05 from 0530 and then 30. A
    // refusal changes neither the position nor out.
    if (n < lo || (hi == 0 && n != lo)) return false;
    out = s_.substr(i_, n);
    i_ += n;
    return true;
  }
  // Digits up to the next non-digit, one or more.
  bool digits(std::string &out) {
    std::size_t n = 0;
    while (i_ + n < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_ + n]))) ++n;
    if (n == 0) return false;
    out = s_.substr(i_, n);
    i_ += n;
    return true;
  }
  std::size_t at() const { return i_; }
  void reset(std::size_t at) { i_ = at; }

 private:
  // Not a copy: the string must outlive the scanner.
  const std::string &s_;
  std::size_t i_ = 0;
};

// The parts of an ISO-8601 date-time; empty strings for absent parts.
struct IsoParts {
  std::string year, month, day, yday, hour, minute, second, fraction;
  int offset_minutes = 0;  // local time less UTC
};

// YYYY-MM-DD or YYYY-DDD, then optionally T (or a blank) and hh:mm[:ss[.f]],
// then optionally Z or an offset from UTC: +hh:mm, +hhmm or +hh (or -).
bool scan_iso(const std::string &text, IsoParts &p) {
  Scanner sc(text);
  if (!sc.number(4, 0, p.year) || !sc.take('-')) return false;
  const std::size_t at = sc.at();
  // A month has two digits, so the exact three-digit read fails on 2026-06-21 and leaves the
  // scanner in place for the branch below.
  if (sc.number(3, 0, p.yday) && (sc.done() || sc.peek('T') || sc.peek(' ') || sc.peek('Z'))) {
    // ordinal date
  } else {
    p.yday.clear();
    sc.reset(at);
    if (!sc.number(2, 0, p.month) || !sc.take('-') || !sc.number(2, 0, p.day)) return false;
  }
  // Once the separator is taken, hour and minute are required; seconds are not.
  if (sc.take('T') || sc.take(' ')) {
    if (!sc.number(2, 0, p.hour) || !sc.take(':') || !sc.number(2, 0, p.minute)) return false;
    if (sc.take(':')) {
      if (!sc.number(2, 0, p.second)) return false;
      if (sc.take('.')) {
        if (!sc.digits(p.fraction)) return false;
        // The prefix lets strtod read the digits 250 as 0.25, however many digits there are.
        p.fraction = "0." + p.fraction;
      }
    }
  }
  // An offset is looked for only after a time of day; a bare date with one is refused.
  if (!p.hour.empty() && (sc.peek('+') || sc.peek('-'))) {
    // Both arms consume the sign, the second through the comma operator.
    const int sign = sc.take('-') ? -1 : (sc.take('+'), 1);
    std::string oh, om = "00";
    if (!sc.number(2, 2, oh)) return false;
    if (sc.take(':')) {
      if (!sc.number(2, 2, om)) return false;
    } else if (!sc.done()) {
      if (!sc.number(2, 2, om)) return false;
    }
    const int hours = to_int(oh), minutes = to_int(om);
    if (hours > 23 || minutes > 59) return false;
    // For -0530 this is -(5 * 60 + 30) = -330.
    p.offset_minutes = sign * (hours * 60 + minutes);
  } else {
    sc.take('Z');
  }
  return sc.done();
}

// Comma-separated whole numbers (the first may be negative): "D,T" or "Y,D[,M]".
bool scan_list(const std::string &text, std::size_t min_items, std::size_t max_items,
               std::vector<std::string> &items) {
  Scanner sc(text);
  items.clear();
  do {
    // Only the first item may take a minus; elsewhere it stays unread and digits fails on it.
    std::string sign = items.empty() && sc.take('-') ? "-" : "", d;
    if (!sc.digits(d)) return false;
    items.push_back(sign + d);
  } while (items.size() < max_items && sc.take(','));
  // The loop takes no comma after the last permitted item, so a surplus item leaves text unread
  // and done() refuses it.
  return sc.done() && items.size() >= min_items;
}

}  // namespace

namespace {
ParsedTime parse_any_time(const std::string &text, const std::string &what);
}  // namespace

ParsedTime parse_time_value(const std::string &text, const std::string &what) {
  const ParsedTime parsed = parse_any_time(text, what);
  // Negated so that a NaN, for which both comparisons are false, is refused too.
  if (!(parsed.rjd >= kFirstRjd && parsed.rjd < kEndRjd))
    bad_argument(strf("%s '%s' lies outside 1858-11-16T00:00 .. 10000-01-01T00:00 (rjd -0.5 .. "
                      "2973484.5), the dates the command shows",
                      what.c_str(), text.c_str()));
  return parsed;
}

double parse_time(const std::string &text, const std::string &what) {
  return parse_time_value(text, what).rjd;
}

namespace {

ParsedTime parse_any_time(const std::string &text, const std::string &what) {
  IsoParts iso;
  if (scan_iso(text, iso)) {
    // The shape is ISO from here on, so 2026-13-01 gets a message about its month rather than
    // about an unknown form.
    int year = to_int(iso.year);
    int month = 0, day = 0;
    check_year(year, what, text);
    if (iso.yday.empty()) {
      month = to_int(iso.month);
      day = to_int(iso.day);
      check_range(month, 1, 12, "month", what, text);
      check_range(day, 1, daysInMonth(year, month), "day", what, text);
    } else {
      const int yday = to_int(iso.yday);
      check_range(yday, 1, daysInYear(year), "day of the year", what, text);
      getCalDay(year, yday, &month, &day);
    }
    const int hour = iso.hour.empty() ? 0 : to_int(iso.hour);
    const int minute = iso.minute.empty() ? 0 : to_int(iso.minute);
    const int second = iso.second.empty() ? 0 : to_int(iso.second);
    const double fraction = iso.fraction.empty() ? 0.0 : std::strtod(iso.fraction.c_str(), nullptr);
    check_range(hour, 0, 23, "hour", what, text);
    check_range(minute, 0, 59, "minute", what, text);
    check_range(second, 0, 60, "second", what, text);

    // The time in UTC: the offset moves the minute of the day, and whole
    // days carry into the date through its Julian day number, so the result
    // is what the same instant written in UTC gives.
    const int local_minute = hour * 60 + minute;
    // 01:00+02:00 gives 60 - 120 = -60, which becomes 1380 (23:00) of the day before. Both terms
    // stay below 1440 in size, so one carry either way is enough.
    int utc_minute = local_minute - iso.offset_minutes;
    int jdn = julday(year, month, day);
    while (utc_minute < 0) utc_minute += 1440, --jdn;
    while (utc_minute >= 1440) utc_minute -= 1440, ++jdn;
    // Tested in UTC, after the carry: 2017-01-01T01:59:60+02:00 is minute -1, hence 1439 of
    // 2016-12-31, and passes, while 01:59:60Z does not.
    if (second == 60 && utc_minute != 1439)
      bad_argument(strf("%s '%s': second 60 is a leap second, which only ends a UTC day "
                        "(23:59:60 UTC)",
                        what.c_str(), text.c_str()));
    // Without an offset the date is unchanged and needs no way back from jdn.
    if (iso.offset_minutes != 0) caldat(jdn, &year, &month, &day);
    return {from_calendar(year, month, day, utc_minute / 60, utc_minute % 60, second, fraction),
            second == 60};
  }

  // KIND:VALUE, KIND in lower-case letters.
  const std::size_t colon = text.find(':');
  std::size_t k = 0;
  while (k < text.size() && std::islower(static_cast<unsigned char>(text[k]))) ++k;
  // k counts the leading lower-case letters and must end right at the colon, so RJD:1, :5 and a
  // text without a colon are refused.
  if (colon == std::string::npos || colon == 0 || k != colon)
    bad_argument(
        strf("%s '%s' is not a time (see --help for the forms)", what.c_str(), text.c_str()));
  const std::string kind = text.substr(0, colon), value = text.substr(colon + 1);

  if (kind == "rjd") return {to_double(value, what, text), false};
  if (kind == "jd") return {to_double(value, what, text) - 2400000.0, false};
  if (kind == "jdn") {
    const long jdn = to_long(value, what, text);
    // Wider than the accepted span: jdn:0 passes here as -2400000 and is refused by
    // parse_time_value.
    check_range(jdn, -1401, 99999999, "Julian day number", what, text);
    // Whole reduced Julian dates fall at 12h, so 2461213 gives 61213.0, noon.
    return {static_cast<double>(jdn - 2400000), false};
  }

  std::vector<std::string> items;
  if (kind == "packed") {
    // At most nine digits keep to_int within a 32-bit int. Leading zeros may be left out:
    // packed:10101,0 is 2001-01-01, 0h.
    if (!scan_list(value, 2, 2, items) || items[0][0] == '-' || items[0].size() > 6 ||
        items[1].size() > 9)
      bad_argument(strf("%s '%s': expected packed:YYMMDD,HHMMSSmmm", what.c_str(), text.c_str()));
    const int idate = to_int(items[0]), itime = to_int(items[1]);
    const int yy = idate / 10000, mm = (idate / 100) % 100, dd = idate % 100;
    // 50 becomes 1950 and 49 becomes 2049. The year serves the day check only; itojul gets the
    // packed date as given.
    const int year = yy >= 50 ? 1900 + yy : 2000 + yy;
    check_range(mm, 1, 12, "month", what, text);
    check_range(dd, 1, daysInMonth(year, mm), "day", what, text);
    // 100000250 splits into 10, 00, 00 and 250. The last three digits cannot leave 0..999, so
    // milliseconds need no check, and second 60 is not taken in this form.
    check_range(itime / 10000000, 0, 23, "hour", what, text);
    check_range((itime / 100000) % 100, 0, 59, "minute", what, text);
    check_range((itime / 1000) % 100, 0, 59, "second", what, text);
    return {itojul(idate, itime), false};
  }
  if (kind == "yd") {
    if (!scan_list(value, 2, 3, items))
      bad_argument(strf("%s '%s': expected yd:YEAR,DAY[,MSEC]", what.c_str(), text.c_str()));
    const long year = to_long(items[0], what, text);
    const long yday = to_long(items[1], what, text);
    const long msec = items.size() > 2 ? to_long(items[2], what, text) : 0;
    // Checked while still long, before the casts to int below.
    check_range(year, -4712, 99999, "year", what, text);
    check_year(year, what, text);
    check_range(yday, 1, daysInYear(static_cast<int>(year)), "day of the year", what, text);
    check_range(msec, 0, 86399999, "millisecond of the day", what, text);
    int month = 0, day = 0;
    getCalDay(static_cast<int>(year), static_cast<int>(yday), &month, &day);
    // 36000250 gives s = 36000, so 10:00:00, and 250 / 1000.0 = 0.25 s as the fraction.
    const int s = static_cast<int>(msec / 1000);
    return {from_calendar(static_cast<int>(year), month, day, s / 3600, (s / 60) % 60, s % 60,
                          static_cast<double>(msec % 1000) / 1000.0),
            false};
  }
  bad_argument(strf("%s '%s': unknown form '%s:' (see --help for the forms)", what.c_str(),
                    text.c_str(), kind.c_str()));
}

}  // namespace

CalendarTime calendar_time(double rjd) {
  // The negated test refuses a NaN as well.
  if (!(rjd >= -0.5))
    fail(strf("rjd %.9f lies before 1858-11-16T00:00 (rjd -0.5), where calendar dates end", rjd));
  std::tm tm{};
  jultotm(&tm, rjd);
  CalendarTime c{};
  c.year = tm.tm_year + 1900;
  c.month = tm.tm_mon + 1;
  c.day = tm.tm_mday;
  c.hour = tm.tm_hour;
  c.minute = tm.tm_min;
  c.second = tm.tm_sec;
  // std::tm has no field below the second, so the milliseconds come from the packed time.
  jultoi(&c.idate, &c.itime, rjd);
  c.msec = c.itime % 1000;
  c.yday = getJulianDay(c.year, c.month, c.day);
  // Taken from the date just found, not from rjd, so yday and jdn stay with the shown date when
  // the hour is 24.
  c.jdn = julday(c.year, c.month, c.day);
  // 10:00:00.250 gives 36000250; hour 24 gives 86400000, one more than the last millisecond the
  // yd: form takes.
  c.msec_of_day = ((static_cast<long>(c.hour) * 60 + c.minute) * 60 + c.second) * 1000 + c.msec;
  return c;
}

// A time rounded up to midnight keeps its date and shows as T24:00:00.000.
std::string iso_time(double rjd) {
  const CalendarTime c = calendar_time(rjd);
  return strf("%04d-%02d-%02dT%02d:%02d:%02d.%03d", c.year, c.month, c.day, c.hour, c.minute,
              c.second, c.msec);
}

void set_time_offsets(double tdt_utc, double ut1_utc) {
  const char *msg = nullptr;
  // NaN is tested first, so tcset is not called for an offset that is left alone.
  if (!std::isnan(tdt_utc) && tcset("tdt-utc", &msg, tdt_utc) != 0)
    fail(strf("tcset tdt-utc: %s", msg ? msg : "failed"));
  if (!std::isnan(ut1_utc) && tcset("ut1-utc", &msg, ut1_utc) != 0)
    fail(strf("tcset ut1-utc: %s", msg ? msg : "failed"));
}

double convert_scale(const std::string &from, const std::string &to, double rjd) {
  const std::string conversion = from + ":" + to;
  const char *msg = nullptr;
  const double out = tconv(conversion.c_str(), &msg, rjd);
  // The failure value comes back in place of a date, so it is tested before out is used.
  if (out == OSMIL1_FAILURE) fail(strf("tconv %s: %s", conversion.c_str(), msg ? msg : "failed"));
  return out;
}

}  // namespace osmi_cli
