// SPDX-License-Identifier: MIT
// The Earth ellipsoid as the public header documents it, and the textbook
// geodetic-to-Cartesian closed form that tests and benchmarks use to build
// positions independently of the library.
#pragma once

#include <cmath>

namespace osmil1_test {

inline constexpr double kA = 6378136.3;             // equatorial radius (m)
inline constexpr double kE2 = 0.00669438499958795;  // first eccentricity squared
inline constexpr double kPi = 3.141592653589793;

// Earth-centred Cartesian position of geodetic latitude, longitude (rad) and
// height (m): ((N + h) cos(lat) cos(lon), (N + h) cos(lat) sin(lon),
// (N (1 - e^2) + h) sin(lat)) with N = a / sqrt(1 - e^2 sin^2(lat)).
inline void geodetic_to_cartesian(double lat, double lon, double h, double *xyz) {
  const double sl = std::sin(lat);
  const double n = kA / std::sqrt(1.0 - kE2 * sl * sl);
  xyz[0] = (n + h) * std::cos(lat) * std::cos(lon);
  xyz[1] = (n + h) * std::cos(lat) * std::sin(lon);
  xyz[2] = (n * (1.0 - kE2) + h) * sl;
}

}  // namespace osmil1_test
