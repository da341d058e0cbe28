// SPDX-License-Identifier: MIT
// Shared pieces of the geodesy tests: the ellipsoid and its closed form, bit
// comparison, the arcsecond, ctogd's measured latitude accuracy, and the
// random geodetic points of the round trips.
#pragma once

#include <algorithm>
#include <cmath>

#include "support/bits.hpp"
#include "support/ellipsoid.hpp"

namespace osmil1_test {

inline constexpr double kArcsec = kPi / 648000.0;  // one arcsecond (rad)

// ctogd's latitude accuracy at latitude `lat` (rad), as measured against
// GeographicLib: 1.2e-13 rad, plus asin's slope 1/cos(lat) times a few
// last-bit roundings of the sine near the poles, up to 1.8e-8 rad.
inline double CtogdLatitudeTolerance(double lat) {
  return std::min(1.8e-8, 1.2e-13 + 4.0 * 0x1p-53 / std::cos(lat));
}

// A geodetic point of the tests' random sampling, the i-th, drawn from rng
// through unit (uniform on [0, 1)) in this order: the latitude uniform over
// the sphere's area, every fourth moved to 10^-decades to 1 degree of its
// pole; the longitude over a turn; the height up to 1 km on every third
// point, up to 40,000 km otherwise.
struct Geodetic {
  double lat, lon, h;
};
template <class Rng, class Unit>
Geodetic random_geodetic(Rng &rng, Unit &unit, int i, double decades) {
  double lat = std::asin(2.0 * unit(rng) - 1.0);
  if (i % 4 == 1) {
    lat = std::copysign(kPi / 2.0 - std::pow(10.0, -decades * unit(rng)) * kPi / 180.0, lat);
  }
  const double lon = (2.0 * unit(rng) - 1.0) * kPi;
  const double h = i % 3 == 0 ? 1000.0 * unit(rng) : 4e7 * unit(rng);
  return {lat, lon, h};
}

}  // namespace osmil1_test
