// SPDX-License-Identifier: MIT
// Where an instrument's line of sight from a spacecraft meets the Earth
// ellipsoid.
#include <osmil1.h>

#include <cmath>

#include "common/constants.hpp"
#include "geo/locate_core.hpp"

using namespace osmil1;

extern "C" int locate(const double *posvel, const double *att, const double *view, double *point) {
  const double x = posvel[0];
  const double y = posvel[1];
  const double z = posvel[2];
  const double vx = posvel[3];
  const double vy = posvel[4];
  const double vz = posvel[5];

  // Nadir: geodetic from the series, or geocentric near the axis and the
  // equatorial plane (locate_core.hpp).
  double nx;
  double ny;
  double nz;
  osmil1::geo::locate_nadir(x, y, z, nx, ny, nz);

  // Cross-track axis m along n x v, and along-track axis f = m x n.
  const double cx = vz * ny - vy * nz;
  const double cy = vx * nz - vz * nx;
  const double cz = vy * nx - vx * ny;
  const double g = std::sqrt(cz * cz + (cx * cx + cy * cy));
  const double mx = cx / g;
  const double my = cy / g;
  const double mz = cz / g;
  const double fx = nz * my - ny * mz;
  const double fy = nx * mz - nz * mx;
  const double fz = ny * mx - my * nx;

  // Line of sight in the instrument frame: the +z axis tilted by view[0]
  // toward +x and by view[1] toward -y.
  double sin_a;
  double cos_a;
  double sin_b;
  double cos_b;
  ::sincos(view[0], &sin_a, &cos_a);
  ::sincos(view[1], &sin_b, &cos_b);
  const double l1 = sin_a * cos_b;
  const double l2 = -sin_b;
  const double l3 = cos_b * cos_a;

  // Into the orbital frame: yaw first, then roll, then pitch.
  double s0;
  double c0;
  double s1;
  double c1;
  double s2;
  double c2;
  ::sincos(att[0], &s0, &c0);
  ::sincos(att[1], &s1, &c1);
  ::sincos(att[2], &s2, &c2);
  const double o1 = ((c2 * c0 + s0 * s1 * s2) * l1 + (s0 * s1 * c2 - c0 * s2) * l2) + c1 * l3 * s0;
  const double o2 = (s2 * l1 * c1 + c1 * l2 * c2) - s1 * l3;
  const double o3 =
      (l1 * (s1 * c0 * s2 - c2 * s0) + l2 * (s1 * c0 * c2 + s2 * s0)) + c1 * (c0 * l3);

  // Into the position's frame: a unit vector.
  const double dx = (o1 * fx + o2 * mx) + o3 * nx;
  const double dy = (o1 * fy + o2 * my) + o3 * ny;
  const double dz = (o1 * fz + o2 * mz) + o3 * nz;

  // The line P + t d against (X^2 + Y^2)/a^2 + Z^2/b^2 = 1, scaled by a^2 b^2:
  // Q2 t^2 + 2 Q1 t + Q0 = 0.
  const double q2 = (dx * dx + dy * dy) * kEarthB2 + (dz * kEarthA2) * dz;
  const double q1 = (x * dx + y * dy) * kEarthB2 + (z * kEarthA2) * dz;
  const double q0 = (x * x + y * y) * kEarthB2 + (z * z - kEarthB2) * kEarthA2;
  const double disc = q1 * q1 - q0 * q2;
  if (disc < 0.0) {
    return OSMI_LOCATE_MISS;
  }

  // The smaller root is the nearer meeting point (Q2 > 0). A tangent line
  // meets; t = 0 is the position itself.
  const double t = -(q1 + std::sqrt(disc)) / q2;
  if (t < 0.0) {
    return OSMI_LOCATE_BEHIND;
  }
  point[0] = dx * t + x;
  point[1] = dy * t + y;
  point[2] = dz * t + z;
  return OSMI_LOCATE_OK;
}
