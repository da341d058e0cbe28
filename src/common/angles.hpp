// SPDX-License-Identifier: MIT
// The library's two range reductions and its degree rule. Astro and geo share
// these definitions; the grouping of each is fixed and part of the results.
#pragma once

#include <cmath>

#include "common/constants.hpp"

namespace osmil1 {

// The remainders of the reductions below, to the bit, with the library's fmod
// called only where it is needed. Both are fmod(x, p) for every x, for a
// finite p > 0.
//
// fmod_within: x itself (also -0) when |x| < p, as fmod returns it there.
inline double fmod_within(double x, double p) { return std::fabs(x) < p ? x : std::fmod(x, p); }

// fmod_up_to_3p: for 0 <= x < 3p, x less 0, p or 2p, whichever is the whole
// multiple of p at or below x. fmod's remainder is exact: it is the
// representable value x - kp, so the subtraction, whose exact result it is,
// gives it unrounded (2p is exact too). A result not below p shows an x of 3p
// or more; it, a negative x and NaN go to the library call.
inline double fmod_up_to_3p(double x, double p) {
  const double two_p = 2.0 * p;
  const double r = x - (x >= two_p ? two_p : (x >= p ? p : 0.0));
  return x >= 0.0 && r < p ? r : std::fmod(x, p);
}

// x brought into [0, p): fmod(fmod(x, p) + p, p). fmod keeps the sign of x,
// so the inner remainder lies in (-p, p) and the sum is >= 0 (or NaN). When
// the inner remainder is a tiny negative number the sum rounds to p itself
// and the result is 0, never p. -0 gives +0. NaN and +-inf give NaN. p is
// finite and above 0.
inline double reduce_0_p(double x, double p) { return fmod_up_to_3p(fmod_within(x, p) + p, p); }

// x brought into [-pi, pi): fmod(fmod(x, 2pi) + 3pi, 2pi) - pi. The point
// opposite the origin gets -pi, never +pi. NaN and +-inf give NaN. The sum
// lies between pi and 5pi, within the fast range of fmod_up_to_3p.
inline double reduce_pm_pi(double x) {
  return fmod_up_to_3p(fmod_within(x, kTwoPi) + kThreePi, kTwoPi) - kPi;
}

// Degrees to radians: multiply by pi first, then divide by 180.0.
inline double deg_to_rad(double deg) { return (deg * kPi) / 180.0; }

}  // namespace osmil1
