// SPDX-License-Identifier: MIT
// The leap-second list: its text parsed into the steps of TAI - UTC and the
// list's expiry, and TAI - UTC looked up at a UTC time. The caller reads the
// file; the library reads none but the calibration table. The text is
// hostile input: every line is one of the list's forms, checked to the
// character, or the whole text is refused with the number of the line.
#include <osmil1.h>

#include <cstdint>

#include "common/constants.hpp"

namespace {

// The list counts seconds from 1900 January 1, 0h UTC: reduced Julian date
// 15020.5.
constexpr double kNtpEpochRjd = 15020.5;

// The longest numbers a line may hold: seconds of 12 digits (beyond the year
// 30000, and exact in a double), TAI - UTC of 4.
constexpr int kSecondsDigits = 12;
constexpr int kTaiUtcDigits = 4;

const char kLineMessage[] = "expected SECONDS TAI-UTC";
const char kExpiryMessage[] = "expected #@ SECONDS";
const char kSecondExpiryMessage[] = "a second expiry line (#@)";
const char kNulMessage[] = "a NUL byte";
const char kOrderMessage[] = "a step that does not follow the one before it";
const char kEmptyMessage[] = "no leap seconds";
const char kSpaceMessage[] = "more steps than the arrays hold";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One line, [p, end), read from left to right.
struct Cursor {
  const char *p, *end;

  void skip_blanks() {
    while (p < end && is_blank(*p)) ++p;
  }
  bool at_end() const { return p == end; }
  // An unsigned decimal of 1 to `digits` digits, into *v.
  bool number(int digits, std::uint64_t *v) {
    std::uint64_t value = 0;
    int k = 0;
    for (; p < end && is_digit(*p); ++p, ++k) {
      if (k == digits) return false;
      value = value * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    *v = value;
    return k > 0;
  }
};

// What a scan of the text found, or where it failed.
struct Scan {
  std::size_t count = 0;
  double expires = 0.0;
  std::size_t line = 0;
  const char *message = nullptr;
  int status = OSMI_LEAP_OK;
};

// Checks every line of the text; writes step i into rjd[i] and tai_utc[i]
// when `write` (the caller has checked that the arrays hold them all).
Scan scan(const char *text, std::size_t n, bool write, double *rjd, double *tai_utc) {
  Scan s;
  bool have_expiry = false;
  double last = 0.0;
  const char *const stop = text + n;
  std::size_t number = 0;
  for (const char *begin = text; begin < stop;) {
    // One line: up to its '\n' or the end of the text.
    const char *end = begin;
    while (end < stop && *end != '\n' && *end != '\0') ++end;
    ++number;
    const auto fail = [&](int status, const char *message) {
      s.status = status;
      s.message = message;
      s.line = number;
      return s;
    };
    if (end < stop && *end == '\0') return fail(OSMI_LEAP_ERR_LINE, kNulMessage);
    Cursor c{begin, end};
    begin = end < stop ? end + 1 : stop;
    c.skip_blanks();

    // "#@ SECONDS": the expiry; any other line opening with '#' a comment;
    // a blank line nothing.
    if (c.at_end()) continue;
    if (*c.p == '#') {
      if (c.end - c.p < 2 || c.p[1] != '@') continue;
      c.p += 2;
      c.skip_blanks();
      std::uint64_t seconds = 0;
      if (!c.number(kSecondsDigits, &seconds)) return fail(OSMI_LEAP_ERR_LINE, kExpiryMessage);
      c.skip_blanks();
      if (!c.at_end()) return fail(OSMI_LEAP_ERR_LINE, kExpiryMessage);
      if (have_expiry) return fail(OSMI_LEAP_ERR_LINE, kSecondExpiryMessage);
      have_expiry = true;
      s.expires = static_cast<double>(seconds) / osmil1::kSecondsPerDay + kNtpEpochRjd;
      continue;
    }

    // "SECONDS TAI-UTC [# comment]": a step.
    std::uint64_t seconds = 0;
    if (!c.number(kSecondsDigits, &seconds) || c.at_end() || !is_blank(*c.p))
      return fail(OSMI_LEAP_ERR_LINE, kLineMessage);
    c.skip_blanks();
    const bool negative = !c.at_end() && *c.p == '-';
    if (negative) ++c.p;
    std::uint64_t offset = 0;
    if (!c.number(kTaiUtcDigits, &offset)) return fail(OSMI_LEAP_ERR_LINE, kLineMessage);
    c.skip_blanks();
    if (!c.at_end() && *c.p != '#') return fail(OSMI_LEAP_ERR_LINE, kLineMessage);
    const double from = static_cast<double>(seconds) / osmil1::kSecondsPerDay + kNtpEpochRjd;
    if (s.count > 0 && !(from > last)) return fail(OSMI_LEAP_ERR_ORDER, kOrderMessage);
    last = from;
    if (write) {
      rjd[s.count] = from;
      tai_utc[s.count] = negative ? -static_cast<double>(offset) : static_cast<double>(offset);
    }
    ++s.count;
  }
  if (s.count == 0) {
    s.status = OSMI_LEAP_ERR_EMPTY;
    s.message = kEmptyMessage;
  }
  return s;
}

}  // namespace

extern "C" int osmi_leap_seconds_parse(const char *text, size_t n, size_t cap, double *rjd,
                                       double *tai_utc, size_t *count, double *expires,
                                       size_t *line, const char **msg) {
  // Check the whole text first: the arrays are written only when it is sound
  // and they hold every step.
  if (text == nullptr) n = 0;
  const Scan s = scan(text, n, false, nullptr, nullptr);
  if (s.status != OSMI_LEAP_OK) {
    if (s.line != 0 && line != nullptr) *line = s.line;
    if (msg != nullptr) *msg = s.message;
    return s.status;
  }
  *count = s.count;
  *expires = s.expires;
  if (s.count > cap || rjd == nullptr || tai_utc == nullptr) {
    if (msg != nullptr) *msg = kSpaceMessage;
    return OSMI_LEAP_ERR_SPACE;
  }
  scan(text, n, true, rjd, tai_utc);
  return OSMI_LEAP_OK;
}

extern "C" int osmi_leap_seconds_tai_utc(size_t count, const double *rjd, const double *tai_utc,
                                         double expires, double utc, double *value) {
  // Before the first step, and a NaN time, have no value.
  if (count == 0 || !(utc >= rjd[0])) return OSMI_LEAP_ERR_BEFORE;

  // The value of the last step at or before the time.
  std::size_t k = count - 1;
  while (utc < rjd[k]) --k;
  *value = tai_utc[k];

  // After the expiry the list vouches for nothing: the last value stands.
  return expires != 0.0 && utc >= expires ? OSMI_LEAP_EXPIRED : OSMI_LEAP_OK;
}
