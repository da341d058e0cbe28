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

<<<<<<< HEAD
// The same 64 bits: NaNs must agree in sign and payload too.
inline ::testing::AssertionResult SameBitsExactly(const char *expr_a, const char *expr_b, double a,
                                                  double b) {
  if (std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b)) {
    return ::testing::AssertionSuccess();
  }
  char text[160];
  std::snprintf(text, sizeof text, " = %016llx (%.17g) and %016llx (%.17g) differ in bits",
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(a)), a,
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(b)), b);
  return ::testing::AssertionFailure() << expr_a << ", " << expr_b << text;
}

// Earth-centred Cartesian position of geodetic latitude, longitude (rad) and
// height (m): ((N + h) cos(lat) cos(lon), (N + h) cos(lat) sin(lon),
// (N (1 - e^2) + h) sin(lat)) with N = a / sqrt(1 - e^2 sin^2(lat)).
inline void GeodeticToCartesian(double lat, double lon, double h, double *xyz) {
  const double sl = std::sin(lat);
  const double n = kA / std::sqrt(1.0 - kE2 * sl * sl);
  xyz[0] = (n + h) * std::cos(lat) * std::cos(lon);
  xyz[1] = (n + h) * std::cos(lat) * std::sin(lon);
  xyz[2] = (n * (1.0 - kE2) + h) * sl;
}

}  // namespace geo_test

#define EXPECT_BITS(a, b) EXPECT_PRED_FORMAT2(::geo_test::SameBits, a, b)
#define ASSERT_BITS(a, b) ASSERT_PRED_FORMAT2(::geo_test::SameBits, a, b)
#define EXPECT_EXACT_BITS(a, b) EXPECT_PRED_FORMAT2(::geo_test::SameBitsExactly, a, b)
#define ASSERT_EXACT_BITS(a, b) ASSERT_PRED_FORMAT2(::geo_test::SameBitsExactly, a, b)
=======
}  // namespace osmil1_test
>>>>>>> main
