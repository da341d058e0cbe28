// SPDX-License-Identifier: MIT
// The batch kernels of osmi_ctogd_n give ctogd's bits point by point: every
// kernel the machine has, forced one by one, with and without partials, over
// random positions from deep inside the Earth to far out and hard positions
// shuffled in among them: those the iteration bound stops, the axis, the
// centre, NaN, infinities, signed zeros, subnormal, huge and tiny values.
// Batches of every small size and of several queue lengths put them in every
// lane; nothing is written beyond the n points. NaN results agree in sign and
// payload too, whichever NaN went in.
#include "geo/ctogd_batch.hpp"

#include <osmil1.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "geo/geo_support.hpp"

namespace {

using osmil1::Isa;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kUntouched = -12345.0;
// A quiet NaN with the sign set and a payload.
const double kPayloadNaN = std::bit_cast<double>(std::uint64_t{0xfff8000000abcdefu});

// Positions that are hard for the iteration or for IEEE arithmetic.
const double kHard[][3] = {
    // The bound of 1000 passes stops these; others stop after hundreds.
    {42697.701673309326, 0.0, -1.5437263471277701e-07},
    {42697.7, 0.0, 1e-300},
    {0.0, 42697.7, -1e-12},
    {999.0, 0.0, 40.0},
    {1000.0, 1e-200, 1e-200},
    // The axis and the centre.
    {0.0, 0.0, 6356752.0},
    {0.0, 0.0, -6356752.0},
    {-0.0, 0.0, 1e5},
    {0.0, -0.0, -0.0},
    {0.0, 0.0, 0.0},
    // NaN of either sign and with a payload, and the infinities, in each
    // coordinate; NaNs of different bits together.
    {kNaN, 1e6, 1e6},
    {1e6, kNaN, 1e6},
    {1e6, 1e6, kNaN},
    {-kNaN, 1e6, 1e6},
    {1e6, -kNaN, 1e6},
    {1e6, 1e6, -kNaN},
    {kPayloadNaN, -kNaN, 1e6},
    {-kNaN, kNaN, kPayloadNaN},
    {kNaN, 0.0, -kNaN},
    {0.0, 0.0, -kNaN},
    {kInf, 0.0, 0.0},
    {-kInf, 1.0, 2.0},
    {1e6, 0.0, kInf},
    {1e6, 0.0, -kInf},
    {kInf, kInf, kInf},
    // Squares that overflow, underflow or are subnormal.
    {1e300, 1e300, 1e300},
    {1e154, -1e154, 1e154},
    {1e-300, 1e-300, 1e-300},
    {5e-324, 0.0, -5e-324},
    {-6378136.3, 0.0, 0.0},
    {-6378136.3, -0.0, 0.0},
};

// n positions: random ones over twelve decades of distance, with the hard
// ones shuffled in when `hard` is set.
std::vector<double> positions(std::mt19937_64& rng, std::size_t n, bool hard) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<double> pos(3 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const double scale = std::pow(10.0, 1.0 + 7.0 * (unit(rng) + 1.0) / 2.0);
    for (int k = 0; k < 3; ++k) pos[3 * i + k] = scale * unit(rng);
  }
  if (hard && n > 0) {
    std::uniform_int_distribution<std::size_t> at(0, n - 1);
    for (const auto& h : kHard) {
      const std::size_t i = at(rng);
      for (int k = 0; k < 3; ++k) pos[3 * i + k] = h[k];
    }
  }
  return pos;
}

std::vector<Isa> machine_isas() {
  std::vector<Isa> isas;
  for (const Isa isa : osmil1::kAllIsas) {
    if (osmil1::geo::ctogd_batch(isa) != nullptr) isas.push_back(isa);
  }
  return isas;
}

constexpr std::size_t kMargin = 5;

