// SPDX-License-Identifier: MIT
// The library's two range reductions and its degree rule. Astro and geo share
// these definitions; the grouping of each is fixed and part of the results.
#pragma once

#include <cmath>

#include "common/constants.hpp"

namespace osmil1 {

// x brought into [0, p): fmod(fmod(x, p) + p, p). fmod keeps the sign of x,
// so the inner remainder lies in (-p, p) and the sum is >= 0 (or NaN). When
// the inner remainder is a tiny negative number the sum rounds to p itself
// and the result is 0, never p. -0 gives +0. NaN and +-inf give NaN.
inline double reduce_0_p(double x, double p) {
  return std::fmod(std::fmod(x, p) + p, p);
}

// x brought into [-pi, pi): fmod(fmod(x, 2pi) + 3pi, 2pi) - pi. The point
// opposite the origin gets -pi, never +pi. NaN and +-inf give NaN.
inline double reduce_pm_pi(double x) {
  return std::fmod(std::fmod(x, kTwoPi) + kThreePi, kTwoPi) - kPi;
}

// Degrees to radians: multiply by pi first, then divide by 180.0.
inline double deg_to_rad(double deg) { return (deg * kPi) / 180.0; }

}  // namespace osmil1
