// SPDX-License-Identifier: MIT
// Earth orientation: obliq, gmha, gmhadot.
#include <erfa.h>
#include <gtest/gtest.h>
#include <osmil1.h>

#include <cmath>
#include <limits>

#include "support/bits.hpp"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kC0 = 4.894961212823059;  // hour angle at 2000 January 1, 12h (rad)
constexpr double kC1 = 6.300388098984894;  // its rate there (rad/day)
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// 1950 January 1, 0h and 2050 January 1, 0h, as reduced Julian dates.
constexpr double kRjd1950 = 33282.5;
constexpr double kRjd2050 = 69807.5;

// ERFA takes a two-part Julian date; rjd = JD - 2400000 splits exactly as
// 2400000.5 + (rjd - 0.5) for every date used here.
constexpr double kErfaDate1 = 2400000.5;

// ---- obliq -------------------------------------------------------------------

// The constant terms at T = 0, each evaluated in the order the routine uses.
TEST(Obliq, AtTheEpochGivesTheConstantTerms) {
  double eps = 0.0, epsdot = 0.0;
  obliq(&eps, &epsdot, 51545.0);
  EXPECT_BITS(eps, ((84381.4119 / 3600.0) * kPi) / 180.0);
  EXPECT_BITS(epsdot, (((-46.815 / 3600.0) * kPi) / 180.0) / 36525.0);
}

TEST(Obliq, WritesEachOutputOnlyThroughItsOwnPointer) {
  const double rjd = 55321.75;
  double eps_both = 0.0, dot_both = 0.0;
  obliq(&eps_both, &dot_both, rjd);

  double dot = 0.0;
  obliq(nullptr, &dot, rjd);
  EXPECT_BITS(dot, dot_both);

  double eps = 0.0;
  obliq(&eps, nullptr, rjd);
  EXPECT_BITS(eps, eps_both);

  obliq(nullptr, nullptr, rjd);  // no effect, and no crash

  double eps_nan = 0.0, dot_nan = 0.0;
  obliq(&eps_nan, &dot_nan, kNaN);
  EXPECT_TRUE(std::isnan(eps_nan));
  EXPECT_TRUE(std::isnan(dot_nan));
}

// eraObl80 is the IAU 1976 expression, whose constant term is 84381.448";
// ours is 84381.4119" and the other three coefficients are the same, so the
// difference is the constant -0.0361" at every date, up to rounding.
TEST(Obliq, DiffersFromIau1976ByItsConstantTermOnly) {
  const double offset_rad = (-0.0361 / 3600.0) * kPi / 180.0;
  const double tol_rad = 1e-15;
  double worst_rad = 0.0;
  for (double rjd = kRjd1950; rjd <= kRjd2050; rjd += 1.0) {
    double eps = 0.0;
    obliq(&eps, nullptr, rjd);
    const double diff = (eps - eraObl80(kErfaDate1, rjd - 0.5)) - offset_rad;
    worst_rad = std::fmax(worst_rad, std::fabs(diff));
  }
  EXPECT_LE(worst_rad, tol_rad);
}

// The rate against a central difference of the obliquity itself, 1500 to 2500.
// For the cubic the difference is exact but for 0.001813 * dT^2 arcseconds per
// century (2.4e-17 rad/day at dT = 0.01 century); the T and T^2 terms of the
// rate reach 1.8e-14 rad/day at T = +-5, far above the tolerance.
TEST(Obliq, RateIsTheDerivativeOfTheObliquity) {
  const double step_days = 365.25;
  const double tol_rad_per_day = 1e-16;
  for (double rjd = -131055.0; rjd <= 234145.0; rjd += 9131.25) {
    double lo = 0.0, hi = 0.0, dot = 0.0;
    obliq(&lo, nullptr, rjd - step_days);
    obliq(&hi, nullptr, rjd + step_days);
    obliq(nullptr, &dot, rjd);
    EXPECT_NEAR(dot, (hi - lo) / (2.0 * step_days), tol_rad_per_day) << "rjd " << rjd;
  }
}

// ---- gmha ----------------------------------------------------------------------

TEST(Gmha, AtTheEpochIsC0AndItsRateC1) {
  EXPECT_BITS(gmha(51545.0), kC0);
  EXPECT_BITS(gmhadot(51545.0), kC1);
}

