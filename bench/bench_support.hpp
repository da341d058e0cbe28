// SPDX-License-Identifier: MIT
// Shared pieces of the benchmarks: the ellipsoid (shared with the tests),
// reproducible inputs, and a pool of input sets cycled through so that no
// benchmark runs over the same few values again and again (a branch
// predictor would learn them and flatter whatever branches most).
#pragma once

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "support/ellipsoid.hpp"

namespace bench {

using osmil1_test::geodetic_to_cartesian;
using osmil1_test::kA;
using osmil1_test::kE2;
using osmil1_test::kPi;

// GeographicLib's and ERFA's flattening for the same ellipsoid.
inline double flattening() { return 1.0 - std::sqrt(1.0 - kE2); }

// n positions, three doubles each, spread evenly over the ellipsoid's surface
// (latitude with the area's weight) at heights from h_low to h_high.
inline std::vector<double> positions(std::size_t n, double h_low, double h_high, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_real_distribution<double> height(h_low, h_high);
  std::vector<double> p(3 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const double lat = std::asin(unit(rng));
    const double lon = kPi * unit(rng);
    geodetic_to_cartesian(lat, lon, height(rng), &p[3 * i]);
  }
  return p;
}

// Input sets of the same size, used in turn, one per benchmark iteration.
template <class T>
class Pool {
 public:
  explicit Pool(std::vector<std::vector<T>> sets) : sets_(std::move(sets)) {}
  const std::vector<T> &next() {
    const std::vector<T> &s = sets_[at_];
    at_ = at_ + 1 == sets_.size() ? 0 : at_ + 1;
    return s;
  }

 private:
  std::vector<std::vector<T>> sets_;
  std::size_t at_ = 0;
};

// Sets of `per_set` items, enough of them to hold `total` items in all.
inline std::size_t sets_for(std::size_t per_set, std::size_t total) {
  return (total + per_set - 1) / per_set;
}

}  // namespace bench
