// SPDX-License-Identifier: MIT
// The line kernels (band factors and pixels) give the scalar code's bits:
// every kernel the machine has, forced one by one, over random lines with
// counts across the whole int16 range and band parameters, DC values and
// times that include NaN, the infinities, both zeros, huge and subnormal
// values; and over every line length around the vector widths, with nothing
// written outside the bands. A few cases with values worked out by hand pin
// the clip's behaviour for NaN and the infinities on the reference itself.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "calibration/pixel_kernel.hpp"
#include "support/bits.hpp"

namespace {

using osmil1::Isa;
using osmil1::cal::kLineBands;
using osmil1::cal::kTablePositions;
using osmil1::cal::LineKernel;
using osmil1::cal::LineParameters;
using osmil1_test::same_bits;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kUntouched = -12345.0f;

// One line of n pixels per band with its parameters.
struct Line {
  std::size_t n;
  std::vector<std::int16_t> counts;
  float t_linear[kLineBands], t_const[kLineBands], t_quadratic[kLineBands], mirror[kLineBands],
      tempcorr[kLineBands];
  float slopes[kLineBands * kTablePositions] = {};  // band-major tables, as in the entry
  float dcs[kLineBands * kTablePositions] = {};
  LineParameters p;

  int position;

  // A line at `position` of the tables.
  explicit Line(std::size_t pixels, int at = 0)
      : n(pixels), counts(kLineBands * pixels), position(at) {
    p = LineParameters{0.0,         0.0,    0.0f,     t_linear,          t_const,
                       t_quadratic, mirror, tempcorr, slopes + position, dcs + position,
                       1.0f,        1.0f};
  }
  float& slope(int b) { return slopes[b * kTablePositions + position]; }
  float& dc(int b) { return dcs[b * kTablePositions + position]; }
  Line(const Line&) = delete;
};

constexpr std::size_t kMargin = 40;

// What the kernel writes into an array of 8n values framed by kMargin
// untouched values on each side.
std::vector<float> run(LineKernel kernel, const Line& line) {
  std::vector<float> out(kLineBands * line.n + 2 * kMargin, kUntouched);
  kernel(line.p, line.counts.data(), out.data() + kMargin, line.n);
  return out;
}

void expect_same_line(const std::vector<float>& got, const std::vector<float>& want,
                      const char* isa) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_TRUE(same_bits(got[i], want[i])) << isa << ": element " << i << " (margin " << kMargin
                                       << ") is " << got[i] << ", not " << want[i];
  }
}

// Values of every kind a table could hold, and ordinary ones.
const float kSpecial[] = {kNaN,   kInf,    -kInf,  0.0f,    -0.0f, 3e38f,   -3e38f,
                          1e-42f, -1e-42f, 20.37f, 1023.0f, -5.5f, 32767.5f};

float random_value(std::mt19937& rng, float low, float high) {
  std::uniform_int_distribution<int> pick(0, 99);
  if (pick(rng) < 15) return kSpecial[static_cast<std::size_t>(pick(rng)) % std::size(kSpecial)];
  return std::uniform_real_distribution<float>(low, high)(rng);
}

void fill_random(std::mt19937& rng, Line& line) {
  std::uniform_int_distribution<int> any_count(-32768, 32767);
  std::uniform_int_distribution<int> near_dc(0, 1100);
  std::uniform_int_distribution<int> pick(0, 99);
  for (std::int16_t& c : line.counts) {
    const int p = pick(rng);
    c = static_cast<std::int16_t>(p < 30   ? any_count(rng)
                                  : p < 35 ? (p % 2 ? 32767 : -32768)
                                           : near_dc(rng));
  }
  for (int b = 0; b < kLineBands; ++b) {
    line.t_linear[b] = random_value(rng, -1e-6f, 1e-6f);
    line.t_const[b] = random_value(rng, 0.9f, 1.1f);
    line.t_quadratic[b] = random_value(rng, -1e-12f, 1e-12f);
    line.mirror[b] = random_value(rng, 0.95f, 1.05f);
    line.tempcorr[b] = random_value(rng, -1e-3f, 1e-3f);
    line.slope(b) = random_value(rng, 0.01f, 0.05f);
    line.dc(b) = random_value(rng, 0.0f, 40.0f);
  }
  line.p.gain_low = random_value(rng, 3.0f, 3.4f);
  line.p.gain_high = random_value(rng, 3.0f, 3.4f);
  const int kind = pick(rng);
  line.p.dt = kind < 5 ? static_cast<double>(kSpecial[static_cast<std::size_t>(kind)])
                       : std::uniform_real_distribution<double>(-1e7, 1e7)(rng);
  line.p.dt2 = line.p.dt * line.p.dt;
  line.p.temperature = static_cast<float>(std::uniform_int_distribution<int>(-32768, 32767)(rng));
}