TEST(Gmha, NanAndInfinityGiveNan) {
  struct Case { double rjd; };
  const Case cases[] = {{kNaN}, {kInf}, {-kInf}};
  for (const Case &c : cases) {
    EXPECT_TRUE(std::isnan(gmha(c.rjd))) << c.rjd;
  }
  EXPECT_TRUE(std::isnan(gmhadot(kNaN)));
}

// eraGmst82 evaluates the same IAU 1982 expression from its own coefficients
// (seconds of time, Julian centuries). Every hour from 1950 to 2050.
TEST(Gmha, AgreesWithIau1982SiderealTime) {
  const double tol_rad = 3e-11;
  double worst_rad = 0.0, worst_rjd = 0.0;
  const long hours = static_cast<long>((kRjd2050 - kRjd1950) * 24.0);
  for (long k = 0; k <= hours; ++k) {
    const double rjd = kRjd1950 + static_cast<double>(k) / 24.0;
    const double diff =
        std::remainder(gmha(rjd) - eraGmst82(kErfaDate1, rjd - 0.5), kTwoPi);
    if (std::fabs(diff) > worst_rad) {
      worst_rad = std::fabs(diff);
      worst_rjd = rjd;
    }
  }
  EXPECT_LE(worst_rad, tol_rad) << "at rjd " << worst_rjd;
}

// The result stays in [0, 2pi) on both sides of the epoch. Besides a spread of
// dates, every double within 3000 units in the last place of a point where
// the angle wraps through 0 is tried; the scans must reach both ends.
TEST(Gmha, StaysInZeroToTwoPiAndNeverReachesTwoPi) {
  const double dates[] = {51545.0, 51544.5, 51000.0, 33282.5, 15020.0, -0.5,
                          -123456.789, -1e6, 1e6, 69807.5};
  for (double rjd : dates) {
    const double h = gmha(rjd);
    EXPECT_GE(h, 0.0) << "rjd " << rjd;
    EXPECT_LT(h, kTwoPi) << "rjd " << rjd;
  }

  // Start points before the epoch (and one after); each is moved back onto
  // the nearest wrap by two steps of angle / rate.
  const double starts[] = {51544.5, 51543.5, 51000.0, 33282.5, -1e6, 51545.5};
  for (double start : starts) {
    double wrap = start;
    for (int i = 0; i < 2; ++i) {
      const double h = gmha(wrap);
      wrap -= (h > kPi ? h - kTwoPi : h) / kC1;
    }
    double rjd = wrap;
    for (int i = 0; i < 3000; ++i) rjd = std::nextafter(rjd, -kInf);
    double lowest = kTwoPi, highest = 0.0;
    for (int i = 0; i < 6000; ++i, rjd = std::nextafter(rjd, kInf)) {
      const double h = gmha(rjd);
      ASSERT_GE(h, 0.0) << "rjd " << rjd;
      ASSERT_LT(h, kTwoPi) << "rjd " << rjd;
      lowest = std::fmin(lowest, h);
      highest = std::fmax(highest, h);
    }
    EXPECT_LT(lowest, 1e-6) << "scan near " << wrap << " missed the wrap";
    EXPECT_GT(highest, kTwoPi - 1e-6) << "scan near " << wrap << " missed the wrap";
  }
}

// The rate against a central difference of gmha itself over +-10 days, the
// wraps undone with the rate at the epoch. For the cubic the difference is
// exact but for c3 * 100 (1e-21 rad/day); rounding of the angle (below
// 3e-11 rad up to 2100) gives at most 1.5e-12 rad/day. The c2 term of the rate
// reaches 1.9e-10 rad/day in 1950 and 2050.
TEST(Gmhadot, IsTheDerivativeOfGmha) {
  const double step_days = 10.0;
  const double tol_rad_per_day = 4e-12;
  const double dates[] = {15020.0, 33282.5, 42000.25, 51545.0, 60000.5, 69807.5, 88069.5};
  for (double rjd : dates) {
    double diff = gmha(rjd + step_days) - gmha(rjd - step_days);
    diff += kTwoPi * std::nearbyint((2.0 * step_days * kC1 - diff) / kTwoPi);
    EXPECT_NEAR(gmhadot(rjd), diff / (2.0 * step_days), tol_rad_per_day) << "rjd " << rjd;
  }
}

}  // namespace
