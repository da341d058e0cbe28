// SPDX-License-Identifier: MIT
// Shared pieces of the geodesy tests: the ellipsoid and its closed form, bit
// comparison, and the arcsecond.
#pragma once

#include "support/bits.hpp"
#include "support/ellipsoid.hpp"

namespace osmil1_test {

inline constexpr double kArcsec = kPi / 648000.0;  // one arcsecond (rad)

}  // namespace osmil1_test
