// SPDX-License-Identifier: MIT
// ctotc's operations, split for osmi_ctotc_n into the observer's place and
// local frame and one target seen from it. Every expression is ctotc's own
// (ctotc.cpp), in the same order and grouping, so each pair gives ctotc's
// bits; ctotc.cpp keeps its own compiled body, and the batch tests compare
// the two bit by bit. A change to one is a change to the other. Internal to
// the geo family.
#pragma once

#include <cmath>

#include "common/angles.hpp"
#include "common/constants.hpp"

namespace osmil1::geo {

// What ctotc computes from the observer and gha alone: the observer in the
// target's frame, and its east, north and up unit vectors there.
struct CtotcObserver {
  double xo, yo, zo;
  double east[3];
  double north[3];
  double up[3];
};

// The observer at latitude lat, longitude lon (radians) and height h (m),
// in a frame whose x axis lies at gha from Greenwich.
inline CtotcObserver ctotc_observer(double lat, double lon, double h, double gha) {
  // The observer's latitude, and the angle of its meridian from the x axis.
  double sin_lat;
  double cos_lat;
  ::sincos(lat, &sin_lat, &cos_lat);
  const double theta = reduce_0_p(gha + lon, kTwoPi);
  double sin_th;
  double cos_th;
  ::sincos(theta, &sin_th, &cos_th);

  // Radius of curvature in the prime vertical.
  const double n = kEarthA / std::sqrt(1.0 - (kEarthE2 * sin_lat) * sin_lat);

  // The observer in the target's frame; the polar factor is b/a applied twice
  // in turn. Then the east, north and up unit vectors there.
  return CtotcObserver{
      ((h + n) * cos_lat) * cos_th,
      ((h + n) * cos_lat) * sin_th,
      ((n * kEarthBOverA) * kEarthBOverA + h) * sin_lat,
      {-sin_th, cos_th, 0.0},
      {(-sin_lat) * cos_th, (-sin_lat) * sin_th, cos_lat},
      {cos_lat * cos_th, cos_lat * sin_th, sin_lat},
  };
}

// Azimuth, elevation and range of the target (x, y, z) seen from o into
// topo[0..2], and their partials into partials[0..8] unless it is null.
inline void ctotc_target(const CtotcObserver &o, double x, double y, double z, double *topo,
                         double *partials) {
  // Observer to target.
  const double dx = x - o.xo;
  const double dy = y - o.yo;
  const double dz = z - o.zo;

  // The offset in the local frame; the east sum keeps its 0*dz term.
  const double *east = o.east;
  const double *north = o.north;
  const double *up = o.up;
  const double de = (east[0] * dx + east[1] * dy) + east[2] * dz;
  const double dn = (north[0] * dx + north[1] * dy) + north[2] * dz;
  const double du = (up[0] * dx + up[1] * dy) + up[2] * dz;

  // Squared horizontal distance, squared range, range.
  const double q = de * de + dn * dn;
  const double p = du * du + q;
  const double r = std::sqrt(p);

  const double sin_el = du / r;
  topo[0] = reduce_0_p(std::atan2(de, dn), kTwoPi);
  topo[1] = std::asin(sin_el);
  topo[2] = r;
  if (partials == nullptr) {
    return;
  }

  // Derivatives of azimuth, elevation and range with respect to (dE, dN, dU),
  // then carried to (x, y, z) through the three unit vectors.
  const double sqrt_q = std::sqrt(q);
  const double coef[3][3] = {
      {dn / q, (-de) / q, 0.0},
      {((-du) * de) / (p * sqrt_q), ((-du) * dn) / (p * sqrt_q), sqrt_q / p},
      {de / r, dn / r, sin_el},
  };
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      partials[3 * i + j] = (coef[i][0] * east[j] + coef[i][1] * north[j]) + coef[i][2] * up[j];
    }
  }
}

}  // namespace osmil1::geo
