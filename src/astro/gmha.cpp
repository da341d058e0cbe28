// SPDX-License-Identifier: MIT
// Greenwich mean hour angle and its rate: a cubic in days since 2000 January
// 1, 12h. The coefficients are the IAU 1982 expression for Greenwich mean
// sidereal time, converted from seconds of time to radians and from Julian
// centuries to days.
#include <osmil1.h>

#include "common/angles.hpp"
#include "common/constants.hpp"

namespace {

inline constexpr double kC0 = 4.894961212823059;         // angle at the epoch (rad)
inline constexpr double kC1 = 6.300388098984894;         // rate at the epoch (rad/day)
inline constexpr double kC2 = 5.0752099941135916e-15;    // rad/day^2
inline constexpr double kC3 = -9.253097568194336e-24;    // rad/day^3
inline constexpr double kTwoC2 = 1.0150419988227183e-14; // 2 * kC2, exactly (rad/day^2)

}  // namespace

extern "C" double gmha(double rjd) {
  using namespace osmil1;

  // Days since the epoch.
  const double d = rjd - kEpoch2000;

  // The cubic, nested.
  const double h = ((kC3 * d + kC2) * d + kC1) * d + kC0;

  // Into [0, 2pi); a remainder that rounds up to 2pi gives 0.
  return reduce_0_p(h, kTwoPi);
}

extern "C" double gmhadot(double rjd) {
  // Days since the epoch.
  const double d = rjd - osmil1::kEpoch2000;

  // The derivative of the cubic: 3.0 times d first, then times c3. Not
  // brought into a range.
  return ((3.0 * d) * kC3 + kTwoC2) * d + kC1;
}
