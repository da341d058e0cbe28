// SPDX-License-Identifier: MIT
// Exact comparison of doubles for the astro tests: two values match when their
// bits do (so -0 and +0 differ), or when both are NaN.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <ios>

namespace astro_test {

inline bool same_bits(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

inline ::testing::AssertionResult SameBits(const char *actual_expr,
                                           const char *expected_expr,
                                           double actual, double expected) {
  if (same_bits(actual, expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << actual_expr << " is " << std::hexfloat << actual << " ("
         << std::defaultfloat << actual << "), " << expected_expr << " is "
         << std::hexfloat << expected << " (" << std::defaultfloat << expected
         << ")";
}

}  // namespace astro_test

#define EXPECT_BITS(actual, expected) \
  EXPECT_PRED_FORMAT2(::astro_test::SameBits, actual, expected)
