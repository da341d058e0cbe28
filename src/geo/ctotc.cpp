// SPDX-License-Identifier: MIT
// Azimuth, elevation and range of a target seen from an observer on or near
// the Earth, in the observer's east-north-up frame about the ellipsoid normal.
#include <osmil1.h>

#include <cmath>

#include "common/angles.hpp"
#include "common/constants.hpp"

using namespace osmil1;

extern "C" void ctotc(const double *pos, const double *obs, double *topo, double *partials,
                      double gha) {
  // Both inputs are read in full before anything is written.
  const double x = pos[0];
  const double y = pos[1];
  const double z = pos[2];
  const double lat = obs[0];
  const double lon = obs[1];
  const double h = obs[2];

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
  // in turn.
  const double xo = ((h + n) * cos_lat) * cos_th;
  const double yo = ((h + n) * cos_lat) * sin_th;
  const double zo = ((n * kEarthBOverA) * kEarthBOverA + h) * sin_lat;

  // Observer to target.
  const double dx = x - xo;
  const double dy = y - yo;
  const double dz = z - zo;

  // East, north and up unit vectors in the target's frame.
  const double east[3] = {-sin_th, cos_th, 0.0};
  const double north[3] = {(-sin_lat) * cos_th, (-sin_lat) * sin_th, cos_lat};
  const double up[3] = {cos_lat * cos_th, cos_lat * sin_th, sin_lat};

  // The offset in that frame; the east sum keeps its 0*dz term.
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
