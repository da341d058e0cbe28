// SPDX-License-Identifier: MIT
// Geodesy benchmarks, ours against the peers, per point over the same
// positions.
//  - BM_ctogd_n/N/P: osmi_ctogd_n over N positions, P = 1 with partials.
//  - BM_ctogd_loop/N/P: ctogd called point by point over the same arrays.
//  - BM_erfa_gc2gde/N: ERFA's closed form, point by point.
//  - BM_geographiclib_reverse/N/P: GeographicLib's Geocentric::Reverse, P = 1
//    with its rotation matrix.
//  - BM_ctotc/P: ctotc of target and observer pairs.
//  - BM_geographiclib_topocentric: the same through GeographicLib: the
//    observer's Geocentric::Forward with its rotation matrix, the offset
//    projected on the matrix's east, north and up columns, azimuth,
//    elevation and range.
// Positions are spread over the ellipsoid at heights from 0 to 10 km (the
// points where a line of sight meets the Earth), in sets of N used in turn.
#include <benchmark/benchmark.h>
#include <erfa.h>
#include <osmil1.h>

#include <GeographicLib/Geocentric.hpp>
#include <cmath>
#include <vector>

#include "bench_support.hpp"

namespace {

constexpr std::size_t kPositionsInAll = 1 << 16;

bench::Pool<double> position_sets(std::size_t n) {
  std::vector<std::vector<double>> sets;
  const std::size_t count = bench::sets_for(n, kPositionsInAll);
  for (std::size_t k = 0; k < count; ++k) {
    sets.push_back(bench::positions(n, 0.0, 10e3, static_cast<unsigned>(1000 + k)));
  }
  return bench::Pool<double>(std::move(sets));
}

constexpr double kGha = 1.2345;

void BM_ctogd_n(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  bench::Pool<double> pool = position_sets(n);
  std::vector<double> geo(3 * n);
  std::vector<double> partials(9 * n);
  double* const p = state.range(1) != 0 ? partials.data() : nullptr;
  for (auto _ : state) {
    osmi_ctogd_n(n, pool.next().data(), geo.data(), p, kGha);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

void BM_ctogd_loop(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  bench::Pool<double> pool = position_sets(n);
  std::vector<double> geo(3 * n);
  std::vector<double> partials(9 * n);
  const bool with_partials = state.range(1) != 0;
  for (auto _ : state) {
    const double* pos = pool.next().data();
    for (std::size_t i = 0; i < n; ++i) {
      ctogd(pos + 3 * i, &geo[3 * i], with_partials ? &partials[9 * i] : nullptr, kGha);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

void BM_erfa_gc2gde(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  bench::Pool<double> pool = position_sets(n);
  std::vector<double> geo(3 * n);
  const double f = bench::flattening();
  for (auto _ : state) {
    const std::vector<double>& pos = pool.next();
    for (std::size_t i = 0; i < n; ++i) {
      double xyz[3] = {pos[3 * i], pos[3 * i + 1], pos[3 * i + 2]};
      eraGc2gde(bench::kA, f, xyz, &geo[3 * i + 1], &geo[3 * i], &geo[3 * i + 2]);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

void BM_geographiclib_reverse(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  bench::Pool<double> pool = position_sets(n);
  const GeographicLib::Geocentric earth(bench::kA, bench::flattening());
  std::vector<double> geo(3 * n);
  std::vector<double> m(9);
  const bool with_matrix = state.range(1) != 0;
  for (auto _ : state) {
    const std::vector<double>& pos = pool.next();
    for (std::size_t i = 0; i < n; ++i) {
      if (with_matrix) {
        earth.Reverse(pos[3 * i], pos[3 * i + 1], pos[3 * i + 2], geo[3 * i], geo[3 * i + 1],
                      geo[3 * i + 2], m);
        benchmark::DoNotOptimize(m.data());
      } else {
        earth.Reverse(pos[3 * i], pos[3 * i + 1], pos[3 * i + 2], geo[3 * i], geo[3 * i + 1],
                      geo[3 * i + 2]);
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

// Targets 700 km up and observers on the ground, in pairs.
struct Pairs {
  std::vector<double> targets;    // x, y, z
  std::vector<double> observers;  // latitude, longitude (rad), height
};

constexpr std::size_t kPairs = 1000;

bench::Pool<double> target_sets() {
  std::vector<std::vector<double>> sets;
  for (std::size_t k = 0; k < bench::sets_for(kPairs, kPositionsInAll); ++k) {
    sets.push_back(bench::positions(kPairs, 600e3, 800e3, static_cast<unsigned>(5000 + k)));
  }
  return bench::Pool<double>(std::move(sets));
}

const std::vector<double>& observers() {
  static const std::vector<double> obs = [] {
    std::vector<double> o;
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (std::size_t i = 0; i < kPairs; ++i) {
      o.push_back(std::asin(unit(rng)));
      o.push_back(bench::kPi * unit(rng));
      o.push_back(1000.0 * (unit(rng) + 1.0));
    }
    return o;
  }();
  return obs;
}

void BM_ctotc(benchmark::State& state) {
  bench::Pool<double> pool = target_sets();
  const std::vector<double>& obs = observers();
  std::vector<double> topo(3 * kPairs);
  std::vector<double> partials(9 * kPairs);
  const bool with_partials = state.range(0) != 0;
  for (auto _ : state) {
    const double* pos = pool.next().data();
    for (std::size_t i = 0; i < kPairs; ++i) {
      ctotc(pos + 3 * i, &obs[3 * i], &topo[3 * i], with_partials ? &partials[9 * i] : nullptr,
            0.0);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kPairs));
}

void BM_geographiclib_topocentric(benchmark::State& state) {
  bench::Pool<double> pool = target_sets();
  const std::vector<double>& obs = observers();
  const GeographicLib::Geocentric earth(bench::kA, bench::flattening());
  std::vector<double> topo(3 * kPairs);
  std::vector<double> m(9);
  constexpr double kDeg = 180.0 / bench::kPi;
  for (auto _ : state) {
    const double* pos = pool.next().data();
    for (std::size_t i = 0; i < kPairs; ++i) {
      double x0;
      double y0;
      double z0;
      earth.Forward(obs[3 * i] * kDeg, obs[3 * i + 1] * kDeg, obs[3 * i + 2], x0, y0, z0, m);
      const double dx = pos[3 * i] - x0;
      const double dy = pos[3 * i + 1] - y0;
      const double dz = pos[3 * i + 2] - z0;
      // Columns of m are east, north and up.
      const double e = m[0] * dx + m[3] * dy + m[6] * dz;
      const double n = m[1] * dx + m[4] * dy + m[7] * dz;
      const double u = m[2] * dx + m[5] * dy + m[8] * dz;
      const double r = std::sqrt(e * e + n * n + u * u);
      const double az = std::atan2(e, n);
      topo[3 * i] = az < 0.0 ? az + 2.0 * bench::kPi : az;
      topo[3 * i + 1] = std::asin(u / r);
      topo[3 * i + 2] = r;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kPairs));
}

}  // namespace

BENCHMARK(BM_ctogd_n)->ArgsProduct({{1000, 10000}, {0, 1}});
BENCHMARK(BM_ctogd_loop)->ArgsProduct({{1000, 10000}, {0, 1}});
BENCHMARK(BM_erfa_gc2gde)->Arg(1000)->Arg(10000);
BENCHMARK(BM_geographiclib_reverse)->ArgsProduct({{1000, 10000}, {0, 1}});
BENCHMARK(BM_ctotc)->Arg(0)->Arg(1);
BENCHMARK(BM_geographiclib_topocentric);
