// SPDX-License-Identifier: MIT
// Time scales. The expected values are the conversion formulas written out in
// the test with their fixed grouping (TDT as the pivot, the default model of
// TDT - UTC in nested order), compared to the bit, and the model's values at
// t = 0, 1 and -1 century as plain sums of its coefficients, to a tolerance.
//
// The two offsets are process-wide: every test starts and ends with both at
// their load value 0.
#include <gtest/gtest.h>
#include <osmil1.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "time/time_support.hpp"

namespace {


// The default model of TDT - UTC at rjd, in days.
double model_days(double rjd) {
  const double t = (rjd - 51545.0) / 36525.0;
  return (((-44.177 * t + 26.763) * t + 104.011) * t + 68.215) / 86400.0;
}

// The nine conversions with d = TDT - UTC and u = UT1 - UTC in days.
struct Conversion {
  const char *spec;
  double (*expected)(double rjd, double d, double u);
};
const Conversion kConversions[] = {
    {"tdt:tdt", [](double r, double, double) { return r; }},
    {"tdt:utc", [](double r, double d, double) { return r - d; }},
    {"tdt:ut1", [](double r, double d, double u) { return u + (r - d); }},
    {"utc:tdt", [](double r, double d, double) { return r + d; }},
    {"utc:utc", [](double r, double d, double) { return (r + d) - d; }},
    {"utc:ut1", [](double r, double d, double u) { return u + ((r + d) - d); }},
    {"ut1:tdt", [](double r, double d, double u) { return (r - u) + d; }},
    {"ut1:utc", [](double r, double d, double u) { return ((r - u) + d) - d; }},
    {"ut1:ut1", [](double r, double d, double u) { return u + (((r - u) + d) - d); }},
};

const double kTimes[] = {51545.0, -0.5, 15020.0, 88070.0, 58849.123456789, 33282.5, 1e6};

class TimeScales : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    ASSERT_EQ(tcset("tdt-utc", nullptr, 0.0), 0);
    ASSERT_EQ(tcset("ut1-utc", nullptr, 0.0), 0);
  }
};

// At load TDT - UTC follows the model at the input time; at 2000 January 1,
// 12h and one century either side its value is the plain sum of the
// coefficients.
TEST_F(TimeScales, DefaultModel) {
  struct Case {
    double rjd, t, model_s;
  };
  const Case cases[] = {
      {51545.0, 0.0, 68.215},
      {51545.0 + 36525.0, 1.0, 68.215 + 104.011 + 26.763 - 44.177},
      {15020.0, -1.0, 68.215 - 104.011 + 26.763 + 44.177},
  };
  constexpr double tol_s = 1e-5;  // the rounding of a date near 1e5 days, in seconds
  for (const Case &c : cases) {
    const double got = tconv("utc:tdt", nullptr, c.rjd);
    const double want =
        c.rjd + (((-44.177 * c.t + 26.763) * c.t + 104.011) * c.t + 68.215) / 86400.0;
    EXPECT_BITS(got, want) << c.rjd;
    EXPECT_NEAR((got - c.rjd) * 86400.0, c.model_s, tol_s) << c.rjd;
  }
  EXPECT_BITS(tconv("utc:tdt", nullptr, 51545.0), 51545.0 + 68.215 / 86400.0);
}

// All nine conversions to the bit: under the default model, with both
// offsets set, and with a UT1 - UTC of 0, where "ut1" and "utc" agree.
TEST_F(TimeScales, AllConversionsToTheBit) {
  struct Offsets {
    double tdt_utc_s, ut1_utc_s;  // 0 leaves the default
  };
  const Offsets settings[] = {{0.0, 0.0}, {0.0, 0.35}, {60.0, 0.35}, {69.184, -0.2}, {64.0, 0.0}};
  for (const Offsets &o : settings) {
    ASSERT_EQ(tcset("tdt-utc", nullptr, o.tdt_utc_s), 0);
    ASSERT_EQ(tcset("ut1-utc", nullptr, o.ut1_utc_s), 0);
    const double u = o.ut1_utc_s / 86400.0;
    for (const double rjd : kTimes) {
      const double d = o.tdt_utc_s == 0.0 ? model_days(rjd) : o.tdt_utc_s / 86400.0;
      for (const Conversion &c : kConversions) {
        EXPECT_BITS(tconv(c.spec, nullptr, rjd), c.expected(rjd, d, u))
            << c.spec << " at " << rjd << " with " << o.tdt_utc_s << " s, " << o.ut1_utc_s << " s";
      }
      if (o.ut1_utc_s == 0.0) {
        EXPECT_BITS(tconv("ut1:tdt", nullptr, rjd),
                            tconv("utc:tdt", nullptr, rjd));
        EXPECT_BITS(tconv("tdt:ut1", nullptr, rjd),
                            tconv("tdt:utc", nullptr, rjd));
      }
    }
  }
}

// tdt:tdt hands the date back untouched, -0 and NaN included.
TEST_F(TimeScales, TdtToTdtIsTheIdentity) {
  const double values[] = {51545.0,
                           -0.0,
                           0.0,
                           -1e300,
                           std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()};
  for (const double v : values) EXPECT_BITS(tconv("tdt:tdt", nullptr, v), v);
}

