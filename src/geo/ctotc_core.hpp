// SPDX-License-Identifier: MIT
// ctotc's operations, split for osmi_ctotc_n into the observer's place and
// local frame and one target seen from it. Every expression is ctotc's own
// (ctotc.cpp), in the same order and grouping, so each pair gives ctotc's
// bits; ctotc.cpp keeps its own compiled body (built from this one, some NaN
// results of ctotc took the other sign: which NaN an operation passes on
// follows the compiler's operand order), and the batch tests compare
// the two bit by bit. A change to one is a change to the other. Internal to
// the geo family.
#pragma once

#include <cmath>

#include "common/angles.hpp"
#include "common/constants.hpp"

namespace osmil1::geo {

// The sines and cosines of the observer's latitude and of theta, the angle
// of its meridian from the x axis.
struct CtotcAngles {
  double sin_lat, cos_lat;
  double sin_th, cos_th;
};

// What ctotc computes from the observer and gha alone: the observer in the
// target's frame, and its east, north and up unit vectors there.
struct CtotcObserver {
  double xo, yo, zo;
  double east[3];
  double north[3];
  double up[3];
};

// The offset from observer to target in the observer's local frame, with
// the squared horizontal distance q, the squared range p, the range r and
// the elevation's sine.
struct CtotcOffset {
  double de, dn, du;
  double q, p, r;
  double sin_el;
};

// The sincos calls of an observer at latitude lat and longitude lon
// (radians), in a frame whose x axis lies at gha from Greenwich, into an.
// (Results go straight to where they are kept: a structure returned by
// value would go through the stack in pieces.)
inline void ctotc_angles(double lat, double lon, double gha, CtotcAngles &an) {
  ::sincos(lat, &an.sin_lat, &an.cos_lat);
  const double theta = reduce_0_p(gha + lon, kTwoPi);
  ::sincos(theta, &an.sin_th, &an.cos_th);
}

// The radius of curvature in the prime vertical at a latitude of this sine.
inline double ctotc_radius(double sin_lat) {
  return kEarthA / std::sqrt(1.0 - (kEarthE2 * sin_lat) * sin_lat);
}

// The observer with these angles and radius of curvature n at height h (m).
inline CtotcObserver ctotc_frame(const CtotcAngles &an, double n, double h) {
  const double sin_lat = an.sin_lat;
  const double cos_lat = an.cos_lat;
  const double sin_th = an.sin_th;
  const double cos_th = an.cos_th;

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

// The observer at latitude lat, longitude lon (radians) and height h (m).
inline CtotcObserver ctotc_observer(double lat, double lon, double h, double gha) {
  CtotcAngles an;
  ctotc_angles(lat, lon, gha, an);
  return ctotc_frame(an, ctotc_radius(an.sin_lat), h);
}

// The target (x, y, z) seen from o into d, up to the squared range: the
// range and the elevation's sine are left to ctotc_range.
inline void ctotc_offset_squared(const CtotcObserver &o, double x, double y, double z,
                                 CtotcOffset &d) {
  // Observer to target.
  const double dx = x - o.xo;
  const double dy = y - o.yo;
  const double dz = z - o.zo;

  // The offset in the local frame; the east sum keeps its 0*dz term.
  d.de = (o.east[0] * dx + o.east[1] * dy) + o.east[2] * dz;
  d.dn = (o.north[0] * dx + o.north[1] * dy) + o.north[2] * dz;
  d.du = (o.up[0] * dx + o.up[1] * dy) + o.up[2] * dz;

  // Squared horizontal distance, squared range, range.
  d.q = d.de * d.de + d.dn * d.dn;
  d.p = d.du * d.du + d.q;
}

// The range and the elevation's sine of d.
inline void ctotc_range(CtotcOffset &d) {
  d.r = std::sqrt(d.p);
  d.sin_el = d.du / d.r;
}

// The target (x, y, z) seen from o.
inline void ctotc_offset(const CtotcObserver &o, double x, double y, double z, CtotcOffset &d) {
  ctotc_offset_squared(o, x, y, z, d);
  ctotc_range(d);
}

// Azimuth, elevation and range of an offset into topo[0..2].
inline void ctotc_topo(const CtotcOffset &d, double *topo) {
  topo[0] = reduce_0_p(std::atan2(d.de, d.dn), kTwoPi);
  topo[1] = std::asin(d.sin_el);
  topo[2] = d.r;
}

// The partials of an offset from o into partials[0..8]: the derivatives of
// azimuth, elevation and range with respect to (dE, dN, dU), carried to
// (x, y, z) through the three unit vectors.
inline void ctotc_partials(const CtotcObserver &o, const CtotcOffset &d, double *partials) {
  const double de = d.de, dn = d.dn, du = d.du, q = d.q, p = d.p, r = d.r;
  const double sqrt_q = std::sqrt(q);
  const double coef[3][3] = {
      {dn / q, (-de) / q, 0.0},
      {((-du) * de) / (p * sqrt_q), ((-du) * dn) / (p * sqrt_q), sqrt_q / p},
      {de / r, dn / r, d.sin_el},
  };
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      partials[3 * i + j] =
          (coef[i][0] * o.east[j] + coef[i][1] * o.north[j]) + coef[i][2] * o.up[j];
    }
  }
}

}  // namespace osmil1::geo
