// SPDX-License-Identifier: MIT
// locate's operations, split for osmi_locate_n into what depends only on the
// spacecraft's state (the orbital frame, the attitude terms, the position's
// parts of the quadratic) and the line of sight of one pair of view angles.
// Every expression is locate's own (locate.cpp), in the same order and
// grouping, so each pair gives locate's bits. The nadir series is one
// function, locate_nadir, that locate calls too; past the nadir locate.cpp
// keeps its own compiled body (built from this one, some NaN results of
// locate took the other sign: which NaN an operation passes on follows the
// compiler's operand order), and the batch tests compare the two bit by
// bit. A change to one is a change to the other. Internal to the geo family.
#pragma once

#include <osmil1.h>

#include <cmath>

#include "common/constants.hpp"

namespace osmil1::geo {

// |z| and the distance from the polar axis must both exceed this (metres) for
// the geodetic nadir series; otherwise the geocentric nadir is used.
inline constexpr double kLocateAxisThreshold = 1e-10;

// The nadir at the position (x, y, z), a unit vector: the geocentric one,
// (-x, -y, -z), unless the position is clear of both the equatorial plane and
// the polar axis. There the series gives the z component of (-x, -y, zeta)
// along the ellipsoid normal: psi is the geocentric latitude and delta + psi
// the geodetic one. locate and osmi_locate_n both take it from here.
inline void locate_nadir(double x, double y, double z, double &nx, double &ny, double &nz) {
  const double rho2 = x * x + y * y;
  double zeta = -z;
  if (std::fabs(z) > kLocateAxisThreshold) {
    const double rho = std::sqrt(rho2);
    if (rho > kLocateAxisThreshold) {
      const double r = std::sqrt((x * x + y * y) + z * z);
      const double psi = std::atan2(z, rho);
      const double q = kEarthA / r;
      const double sin_psi = std::sin(psi);
      const double delta = (((std::sin(psi + psi) * q) * 0.5) * kEarthE2) *
                           ((((0.5 - (q + q)) * sin_psi) * sin_psi + q) * kEarthE2 + 1.0);
      zeta = (-rho) * std::tan(delta + psi);
    }
  }
  const double len = std::sqrt(zeta * zeta + rho2);
  nx = (-x) / len;
  ny = (-y) / len;
  nz = zeta / len;
}

// What locate computes from the spacecraft's position and velocity: the
// position and the orbital frame.
struct LocateAxes {
  double x, y, z;     // position (m)
  double nx, ny, nz;  // nadir, the orbital z axis
  double mx, my, mz;  // cross-track, the orbital y axis
  double fx, fy, fz;  // along-track, the orbital x axis
  double za2;         // z a^2, of Q1
  double q0;          // Q0
};

// What locate computes from the attitude: the sines and cosines of its three
// angles, and the four bracketed terms of o1 and o3 that multiply l1 and l2.
struct LocateAttitude {
  double s0, c0, s1, c1, s2, c2;
  double o1_l1, o1_l2;  // the factors of l1 and l2 in o1
  double o3_l1, o3_l2;  // the factors of l1 and l2 in o3
};

// The orbital frame of posvel.
inline LocateAxes locate_axes(const double *posvel) {
  LocateAxes ax;
  const double x = posvel[0];
  const double y = posvel[1];
  const double z = posvel[2];
  const double vx = posvel[3];
  const double vy = posvel[4];
  const double vz = posvel[5];
  ax.x = x;
  ax.y = y;
  ax.z = z;

  // Nadir.
  locate_nadir(x, y, z, ax.nx, ax.ny, ax.nz);

  // Cross-track axis m along n x v, and along-track axis f = m x n.
  const double cx = vz * ax.ny - vy * ax.nz;
  const double cy = vx * ax.nz - vz * ax.nx;
  const double cz = vy * ax.nx - vx * ax.ny;
  const double g = std::sqrt(cz * cz + (cx * cx + cy * cy));
  ax.mx = cx / g;
  ax.my = cy / g;
  ax.mz = cz / g;
  ax.fx = ax.nz * ax.my - ax.ny * ax.mz;
  ax.fy = ax.nx * ax.mz - ax.nz * ax.mx;
  ax.fz = ax.ny * ax.mx - ax.my * ax.nx;

  // The position's parts of the quadratic of locate_sight.
  ax.za2 = z * kEarthA2;
  ax.q0 = (x * x + y * y) * kEarthB2 + (z * z - kEarthB2) * kEarthA2;
  return ax;
}

// The attitude terms of att: yaw first, then roll, then pitch.
inline LocateAttitude locate_attitude(const double *att) {
  LocateAttitude at;
  ::sincos(att[0], &at.s0, &at.c0);
  ::sincos(att[1], &at.s1, &at.c1);
  ::sincos(att[2], &at.s2, &at.c2);
  const double s0 = at.s0, c0 = at.c0, s1 = at.s1, s2 = at.s2, c2 = at.c2;
  at.o1_l1 = c2 * c0 + s0 * s1 * s2;
  at.o1_l2 = s0 * s1 * c2 - c0 * s2;
  at.o3_l1 = s1 * c0 * s2 - c2 * s0;
  at.o3_l2 = s1 * c0 * c2 + s2 * s0;
  return at;
}

// A line of sight in the position's frame and its quadratic against the
// ellipsoid, Q2 t^2 + 2 Q1 t + Q0 = 0, with the discriminant.
struct LocateSight {
  double dx, dy, dz;
  double q1, q2, disc;
};

// The line of sight whose view angles have these sines and cosines, from the
// position of ax with the attitude at, into ls.
inline void locate_sight(const LocateAxes &ax, const LocateAttitude &at, double sin_a, double cos_a,
                         double sin_b, double cos_b, LocateSight &ls) {
  // Line of sight in the instrument frame: the +z axis tilted by view[0]
  // toward +x and by view[1] toward -y.
  const double l1 = sin_a * cos_b;
  const double l2 = -sin_b;
  const double l3 = cos_b * cos_a;

  // Into the orbital frame.
  const double s0 = at.s0, c0 = at.c0, s1 = at.s1, c1 = at.c1, s2 = at.s2, c2 = at.c2;
  const double o1 = (at.o1_l1 * l1 + at.o1_l2 * l2) + c1 * l3 * s0;
  const double o2 = (s2 * l1 * c1 + c1 * l2 * c2) - s1 * l3;
  const double o3 = (l1 * at.o3_l1 + l2 * at.o3_l2) + c1 * (c0 * l3);

  // Into the position's frame: a unit vector.
  ls.dx = (o1 * ax.fx + o2 * ax.mx) + o3 * ax.nx;
  ls.dy = (o1 * ax.fy + o2 * ax.my) + o3 * ax.ny;
  ls.dz = (o1 * ax.fz + o2 * ax.mz) + o3 * ax.nz;

  // The line P + t d against (X^2 + Y^2)/a^2 + Z^2/b^2 = 1, scaled by a^2 b^2.
  const double dx = ls.dx, dy = ls.dy, dz = ls.dz;
  ls.q2 = (dx * dx + dy * dy) * kEarthB2 + (dz * kEarthA2) * dz;
  ls.q1 = (ax.x * dx + ax.y * dy) * kEarthB2 + ax.za2 * dz;
  ls.disc = ls.q1 * ls.q1 - ax.q0 * ls.q2;
}

// Where the line of sight ls from the position of ax meets the ellipsoid:
// writes point only when it returns OSMI_LOCATE_OK.
inline int locate_meet(const LocateAxes &ax, const LocateSight &ls, double *point) {
  if (ls.disc < 0.0) {
    return OSMI_LOCATE_MISS;
  }

  // The smaller root is the nearer meeting point (Q2 > 0). A tangent line
  // meets; t = 0 is the position itself.
  const double t = -(ls.q1 + std::sqrt(ls.disc)) / ls.q2;
  if (t < 0.0) {
    return OSMI_LOCATE_BEHIND;
  }
  point[0] = ls.dx * t + ax.x;
  point[1] = ls.dy * t + ax.y;
  point[2] = ls.dz * t + ax.z;
  return OSMI_LOCATE_OK;
}

}  // namespace osmil1::geo
