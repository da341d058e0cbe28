// SPDX-License-Identifier: MIT
// The arithmetic of a scan line once its parameters are at hand: the eight
// band factors, then the pixels, count less DC clipped to 0..1023 times the
// band factor. A scalar form that states the arithmetic, and kernels for
// baseline x86-64, AVX2 and AVX-512 that give the same bits; the calibration
// runs the widest one the machine has. Internal to the calibration family.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/isa.hpp"

namespace osmil1::cal {

inline constexpr int kLineBands = 8;

// What the band factors of a line are made of: the time since calibration
// and its square, the temperature, five per-band parameters of the entry,
// and each band's slope, DC value and gain at the line's position. Slopes
// and DC values are read in place from the entry's band-major tables of 96
// positions.
inline constexpr int kTablePositions = 96;

struct LineParameters {
  double dt;              // minutes since the entry's start
  double dt2;             // dt * dt
  float temperature;      // the call's int16 temperature, converted
  const float* t_linear;  // [kLineBands] each
  const float* t_const;
  const float* t_quadratic;
  const float* mirror;
  const float* tempcorr;
  const float* slope;  // band b's slope at slope[b * kTablePositions]
  const float* dc;     // band b's DC value at dc[b * kTablePositions]
  float gain_low;      // gain of bands 0 to 4
  float gain_high;     // gain of bands 5 to 7
};

// The band factor of band b, in this order of operations:
//   poly = ((double) t_linear[b] * dt + (double) t_const[b]) + (double) t_quadratic[b] * dt2
//   A    = (float) poly * mirror[b]                                        (float32)
//   tc   = tempcorr[b] * temperature                                       (float32)
//   K    = (float) ((((double) A * (1.0 - (double) tc)) * (double) slope_b) / (double) gain_b)
// Then for each band b and each p from 0 to n - 1, with e = b*n + p,
//   out[e] = clip((float) in[e] - dc_b) * K,
// where clip takes a value below 0 to 0 and, failing that, a value above 1023
// to 1023; a NaN stays NaN. in and out must not overlap.
using LineKernel = void (*)(const LineParameters& p, const std::int16_t* in, float* out,
                            std::size_t n) noexcept;

// The arithmetic as written, one band and one pixel at a time: the reference
// of the kernels.
void calibrate_line_scalar(const LineParameters& p, const std::int16_t* in, float* out,
                           std::size_t n) noexcept;

// The kernel for `isa`, or null when the running machine lacks it.
LineKernel line_kernel(Isa isa) noexcept;

// The kernel of the widest instruction set the machine has, chosen once.
LineKernel best_line_kernel() noexcept;

}  // namespace osmil1::cal
