// SPDX-License-Identifier: MIT
// The leap-second list: texts of every form of line and of every fault, the
// system's list against the IERS record of its steps, and the look-up at the
// edges of the steps and of the expiry.
#include <gtest/gtest.h>
#include <osmil1.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "support/bits.hpp"

namespace {

using osmil1_test::bits;

// The reduced Julian date of 0h UTC on the first of a month, through julday.
double first_of(int year, int month) { return julday(year, month, 1) - 2400000 - 0.5; }

struct Parsed {
  int status;
  std::size_t count = 0, line = 0;
  double expires = -1.0;
  std::vector<double> rjd, tai_utc;
  const char *msg = nullptr;
};

Parsed parse(const std::string &text) {
  Parsed p;
  p.rjd.assign(64, -1.0);
  p.tai_utc.assign(64, -1.0);
  p.status = osmi_leap_seconds_parse(text.data(), text.size(), 64, p.rjd.data(), p.tai_utc.data(),
                                     &p.count, &p.expires, &p.line, &p.msg);
  return p;
}

// Texts and what the parse gives: the status, the steps' count, the expiry,
// the line at fault and the message. The values are those each text states,
// seconds since 1900 over 86400 plus 15020.5: 2272060800 s is 1972 January
// 1, rjd 41317.5; 3692217600 s 2017 January 1, 57754.5; 3991593600 s 2026
// June 28, 61219.5.
struct Case {
  const char *what;
  std::string text;
  int status;
  std::size_t count;
  double expires;
  std::size_t line;
  const char *msg;
};

const Case kCases[] = {
    {"comments, blanks, tabs, CR LF, no last newline",
     "#\tATOMIC TIME\n\n  \t\n#$\t3960835200\r\n#@\t3991593600\r\n"
     "2272060800\t10\t# 1 Jan 1972\n  3692217600 37",
     OSMI_LEAP_OK, 2, 61219.5, 0, nullptr},
    {"no expiry line", "2272060800 10\n", OSMI_LEAP_OK, 1, 0.0, 0, nullptr},
    {"a comment after a blank", "   # note\n2272060800 10\n", OSMI_LEAP_OK, 1, 0.0, 0, nullptr},
    {"a negative TAI-UTC", "2272060800 -3\n", OSMI_LEAP_OK, 1, 0.0, 0, nullptr},
    {"a third word", "2272060800 10 11\n", OSMI_LEAP_ERR_LINE, 0, 0, 1, "expected SECONDS TAI-UTC"},
    {"a decimal TAI-UTC", "#\n2272060800 10.5\n", OSMI_LEAP_ERR_LINE, 0, 0, 2,
     "expected SECONDS TAI-UTC"},
    {"a signed SECONDS", "-2272060800 10\n", OSMI_LEAP_ERR_LINE, 0, 0, 1, "expected SECONDS TAI-UTC"},
    {"a plus sign", "2272060800 +10\n", OSMI_LEAP_ERR_LINE, 0, 0, 1, "expected SECONDS TAI-UTC"},
    {"an exponent", "2.27e9 10\n", OSMI_LEAP_ERR_LINE, 0, 0, 1, "expected SECONDS TAI-UTC"},
    {"one word", "2272060800\n", OSMI_LEAP_ERR_LINE, 0, 0, 1, "expected SECONDS TAI-UTC"},
    {"words run together", "2272060800x 10\n", OSMI_LEAP_ERR_LINE, 0, 0, 1,
     "expected SECONDS TAI-UTC"},
    {"13 digits of seconds", "1000000000000 10\n", OSMI_LEAP_ERR_LINE, 0, 0, 1,
     "expected SECONDS TAI-UTC"},
    {"5 digits of TAI-UTC", "2272060800 10000\n", OSMI_LEAP_ERR_LINE, 0, 0, 1,
     "expected SECONDS TAI-UTC"},
    {"a word of text", "leap 10\n", OSMI_LEAP_ERR_LINE, 0, 0, 1, "expected SECONDS TAI-UTC"},
    {"an expiry without seconds", "#@\n2272060800 10\n", OSMI_LEAP_ERR_LINE, 0, 0, 1,
     "expected #@ SECONDS"},
    {"an expiry of two words", "2272060800 10\n#@ 3991593600 1\n", OSMI_LEAP_ERR_LINE, 0, 0, 2,
     "expected #@ SECONDS"},
    {"two expiries", "#@ 3991593600\n#@ 3991593600\n2272060800 10\n", OSMI_LEAP_ERR_LINE, 0, 0, 2,
     "a second expiry line (#@)"},
    {"a NUL byte", std::string("2272060800 10\n# a\0b\n", 20), OSMI_LEAP_ERR_LINE, 0, 0, 2,
     "a NUL byte"},
    {"the same date twice", "2272060800 10\n2272060800 11\n", OSMI_LEAP_ERR_ORDER, 0, 0, 2,
     "a step that does not follow the one before it"},
    {"dates going back", "2287785600 11\n2272060800 10\n", OSMI_LEAP_ERR_ORDER, 0, 0, 2,
     "a step that does not follow the one before it"},
    {"no text", "", OSMI_LEAP_ERR_EMPTY, 0, 0, 0, "no leap seconds"},
    {"comments only", "# a\n#@ 3991593600\n", OSMI_LEAP_ERR_EMPTY, 0, 0, 0, "no leap seconds"},
};

TEST(LeapSeconds, EveryFormOfLineAndEveryFault) {
  for (const Case &c : kCases) {
    const Parsed p = parse(c.text);
    EXPECT_EQ(p.status, c.status) << c.what;
    if (c.status == OSMI_LEAP_OK) {
      EXPECT_EQ(p.count, c.count) << c.what;
      EXPECT_EQ(bits(p.expires), bits(c.expires)) << c.what;
      EXPECT_EQ(p.msg, nullptr) << c.what;
      EXPECT_EQ(p.line, 0u) << c.what;
      EXPECT_EQ(bits(p.rjd[0]), bits(41317.5)) << c.what;
      EXPECT_EQ(bits(p.rjd[c.count]), bits(-1.0)) << c.what << ": written past the steps";
    } else {
      // On failure only line and msg are written.
      EXPECT_EQ(p.count, 0u) << c.what;
      EXPECT_EQ(p.expires, -1.0) << c.what;
      EXPECT_EQ(bits(p.rjd[0]), bits(-1.0)) << c.what;
      EXPECT_EQ(p.line, c.line) << c.what;
      EXPECT_STREQ(p.msg, c.msg) << c.what;
    }
  }
  EXPECT_EQ(parse(kCases[0].text).rjd[1], 57754.5);
  EXPECT_EQ(parse("2272060800 -3\n").tai_utc[0], -3.0);
}

TEST(LeapSeconds, CountingFirstAndArraysTooShort) {
  const std::string text = "2272060800 10\n2287785600 11\n#@ 3991593600\n";
  std::size_t count = 0;
  double expires = 0.0, rjd[1] = {-1.0}, tai_utc[1] = {-1.0};
  const char *msg = nullptr;
  EXPECT_EQ(osmi_leap_seconds_parse(text.data(), text.size(), 0, nullptr, nullptr, &count, &expires,
                                    nullptr, &msg),
            OSMI_LEAP_ERR_SPACE);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(expires, 61219.5);
  EXPECT_STREQ(msg, "more steps than the arrays hold");
  count = 0;
  EXPECT_EQ(osmi_leap_seconds_parse(text.data(), text.size(), 1, rjd, tai_utc, &count, &expires,
                                    nullptr, nullptr),
            OSMI_LEAP_ERR_SPACE);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(rjd[0], -1.0);
  EXPECT_EQ(tai_utc[0], -1.0);
  EXPECT_EQ(osmi_leap_seconds_parse(nullptr, 0, 0, nullptr, nullptr, &count, &expires, nullptr,
                                    nullptr),
            OSMI_LEAP_ERR_EMPTY);
}

std::string system_list() {
  const char *dir = std::getenv("TZDIR");
  std::ifstream in(std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/leap-seconds.list");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The 28 steps of TAI - UTC from 1972 to 2017 as IERS Bulletin C records
// them: the month each takes effect, from 10 s in 1972 January to 37 s in
// 2017 January, one second a step. The system's list (tzdata) must give
// these dates to the bit and these values.
TEST(LeapSeconds, TheSystemListIsTheIersRecord) {
  struct Step {
    int year, month;
  };
  const Step kIers[] = {{1972, 1}, {1972, 7}, {1973, 1}, {1974, 1}, {1975, 1}, {1976, 1}, {1977, 1},
                        {1978, 1}, {1979, 1}, {1980, 1}, {1981, 7}, {1982, 7}, {1983, 7}, {1985, 7},
                        {1988, 1}, {1990, 1}, {1991, 1}, {1992, 7}, {1993, 7}, {1994, 7}, {1996, 1},
                        {1997, 7}, {1999, 1}, {2006, 1}, {2009, 1}, {2012, 7}, {2015, 7}, {2017, 1}};
  static_assert(std::size(kIers) == 28);
  const std::string text = system_list();
  ASSERT_FALSE(text.empty()) << "no leap-seconds.list";
  const Parsed p = parse(text);
  ASSERT_EQ(p.status, OSMI_LEAP_OK) << p.line << ": " << (p.msg ? p.msg : "");
  ASSERT_EQ(p.count, std::size(kIers));
  for (std::size_t i = 0; i < p.count; ++i) {
    EXPECT_EQ(bits(p.rjd[i]), bits(first_of(kIers[i].year, kIers[i].month))) << i;
    EXPECT_EQ(p.tai_utc[i], 10.0 + static_cast<double>(i)) << i;
  }
  // tzdata's lists expire on the 28th of a June or a December.
  EXPECT_GT(p.expires, first_of(2017, 1));
  int year = 0, month = 0, day = 0;
  caldat(static_cast<int>(p.expires + 2400000.5), &year, &month, &day);
  EXPECT_EQ(day, 28);
  EXPECT_TRUE(month == 6 || month == 12) << month;
}

// The look-up at the edges: before the first step (and NaN) no value, a step
// taking effect at its date, the last value at and after the expiry.
TEST(LeapSeconds, LookUpAtTheEdges) {
  const double rjd[] = {41317.5, 41499.5, 57754.5};
  const double tai_utc[] = {10.0, 11.0, 37.0};
  const double expires = 61219.5;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Look {
    double utc;
    int status;
    double value;  // -1: unchanged
  };
  const Look kLooks[] = {
      {41317.5 - 1e-9, OSMI_LEAP_ERR_BEFORE, -1.0},
      {nan, OSMI_LEAP_ERR_BEFORE, -1.0},
      {-std::numeric_limits<double>::infinity(), OSMI_LEAP_ERR_BEFORE, -1.0},
      {41317.5, OSMI_LEAP_OK, 10.0},
      {41499.5 - 1e-9, OSMI_LEAP_OK, 10.0},
      {41499.5, OSMI_LEAP_OK, 11.0},
      {57754.5, OSMI_LEAP_OK, 37.0},
      {expires - 1e-9, OSMI_LEAP_OK, 37.0},
      {expires, OSMI_LEAP_EXPIRED, 37.0},
      {std::numeric_limits<double>::infinity(), OSMI_LEAP_EXPIRED, 37.0},
  };
  for (const Look &l : kLooks) {
    double value = -1.0;
    EXPECT_EQ(osmi_leap_seconds_tai_utc(3, rjd, tai_utc, expires, l.utc, &value), l.status)
        << l.utc;
    EXPECT_EQ(value, l.value) << l.utc;
  }
  // No expiry named: never expired; no steps: no value.
  double value = -1.0;
  EXPECT_EQ(osmi_leap_seconds_tai_utc(3, rjd, tai_utc, 0.0, 1e9, &value), OSMI_LEAP_OK);
  EXPECT_EQ(value, 37.0);
  value = -1.0;
  EXPECT_EQ(osmi_leap_seconds_tai_utc(0, nullptr, nullptr, 0.0, 50000.0, &value),
            OSMI_LEAP_ERR_BEFORE);
  EXPECT_EQ(value, -1.0);
}

}  // namespace
