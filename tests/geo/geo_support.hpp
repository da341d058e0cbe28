// SPDX-License-Identifier: MIT
// Shared pieces of the geodesy tests: the ellipsoid as documented in the
// header, bit comparison, and the textbook geodetic-to-Cartesian closed form
// that the tests use to build positions independently of the library.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace geo_test {

inline constexpr double kA = 6378136.3;             // equatorial radius (m)
inline constexpr double kE2 = 0.00669438499958795;  // first eccentricity squared
inline constexpr double kPi = 3.141592653589793;
inline constexpr double kArcsec = kPi / 648000.0;  // one arcsecond (rad)

// Same bits, or both NaN.
inline ::testing::AssertionResult SameBits(const char *expr_a, const char *expr_b, double a,
                                           double b) {
  if ((std::isnan(a) && std::isnan(b)) ||
      std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b)) {
    return ::testing::AssertionSuccess();
  }
  char text[160];
  std::snprintf(text, sizeof text, " = %a (%.17g) and %a (%.17g) differ in bits", a, a, b, b);
  return ::testing::AssertionFailure() << expr_a << ", " << expr_b << text;
}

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
