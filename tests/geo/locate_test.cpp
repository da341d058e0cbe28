// SPDX-License-Identifier: MIT
// locate: the nadir point against the sub-satellite point, the equatorial
// cases with their statuses, the nadir switch at |z| = 1e-10 m, positions
// inside the ellipsoid, and undefined frames.
#include <osmil1.h>

#include <cmath>
#include <iterator>
#include <limits>

#include "geo/geo_support.hpp"

namespace {

using osmil1_test::kA;
using osmil1_test::kArcsec;
using osmil1_test::kE2;
using osmil1_test::kPi;

constexpr double kSentinel = -123.25;

// Along the nadir (all angles 0) the meeting point is the sub-satellite
// point: its geodetic latitude (through ctogd) is the position's within
// 0.002 arcsec and its height is 0 within a micrometre, for heights up to
// 1500 km at every latitude, the velocity along the meridian or along the
// parallel. Positions come from the textbook geodetic closed form.
TEST(Locate, NadirPointIsTheSubSatellitePoint) {
  const double tol_lat_rad = 0.002 * kArcsec;
  const double tol_m = 1e-6;
  const double att[3] = {0.0, 0.0, 0.0};
  const double view[2] = {0.0, 0.0};
  for (const double h : {1.0, 100.0, 20e3, 300e3, 705e3, 1000e3, 1500e3}) {
    for (int tenth = -900; tenth <= 900; tenth += 3) {
      for (const double lon_deg : {-180.0, -97.0, 0.0, 33.0, 151.0}) {
        for (const bool along_meridian : {true, false}) {
          const double lat = tenth * kPi / 1800.0;
          const double lon = lon_deg * kPi / 180.0;
          double posvel[6];
          osmil1_test::geodetic_to_cartesian(lat, lon, h, posvel);
          const double sl = std::sin(lat), cl = std::cos(lat), so = std::sin(lon),
                       co = std::cos(lon);
          const double v = 7.5e3;
          if (along_meridian) {  // due north
            posvel[3] = -sl * co * v;
            posvel[4] = -sl * so * v;
            posvel[5] = cl * v;
          } else {  // due east
            posvel[3] = -so * v;
            posvel[4] = co * v;
            posvel[5] = 0.0;
          }
          SCOPED_TRACE(::testing::Message() << "lat " << tenth / 10.0 << " lon " << lon_deg << " h "
                                            << h << (along_meridian ? " north" : " east"));
          double point[3];
          ASSERT_EQ(locate(posvel, att, view, point), OSMI_LOCATE_OK);
          double geo[3];
          ctogd(point, geo, nullptr, 0.0);
          ASSERT_NEAR(geo[0], lat, tol_lat_rad);
          ASSERT_NEAR(geo[2], 0.0, tol_m);
        }
      }
    }
  }
}

// 700 km above the equator on +x, flying toward +y: the orbital x axis is
// +y, y is -z (south) and z is -x. Statuses and points of the documented
// cases; the point keeps its contents unless 0 is returned.
TEST(Locate, EquatorialCases) {
  const double posvel[6] = {kA + 700e3, 0.0, 0.0, 0.0, 7.5e3, 0.0};
  struct Case {
    const char *name;
    double att[3];
    double view[2];
    int status;
  };
  const Case cases[] = {
      {"nadir", {0.0, 0.0, 0.0}, {0.0, 0.0}, OSMI_LOCATE_OK},
      {"yaw only", {0.0, 0.0, 0.3}, {0.0, 0.0}, OSMI_LOCATE_OK},
      {"view ahead", {0.0, 0.0, 0.0}, {0.1, 0.0}, OSMI_LOCATE_OK},
      {"pitch ahead", {0.1, 0.0, 0.0}, {0.0, 0.0}, OSMI_LOCATE_OK},
      {"view left", {0.0, 0.0, 0.0}, {0.0, 0.1}, OSMI_LOCATE_OK},
      {"roll left", {0.0, 0.1, 0.0}, {0.0, 0.0}, OSMI_LOCATE_OK},
      {"beyond the limb", {0.0, 0.0, 0.0}, {0.0, 1.2}, OSMI_LOCATE_MISS},
      {"horizontal", {0.0, 0.0, 0.0}, {0.0, kPi / 2.0}, OSMI_LOCATE_MISS},
      {"away from the Earth", {0.0, 0.0, 0.0}, {0.0, kPi}, OSMI_LOCATE_BEHIND},
  };
  double points[std::size(cases)][3];
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.name);
    double *p = points[i];
    p[0] = p[1] = p[2] = kSentinel;
    EXPECT_EQ(locate(posvel, c.att, c.view, p), c.status);
    if (c.status != OSMI_LOCATE_OK) {
      for (int k = 0; k < 3; ++k) EXPECT_BITS(p[k], kSentinel);
    }
  }

  // The nadir point is (a, 0, 0); the yaw turns the line of sight about
  // itself.
  for (int k = 0; k < 3; ++k) {
    EXPECT_BITS(points[0][k], (k == 0 ? kA : 0.0));
    EXPECT_BITS(points[1][k], points[0][k]);
  }
  // A view angle and the matching attitude angle give the same point. Ahead
  // it lies on the equator at y > 0, where the ray from (R, 0) at 0.1 rad
  // from the nadir meets the circle of radius a. To the left of the flight,
  // here north, it lies on the meridian y = 0 at z > 0, where the ray in the
  // x-z plane meets the ellipse x^2/a^2 + z^2/b^2 = 1.
  for (int k = 0; k < 3; ++k) {
    EXPECT_BITS(points[2][k], points[3][k]);
    EXPECT_BITS(points[4][k], points[5][k]);
  }
  const double tol_m = 1e-6;
  const double r = kA + 700e3;
  const double c = std::cos(0.1);
  const double s = std::sin(0.1);
  const double t_ahead = r * c - std::sqrt(kA * kA - r * r * s * s);
  EXPECT_NEAR(points[2][0], r - t_ahead * c, tol_m);
  EXPECT_NEAR(points[2][1], t_ahead * s, tol_m);
  EXPECT_EQ(points[2][2], 0.0);

  const double b2 = kA * kA * (1.0 - kE2);
  const double qa = c * c / (kA * kA) + s * s / b2;
  const double qb = -r * c / (kA * kA);
  const double qc = r * r / (kA * kA) - 1.0;
  const double t_left = (-qb - std::sqrt(qb * qb - qa * qc)) / qa;
  EXPECT_NEAR(points[4][0], r - t_left * c, tol_m);
  EXPECT_EQ(points[4][1], 0.0);
  EXPECT_NEAR(points[4][2], t_left * s, tol_m);
}