// Runs `batch` over pos into outputs framed by kMargin untouched values, and
// compares every element with ctogd point by point.
void expect_ctogd_bits(osmil1::geo::CtogdBatch batch, const std::vector<double>& pos,
                       bool with_partials, double gha) {
  const std::size_t n = pos.size() / 3;
  std::vector<double> geo(3 * n + 2 * kMargin, kUntouched);
  std::vector<double> partials(9 * n + 2 * kMargin, kUntouched);
  batch(n, pos.data(), geo.data() + kMargin, with_partials ? partials.data() + kMargin : nullptr,
        gha);
  for (std::size_t k = 0; k < kMargin; ++k) {
    ASSERT_BITS(geo[k], kUntouched);
    ASSERT_BITS(geo[geo.size() - 1 - k], kUntouched);
  }
  for (std::size_t i = 0; i < n; ++i) {
    double one_geo[3];
    double one_partials[9];
    ctogd(&pos[3 * i], one_geo, with_partials ? one_partials : nullptr, gha);
    for (int k = 0; k < 3; ++k) {
      ASSERT_EXACT_BITS(geo[kMargin + 3 * i + k], one_geo[k])
          << "point " << i << " of " << n << " at " << pos[3 * i] << ", " << pos[3 * i + 1] << ", "
          << pos[3 * i + 2];
    }
    if (!with_partials) continue;
    for (int k = 0; k < 9; ++k) {
      ASSERT_EXACT_BITS(partials[kMargin + 9 * i + k], one_partials[k])
          << "point " << i << " of " << n << ", partial " << k;
    }
  }
  if (!with_partials) {
    for (const double v : partials) ASSERT_BITS(v, kUntouched);
  }
}

// Baseline x86-64 is always there; the machine's widest set is the one that
// runs.
TEST(CtogdBatch, DispatchRunsTheWidestKernel) {
  ASSERT_NE(osmil1::geo::ctogd_batch(Isa::kSse2), nullptr);
  EXPECT_EQ(osmil1::geo::best_ctogd_batch(), osmil1::geo::ctogd_batch(osmil1::best_isa()));
}

// Every kernel and the point-by-point loop against ctogd, for every batch
// size up to 70 and for batches that run through the queue and the log many
// times.
TEST(CtogdBatch, EveryKernelGivesCtogdBits) {
  const std::vector<Isa> isas = machine_isas();
  std::mt19937_64 rng(71);
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 70; ++n) sizes.push_back(n);
  for (const std::size_t n : {127u, 128u, 129u, 1000u, 3001u}) sizes.push_back(n);
  for (const std::size_t n : sizes) {
    for (const bool hard : {false, true}) {
      const std::vector<double> pos = positions(rng, n, hard);
      for (const bool with_partials : {false, true}) {
        for (const double gha : {0.0, 2.5, -7.0}) {
          SCOPED_TRACE(::testing::Message()
                       << "n = " << n << (hard ? ", hard" : "")
                       << (with_partials ? ", partials" : "") << ", gha " << gha);
          expect_ctogd_bits(osmil1::geo::ctogd_n_scalar, pos, with_partials, gha);
          for (const Isa isa : isas) {
            SCOPED_TRACE(osmil1::isa_name(isa));
            expect_ctogd_bits(osmil1::geo::ctogd_batch(isa), pos, with_partials, gha);
            if (HasFatalFailure()) return;
          }
        }
      }
    }
  }
}

// Many slow positions at once, some next to each other: lanes stay busy for
// 1000 passes while the others refill around them, and groups end with
// their last lanes still running.
TEST(CtogdBatch, SlowPositionsAmongFastOnes) {
  std::mt19937_64 rng(73);
  std::vector<double> pos = positions(rng, 600, false);
  for (std::size_t i = 0; i < 600; i += (i % 50 == 0 ? 1 : 37)) {
    pos[3 * i] = 42697.7;
    pos[3 * i + 1] = 0.0;
    pos[3 * i + 2] = i % 2 ? 1e-300 : -1e-12;
  }
  for (std::size_t k = 590; k < 600; ++k) {  // the batch ends on slow positions
    pos[3 * k] = 0.0;
    pos[3 * k + 1] = 42697.701673309326;
    pos[3 * k + 2] = -1.5437263471277701e-07;
  }
  for (const Isa isa : machine_isas()) {
    SCOPED_TRACE(osmil1::isa_name(isa));
    for (const bool with_partials : {false, true}) {
      expect_ctogd_bits(osmil1::geo::ctogd_batch(isa), pos, with_partials, 1.25);
    }
  }
}

// gha enters only the longitude, through the reduction: any value, also huge,
// infinite and NaN, gives ctogd's bits.
TEST(CtogdBatch, AnyGha) {
  std::mt19937_64 rng(79);
  const std::vector<double> pos = positions(rng, 257, true);
  for (const double gha : {3.0 * osmil1_test::kPi, -1e6, 1e17, kInf, kNaN, -0.0, 5e-324}) {
    SCOPED_TRACE(gha);
    for (const Isa isa : machine_isas()) {
      SCOPED_TRACE(osmil1::isa_name(isa));
      expect_ctogd_bits(osmil1::geo::ctogd_batch(isa), pos, true, gha);
    }
  }
}

}  // namespace