// There and back: under the model only to a few microseconds, because the
// model is taken at each input time; with a set offset up to rounding.
TEST_F(TimeScales, ThereAndBack) {
  constexpr double tol_model_s = 1e-5;
  constexpr double tol_rounding_s = 1e-6;  // a few ulps of a date near 1e5 days
  const double rjd = 58849.25;
  const double model_back = tconv("tdt:utc", nullptr, tconv("utc:tdt", nullptr, rjd));
  EXPECT_NEAR((model_back - rjd) * 86400.0, 0.0, tol_model_s);
  EXPECT_NE(model_back, rjd) << "the model's value moves between the two input times";

  ASSERT_EQ(tcset("tdt-utc", nullptr, 69.184), 0);
  ASSERT_EQ(tcset("ut1-utc", nullptr, -0.1771), 0);
  for (const double r : kTimes) {
    EXPECT_NEAR((tconv("tdt:utc", nullptr, tconv("utc:tdt", nullptr, r)) - r) * 86400.0, 0.0,
                tol_rounding_s * std::max(1.0, r / 1e5));
    EXPECT_NEAR((tconv("ut1:utc", nullptr, tconv("utc:ut1", nullptr, r)) - r) * 86400.0, 0.0,
                tol_rounding_s * std::max(1.0, r / 1e5));
  }
}

// Setting offsets: each call affects the conversions after it; TDT - UTC of 0
// or -0 brings back the model; a NaN is a set value and flows into the result.
TEST_F(TimeScales, SettingOffsets) {
  const double rjd = 51545.0;
  const char *sentinel = "untouched";
  const char *msg = sentinel;

  EXPECT_EQ(tcset("tdt-utc", &msg, 60.0), 0);
  EXPECT_BITS(tconv("utc:tdt", &msg, rjd), rjd + 60.0 / 86400.0);

  EXPECT_EQ(tcset("ut1-utc", &msg, 0.35), 0);
  EXPECT_BITS(tconv("utc:ut1", &msg, rjd),
                      0.35 / 86400.0 + ((rjd + 60.0 / 86400.0) - 60.0 / 86400.0));
  EXPECT_BITS(tconv("ut1:utc", &msg, rjd),
                      ((rjd - 0.35 / 86400.0) + 60.0 / 86400.0) - 60.0 / 86400.0);
  EXPECT_EQ(msg, sentinel) << "msg is written only on failure";

  for (const double zero : {0.0, -0.0}) {
    EXPECT_EQ(tcset("tdt-utc", nullptr, 60.0), 0);
    EXPECT_EQ(tcset("tdt-utc", nullptr, zero), 0);
    EXPECT_BITS(tconv("utc:tdt", nullptr, rjd), rjd + 68.215 / 86400.0)
        << "after setting " << zero;
  }

  EXPECT_EQ(tcset("tdt-utc", &msg, std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_TRUE(std::isnan(tconv("utc:tdt", &msg, rjd)));
  EXPECT_BITS(tconv("tdt:tdt", &msg, rjd), rjd);
  EXPECT_EQ(msg, sentinel);
}

// Identifiers other than the two exact ones fail with the message and change
// neither offset; with msg null they fail all the same.
TEST_F(TimeScales, BadIdentifiers) {
  ASSERT_EQ(tcset("tdt-utc", nullptr, 60.0), 0);
  ASSERT_EQ(tcset("ut1-utc", nullptr, 0.35), 0);
  const double rjd = 51545.0;
  const double to_tdt = tconv("utc:tdt", nullptr, rjd);
  const double to_ut1 = tconv("utc:ut1", nullptr, rjd);

  const char *const idents[] = {"TDT-UTC", "tdt-utcx", "tdt",     "",
                                "ut1-ut",  " ut1-utc", "tdt_utc", nullptr};
  for (const char *ident : idents) {
    const std::string name = ident ? ident : "(null)";
    const char *msg = nullptr;
    EXPECT_EQ(tcset(ident, &msg, 1.0), -1) << name;
    EXPECT_STREQ(msg, "identifier should be tdt-utc | ut1-utc") << name;
    EXPECT_EQ(tcset(ident, nullptr, 2.0), -1) << name;
    EXPECT_BITS(tconv("utc:tdt", nullptr, rjd), to_tdt) << name;
    EXPECT_BITS(tconv("utc:ut1", nullptr, rjd), to_ut1) << name;
  }
}

// Bad specs, checked in order: the shape, then the input scale, then the
// output scale. Each returns exactly -1e-20; with msg null nothing is written.
TEST_F(TimeScales, BadSpecs) {
  const char *const kSpec = "conversion spec should be <inp_type>:<out_type>";
  const char *const kInput = "input type should be utc | ut1 | tdt";
  const char *const kOutput = "output type should be utc | ut1 | tdt";
  struct Case {
    const char *spec;
    const char *message;
  };
  const Case cases[] = {
      {"utc-tdt", kSpec},   {"utc:tdtx", kSpec},  {"", kSpec},          {"utc:td", kSpec},
      {"utc:tdt ", kSpec},  {nullptr, kSpec},     {"utc\0tdt", kSpec},  // 3 characters
      {"UTC:tdt", kInput},  {"abc:utc", kInput},  {"abc:xyz", kInput},  {"Utc:tdt", kInput},
      {"utc:xyz", kOutput}, {"tdt:ut2", kOutput}, {"utc:UTC", kOutput}, {"ut1:tdT", kOutput},
  };
  for (const Case &c : cases) {
    const std::string name = c.spec ? c.spec : "(null)";
    const char *msg = nullptr;
    EXPECT_BITS(tconv(c.spec, &msg, 51545.0), -1e-20) << name;
    EXPECT_STREQ(msg, c.message) << name;
    EXPECT_EQ(tconv(c.spec, &msg, 51545.0), OSMIL1_FAILURE) << name;
    EXPECT_BITS(tconv(c.spec, nullptr, 51545.0), -1e-20) << name;
  }
}

}  // namespace