std::vector<Isa> machine_isas() {
  std::vector<Isa> isas;
  for (const Isa isa : osmil1::kAllIsas) {
    if (osmil1::cal::line_kernel(isa) != nullptr) isas.push_back(isa);
  }
  return isas;
}

// Baseline x86-64 is always there; the machine's widest set is the one that
// runs.
TEST(PixelKernels, DispatchRunsTheWidestKernel) {
  ASSERT_NE(osmil1::cal::line_kernel(Isa::kSse2), nullptr);
  EXPECT_EQ(osmil1::cal::best_line_kernel(), osmil1::cal::line_kernel(osmil1::best_isa()));
  for (const Isa isa : osmil1::kAllIsas) {
    EXPECT_EQ(osmil1::cal::line_kernel(isa) != nullptr, osmil1::isa_available(isa))
        << osmil1::isa_name(isa);
  }
}

// The reference by hand. Parameters that make the band factor exactly
// `factor`: poly = 1 (t_const 1, no time), A = 1 (mirror 1), tc = 0, slope =
// factor, gains 1. Then v = count - dc in float32; below 0 to 0, else above
// 1023 to 1023; then v * factor.
TEST(PixelKernels, ReferenceClipsAsWritten) {
  struct Case {
    std::int16_t count;
    float dc, factor, want;
  };
  const Case cases[] = {
      {100, kNaN, 2.0f, kNaN},          // NaN DC: neither test holds, NaN stays
      {100, kInf, 2.0f, 0.0f},          // -inf clipped to 0
      {100, -kInf, 2.0f, 2046.0f},      // +inf clipped to 1023
      {100, 20.0f, -0.0f, -0.0f},       // 80 * -0
      {10, 20.0f, -1.0f, -0.0f},        // 0 * -1
      {10, 20.0f, kInf, kNaN},          // 0 * inf
      {2000, 20.0f, 0.5f, 511.5f},      // 1980 clipped to 1023
      {20, 20.0f, 3.0f, 0.0f},          // count equal to DC
      {-32768, -32768.0f, 1.0f, 0.0f},  // the extremes of int16
      {32767, -1.0f, 1.0f, 1023.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " " << c.dc << " " << c.factor);
    Line line(1);
    for (int b = 0; b < kLineBands; ++b) {
      line.counts[static_cast<std::size_t>(b)] = c.count;
      line.t_linear[b] = 0.0f;
      line.t_const[b] = 1.0f;
      line.t_quadratic[b] = 0.0f;
      line.mirror[b] = 1.0f;
      line.tempcorr[b] = 0.0f;
      line.slope(b) = c.factor;
      line.dc(b) = c.dc;
    }
    const std::vector<float> out = run(osmil1::cal::calibrate_line_scalar, line);
    for (int b = 0; b < kLineBands; ++b) {
      EXPECT_TRUE(same_bits(out[kMargin + static_cast<std::size_t>(b)], c.want)) << "band " << b;
    }
  }
}

// Every kernel the machine has against the reference, bit for bit, over
// random lines of every length up to 200 and of scan-line lengths.
TEST(PixelKernels, EveryKernelGivesTheReferenceBits) {
  const std::vector<Isa> isas = machine_isas();
  std::mt19937 rng(61);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (const std::size_t n : {511u, 1000u, 1044u, 1045u, 2048u, 10000u}) lengths.push_back(n);
  for (const std::size_t n : lengths) {
    for (int round = 0; round < 4; ++round) {
      Line line(n, static_cast<int>(n % kTablePositions));
      fill_random(rng, line);
      const std::vector<float> want = run(osmil1::cal::calibrate_line_scalar, line);
      for (const Isa isa : isas) {
        SCOPED_TRACE(::testing::Message() << osmil1::isa_name(isa) << ", n = " << n);
        expect_same_line(run(osmil1::cal::line_kernel(isa), line), want, osmil1::isa_name(isa));
        if (HasFatalFailure()) return;
      }
    }
  }
}

// The same for lines that start anywhere in memory: the kernels make no
// assumption about alignment.
TEST(PixelKernels, AnyAlignment) {
  const std::vector<Isa> isas = machine_isas();
  std::mt19937 rng(67);
  for (std::size_t shift = 0; shift < 16; ++shift) {
    const std::size_t n = 37 + shift;
    Line line(n);
    fill_random(rng, line);
    std::vector<std::int16_t> counts(line.counts.size() + shift);
    std::copy(line.counts.begin(), line.counts.end(), counts.begin() + shift);
    std::vector<float> want(kLineBands * n);
    osmil1::cal::calibrate_line_scalar(line.p, line.counts.data(), want.data(), n);
    for (const Isa isa : isas) {
      std::vector<float> out(kLineBands * n + 16, kUntouched);
      osmil1::cal::line_kernel(isa)(line.p, counts.data() + shift, out.data() + (15 - shift), n);
      for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_TRUE(same_bits(out[15 - shift + i], want[i]))
            << osmil1::isa_name(isa) << ", shift " << shift << ", element " << i;
      }
    }
  }
}

}  // namespace
