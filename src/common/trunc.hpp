// SPDX-License-Identifier: MIT
// Truncation toward zero of a double, as an integer: the one conversion back
// from double of the calendar and time-record arithmetic.
#pragma once

#include <cstdint>

namespace osmil1 {

// x truncated toward zero, as the integer type Int. The calendar takes 64-bit
// integers, so that no intermediate overflows for any int argument; the time
// records take the int of the struct tm members.
template <class Int = std::int64_t>
constexpr Int trunc_i(double x) {
  return static_cast<Int>(x);
}

}  // namespace osmil1
