// SPDX-License-Identifier: MIT
// The per-point body of ctogd, shared by ctogd and the batch osmi_ctogd_n so
// that both give the same bits: the axis-intercept iteration, and everything
// after it. Internal to the geo family.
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

// The values of the last pass of the axis-intercept iteration.
struct CtogdPass {
  double s;  // sine of the latitude
  double d;  // distance from (0, 0, c) to the position
  double n;  // radius of curvature in the prime vertical
  double f;  // 1 - e^2 sin^2(latitude)
};

// The axis-intercept iteration for a position at height z above the
// equatorial plane and squared distance rho2 from the polar axis. The batch
// form runs the same passes in vector lanes (ctogd_batch.cpp); a change here
// must be made there too.
inline CtogdPass ctogd_iterate(double z, double rho2) {
  // The iteration moves c, the point (0, 0, c) where the ellipsoid normal
  // through the position meets the polar axis. It starts from -e^2 z.
  double c = kEarthMinusE2 * z;
  CtogdPass p{0.0, 0.0, 0.0, 0.0};
  for (int pass = 1;; ++pass) {
    const double w = z - c;
    p.d = std::sqrt(w * w + rho2);
    p.s = w / p.d;
    p.f = 1.0 - (p.s * kEarthE2) * p.s;
    p.n = kEarthA / std::sqrt(p.f);
    const double c_next = ((-p.n) * kEarthE2) * p.s;
    // Strict test: a not-a-number value ends the loop too. At the bound the
    // values of this pass stand.
    if (!(std::fabs(c_next - c) > std::fabs(c_next) * kCtogdTolerance) || pass == kCtogdMaxPasses) {
      break;
    }
    c = c_next;
  }
  return p;
}

// Everything after the iteration, in two parts that read only their
// arguments by value, so geo and partials may be anything writable.
//
// ctogd_geo: latitude, longitude and height of a position (x, y, .) whose last
// pass gave the latitude's sine s and the height h = D - N, into geo[0..2].
inline void ctogd_geo(double x, double y, double gha, double s, double h, double *geo) {
  geo[0] = std::asin(s);
  geo[1] = reduce_pm_pi(std::atan2(y, x) - gha);
  geo[2] = h;
}

// ctogd_partials: the nine partials of a position (x, y, .) with squared
// distance rho2 from the axis, last pass p and height h into partials[0..8].
inline void ctogd_partials(double x, double y, double rho2, const CtogdPass &p, double h,
                           double *partials) {
  const double s = p.s;
  const double d = p.d;
  const double n = p.n;
  const double f = p.f;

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

// Squared distance from the polar axis of a position with these x and y.
inline double ctogd_rho2(double x, double y) { return x * x + y * y; }

// Geodetic latitude, longitude and height of (x, y, z) into geo[0..2], and the
// nine partials into partials unless it is null. Reads only its arguments by
// value, so geo and partials may be anything writable.
inline void ctogd_point(double x, double y, double z, double gha, double *geo, double *partials) {
  const double rho2 = ctogd_rho2(x, y);
  const CtogdPass p = ctogd_iterate(z, rho2);
  const double h = p.d - p.n;
  ctogd_geo(x, y, gha, p.s, h, geo);
  if (partials != nullptr) ctogd_partials(x, y, rho2, p, h, partials);
}

}  // namespace osmil1::geo