// With |z| exactly 1e-10 m the nadir is the geocentric one; just above, the
// series gives the geodetic one. 700 km over the equator the two feet differ
// by 6.7e-4 of their z, far beyond rounding: z (a/(a + h)) for the
// geocentric foot, z (a (1 - e^2)/(a (1 - e^2) + h)) for the geodetic foot
// of a position at tiny geodetic latitude.
TEST(Locate, NadirSwitchAtOneTenthOfANanometre) {
  const double h = 700e3;
  const double geocentric = kA / (kA + h);
  const double geodetic = kA * (1.0 - kE2) / (kA * (1.0 - kE2) + h);
  ASSERT_GT(std::fabs(geodetic / geocentric - 1.0), 6e-4);
  const double att[3] = {0.0, 0.0, 0.0};
  const double view[2] = {0.0, 0.0};
  const double above = std::nextafter(1e-10, 1.0);
  struct Case {
    double z;
    double foot_factor;
    double tol_rel;  // 1e-5: the series' own accuracy; 1e-12: rounding
  };
  const Case cases[] = {
      {1e-10, geocentric, 1e-12},
      {-1e-10, geocentric, 1e-12},
      {above, geodetic, 1e-5},
      {-above, geodetic, 1e-5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.z);
    const double posvel[6] = {kA + h, 0.0, c.z, 0.0, 7.5e3, 0.0};
    double point[3];
    ASSERT_EQ(locate(posvel, att, view, point), OSMI_LOCATE_OK);
    EXPECT_NEAR(point[2] / c.z, c.foot_factor, c.tol_rel);
  }
}

// A position inside the ellipsoid sees the nearer meeting point behind it,
// whatever the angles; the point keeps its contents.
TEST(Locate, InsideTheEllipsoidIsBehind) {
  const double positions[][6] = {
      {kA - 1000.0, 0.0, 0.0, 0.0, 1.0, 0.0},
      {1e6, -2e6, 3e6, 1.0, 1.0, 0.0},
      {0.0, 1e3, 6.35e6, 1.0, 0.0, 0.0},
      {-3e6, 1e5, -4e6, 0.0, 0.0, 1.0},
  };
  const double angles[][5] = {
      {0.0, 0.0, 0.0, 0.0, 0.0},
      {0.3, -0.2, 1.0, 0.5, -0.7},
      {0.0, 0.0, 0.0, 0.0, kPi},
      {-1.0, 2.0, -3.0, 1.5, 0.2},
  };
  for (const auto &pv : positions) {
    for (const auto &ang : angles) {
      double point[3] = {kSentinel, kSentinel, kSentinel};
      EXPECT_EQ(locate(pv, ang, ang + 3, point), OSMI_LOCATE_BEHIND);
      for (const double v : point) EXPECT_BITS(v, kSentinel);
    }
  }
}

// An undefined frame (position at the centre, zero velocity, velocity along
// the nadir) makes every value NaN; both status tests are then false, so 0
// is returned with NaN in point.
TEST(Locate, UndefinedFrameGivesNanPoint) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double positions[][6] = {
      {0.0, 0.0, 0.0, 0.0, 7.5e3, 0.0},
      {kA + 700e3, 0.0, 0.0, 0.0, 0.0, 0.0},
      {kA + 700e3, 0.0, 0.0, -7.5e3, 0.0, 0.0},
      {kA + 700e3, nan, 0.0, 0.0, 7.5e3, 0.0},
  };
  const double att[3] = {0.1, 0.2, 0.3};
  const double view[2] = {0.05, -0.05};
  for (const auto &pv : positions) {
    double point[3] = {kSentinel, kSentinel, kSentinel};
    EXPECT_EQ(locate(pv, att, view, point), OSMI_LOCATE_OK);
    for (const double v : point) EXPECT_TRUE(std::isnan(v));
  }
}

}  // namespace
