// SPDX-License-Identifier: MIT
// The per-point body of ctogd, shared by ctogd and the batch osmi_ctogd_n so
// that both give the same bits. Internal to the geo family.
#pragma once

#include <cmath>

#include "common/angles.hpp"
#include "common/constants.hpp"

namespace osmil1::geo {

// Relative stop tolerance of the axis-intercept iteration.
inline constexpr double kCtogdTolerance = 1e-14;

// Most passes of the axis-intercept iteration. Every position farther than
// 100 km from the centre stops by itself within 39 passes (found by a search
// over radii from 100 km outward, all latitudes and longitudes, down to
// latitudes of 1e-300 rad). Closer in the iteration slows down, and about
// a*e^2 (42.7 km) from the centre, near the equatorial plane, it would run for
// billions of passes or more. The bound stops it there with the values of the
// last pass. 1000 is 25 times what is needed beyond 100 km, and it leaves
// every position farther than about 45 km from the centre as it would be
// without a bound.
inline constexpr int kCtogdMaxPasses = 1000;

// Geodetic latitude, longitude and height of (x, y, z) into geo[0..2], and the
// nine partials into partials unless it is null. Reads only its arguments by
// value, so geo and partials may be anything writable.
inline void ctogd_point(double x, double y, double z, double gha, double *geo, double *partials) {
  // Squared distance from the polar axis.
  const double rho2 = x * x + y * y;

  // The iteration moves c, the point (0, 0, c) where the ellipsoid normal
  // through the position meets the polar axis. It starts from -e^2 z.
  double c = kEarthMinusE2 * z;
  double s = 0.0;  // sine of the latitude
  double d = 0.0;  // distance from (0, 0, c) to the position
  double n = 0.0;  // radius of curvature in the prime vertical
  double f = 0.0;  // 1 - e^2 sin^2(latitude)
  for (int pass = 1;; ++pass) {
    const double w = z - c;
    d = std::sqrt(w * w + rho2);
    s = w / d;
    f = 1.0 - (s * kEarthE2) * s;
    n = kEarthA / std::sqrt(f);
    const double c_next = ((-n) * kEarthE2) * s;
    // Strict test: a not-a-number value ends the loop too. At the bound the
    // values of this pass stand.
    if (!(std::fabs(c_next - c) > std::fabs(c_next) * kCtogdTolerance) || pass == kCtogdMaxPasses) {
      break;
    }
    c = c_next;
  }

  const double h = d - n;
  geo[0] = std::asin(s);
  geo[1] = reduce_pm_pi(std::atan2(y, x) - gha);
  geo[2] = h;
  if (partials == nullptr) {
    return;
  }

  // Meridian radius of curvature plus the height, and the latitude's common
  // factor for x and y.
  const double rho = std::sqrt(rho2);
  const double mh = (n * kEarthOneMinusE2) / f + h;
  const double k = -(s / (rho * mh));
  partials[0] = x * k;
  partials[1] = k * y;
  partials[2] = rho / (mh * d);
  partials[3] = -y / rho2;
  partials[4] = x / rho2;
  partials[5] = 0.0;
  // The height row is the unit ellipsoid normal through the position:
  // (x/D, y/D, (z - c)/D). Its z element is the latitude's sine, s = w/D;
  // z/D would miss the normal's offset c along the axis and be wrong by
  // e^2 N sin(lat)/D (0.7 % at 45 degrees, 1 - z/(z + e^2 N) at a pole).
  partials[6] = x / d;
  partials[7] = y / d;
  partials[8] = s;
}

}  // namespace osmil1::geo
