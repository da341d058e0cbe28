// SPDX-License-Identifier: MIT
// The range reductions of ctogd, ctotc, gmha and sunpos call fmod only where
// they must; everywhere else they must still give fmod's bits. Each
// remainder and each reduction against its fmod formula written out, over
// values next to every multiple of the period that the fast paths tell
// apart, random values over many magnitudes, and the special values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "common/angles.hpp"
#include "geo/geo_support.hpp"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTwoPi = 6.283185307179586;
constexpr double kThreePi = 9.42477796076938;
constexpr double kPi = 3.141592653589793;

// Values around the multiples -4p to 4p of p and 3pi and 5pi, four units in
// the last place either side, the special values, and random values from
// 1e-300 to 1e300 of both signs.
std::vector<double> values(double p) {
  std::vector<double> v = {0.0,
                           -0.0,
                           kInf,
                           -kInf,
                           kNaN,
                           -kNaN,
                           5e-324,
                           -5e-324,
                           std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max()};
  std::vector<double> centres;
  for (int k = -4; k <= 4; ++k) centres.push_back(k * p);
  for (const double c : {kPi, kThreePi, 5.0 * kPi, 1.5 * p, 2.5 * p}) {
    centres.push_back(c);
    centres.push_back(-c);
  }
  for (const double c : centres) {
    double lo = c;
    double hi = c;
    v.push_back(c);
    for (int i = 0; i < 4; ++i) {
      lo = std::nextafter(lo, -kInf);
      hi = std::nextafter(hi, kInf);
      v.push_back(lo);
      v.push_back(hi);
    }
  }
  std::mt19937_64 rng(83);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_real_distribution<double> decade(-300.0, 300.0);
  for (int i = 0; i < 100000; ++i) {
    v.push_back(i % 2 ? 5.0 * p * unit(rng)
                      : std::copysign(std::pow(10.0, decade(rng)), unit(rng)));
  }
  return v;
}

TEST(Reductions, RemaindersAreFmodBits) {
  for (const double p : {kTwoPi, 360.0, 1.0, 0.1}) {
    for (const double x : values(p)) {
      ASSERT_BITS(osmil1::fmod_within(x, p), std::fmod(x, p)) << "x " << x << ", p " << p;
      ASSERT_BITS(osmil1::fmod_up_to_3p(x, p), std::fmod(x, p)) << "x " << x << ", p " << p;
    }
  }
}

TEST(Reductions, ReductionsAreTheirFmodFormulas) {
  for (const double p : {kTwoPi, 360.0}) {
    for (const double x : values(p)) {
      ASSERT_BITS(osmil1::reduce_0_p(x, p), std::fmod(std::fmod(x, p) + p, p)) << "x " << x;
    }
  }
  for (const double x : values(kTwoPi)) {
    ASSERT_BITS(osmil1::reduce_pm_pi(x), std::fmod(std::fmod(x, kTwoPi) + kThreePi, kTwoPi) - kPi)
        << "x " << x;
  }
}

}  // namespace
