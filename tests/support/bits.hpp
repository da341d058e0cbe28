// SPDX-License-Identifier: MIT
// Bit comparison of results, for every test and benchmark. Results are fixed
// to the bit, so a match means the same bit pattern (so -0 and +0 differ);
// any two NaNs match, because a NaN's payload is no part of a result.
// bits() gives the raw pattern, and SameBitsExactly compares it, for the few
// checks that compare payloads too.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace osmil1_test {

inline std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }
inline std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// The same bits, or both NaN.
inline bool same_bits(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b);
}
inline bool same_bits(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b);
}

// The failure of a bit comparison: both values in decimal and hexadecimal
// floating point, and their bit patterns.
template <class T>
::testing::AssertionResult bits_differ(const char *got_expr, const char *want_expr, T got,
                                       T want) {
  const int digits = sizeof(T) == 4 ? 9 : 17;
  const int width = 2 * static_cast<int>(sizeof(T));
  char text[200];
  std::snprintf(text, sizeof text, "%.*g (%a, 0x%0*llx) vs %.*g (%a, 0x%0*llx)", digits,
                double(got), double(got), width, static_cast<unsigned long long>(bits(got)),
                digits, double(want), double(want), width,
                static_cast<unsigned long long>(bits(want)));
  return ::testing::AssertionFailure()
         << got_expr << " and " << want_expr << " differ in bits: " << text;
}

// same_bits as a GoogleTest predicate.
inline ::testing::AssertionResult SameBits(const char *got_expr, const char *want_expr,
                                           double got, double want) {
  if (same_bits(got, want)) return ::testing::AssertionSuccess();
  return bits_differ(got_expr, want_expr, got, want);
}
inline ::testing::AssertionResult SameBits(const char *got_expr, const char *want_expr, float got,
                                           float want) {
  if (same_bits(got, want)) return ::testing::AssertionSuccess();
  return bits_differ(got_expr, want_expr, got, want);
}

// The same bit pattern, NaNs included: for the results that promise the
// NaN another routine gives, sign and payload too.
inline ::testing::AssertionResult SameBitsExactly(const char *got_expr, const char *want_expr,
                                                  double got, double want) {
  if (bits(got) == bits(want)) return ::testing::AssertionSuccess();
  return bits_differ(got_expr, want_expr, got, want);
}
inline ::testing::AssertionResult SameBitsExactly(const char *got_expr, const char *want_expr,
                                                  float got, float want) {
  if (bits(got) == bits(want)) return ::testing::AssertionSuccess();
  return bits_differ(got_expr, want_expr, got, want);
}

}  // namespace osmil1_test

#define EXPECT_BITS(got, want) EXPECT_PRED_FORMAT2(::osmil1_test::SameBits, got, want)
#define ASSERT_BITS(got, want) ASSERT_PRED_FORMAT2(::osmil1_test::SameBits, got, want)
#define EXPECT_EXACT_BITS(got, want) EXPECT_PRED_FORMAT2(::osmil1_test::SameBitsExactly, got, want)
#define ASSERT_EXACT_BITS(got, want) ASSERT_PRED_FORMAT2(::osmil1_test::SameBitsExactly, got, want)
