// SPDX-License-Identifier: MIT
// The pixel step of the scan-line calibration: count less DC, clipped to
// 0..1023, times the band factor, all in float32. One scalar loop that states
// the arithmetic, and vector kernels for baseline x86-64, AVX2 and AVX-512
// that give the same bits; calibrate_pixels runs the widest one the machine
// has. Internal to the calibration family.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/isa.hpp"

namespace osmil1::cal {

inline constexpr int kLineBands = 8;

// The pixel step of one scan line: for each band b from 0 to 7 and each p from
// 0 to n - 1, with e = b*n + p,
//   out[e] = clip((float) in[e] - dc[b]) * factor[b],
// where clip takes a value below 0 to 0 and, failing that, a value above 1023
// to 1023; a NaN stays NaN. in and out must not overlap.
using LineKernel = void (*)(const std::int16_t* in, float* out, std::size_t n, const float* dc,
                            const float* factor) noexcept;

// The loop as written, one pixel at a time: the reference of the kernels.
void calibrate_line_scalar(const std::int16_t* in, float* out, std::size_t n, const float* dc,
                           const float* factor) noexcept;

// The kernel for `isa`, or null when the running machine lacks it.
LineKernel line_kernel(Isa isa) noexcept;

// The kernel of the widest instruction set the machine has, chosen once.
LineKernel best_line_kernel() noexcept;

}  // namespace osmil1::cal
