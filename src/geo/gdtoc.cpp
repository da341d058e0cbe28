// SPDX-License-Identifier: MIT
// Geodetic latitude, longitude and height to an Earth-centred Cartesian
// position on the library's ellipsoid, the closed form that ctogd inverts,
// with its partial derivatives.
#include <osmil1.h>

#include <cmath>

#include "common/constants.hpp"

extern "C" void osmi_gdtoc(const double *geo, double *pos, double *partials, double gha) {
  const double lat = geo[0];
  const double lon = geo[1];
  const double h = geo[2];

  // The latitude's sine and cosine, and the radius of curvature in the prime
  // vertical, N = a / sqrt(f) with f = 1 - e^2 sin^2(lat) grouped as in ctogd.
  const double s = std::sin(lat);
  const double c = std::cos(lat);
  const double f = 1.0 - (s * osmil1::kEarthE2) * s;
  const double n = osmil1::kEarthA / std::sqrt(f);

  // The frame's x axis lies at gha east of Greenwich, so the point's angle in
  // the frame is its longitude plus gha.
  const double lam = lon + gha;
  const double sl = std::sin(lam);
  const double cl = std::cos(lam);

  // Distance from the polar axis, then the position. geo is read in full
  // above, so pos may overlap it.
  const double r = (n + h) * c;
  const double z = (n * osmil1::kEarthOneMinusE2 + h) * s;
  pos[0] = r * cl;
  pos[1] = r * sl;
  pos[2] = z;
  if (partials == nullptr) return;

  // Rows d(x, y, z)/d(lat, lon, h). The meridian radius of curvature plus the
  // height, Mh = N (1 - e^2) / f + h, drives the latitude column: moving the
  // latitude moves the point along the meridian at that radius.
  const double mh = (n * osmil1::kEarthOneMinusE2) / f + h;
  const double ms = mh * s;
  partials[0] = -(ms * cl);
  partials[1] = -(r * sl);
  partials[2] = c * cl;
  partials[3] = -(ms * sl);
  partials[4] = r * cl;
  partials[5] = c * sl;
  partials[6] = mh * c;
  partials[7] = 0.0;
  partials[8] = s;
}
