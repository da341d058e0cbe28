// SPDX-License-Identifier: MIT
// Shared pieces of the geodesy tests: the ellipsoid and its closed form, bit
// comparison, the arcsecond, and ctogd's measured latitude accuracy.
#pragma once

#include <algorithm>
#include <cmath>

#include "support/bits.hpp"
#include "support/ellipsoid.hpp"

namespace osmil1_test {

inline constexpr double kArcsec = kPi / 648000.0;  // one arcsecond (rad)

// ctogd's latitude accuracy at latitude `lat` (rad), as measured against
// GeographicLib: 1.2e-13 rad, plus asin's slope 1/cos(lat) times a few
// last-bit roundings of the sine near the poles, up to 1.8e-8 rad.
inline double CtogdLatitudeTolerance(double lat) {
  return std::min(1.8e-8, 1.2e-13 + 4.0 * 0x1p-53 / std::cos(lat));
}

}  // namespace osmil1_test
