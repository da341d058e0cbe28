// SPDX-License-Identifier: MIT
// osmi_gdtoc: spot values, the closed form against GeographicLib's
// Geocentric::Forward, round trips through ctogd, the partials against
// central differences, and writing over its own input.
#include <osmil1.h>

#include <GeographicLib/Geocentric.hpp>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "geo/geo_support.hpp"

namespace {

using osmil1_test::kA;
using osmil1_test::kE2;
using osmil1_test::kPi;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double Norm(const double *p) { return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]); }

// Points whose coordinates the closed form gives exactly, and the flow of
// NaN. On the equator at longitude 0 every factor is exact: (a + h, 0, 0).
// z depends on the latitude and height only.
TEST(Gdtoc, SpotValuesAndNaN) {
  struct Case {
    const char *name;
    std::array<double, 3> geo;
    double gha;
    std::array<bool, 3> nan;
  };
  const Case cases[] = {
      {"NaN latitude", {kNaN, 0.3, 10.0}, 0.0, {true, true, true}},
      {"NaN longitude", {0.3, kNaN, 10.0}, 0.0, {true, true, false}},
      {"NaN gha", {0.3, 0.2, 10.0}, kNaN, {true, true, false}},
      {"NaN height", {0.3, 0.2, kNaN}, 0.0, {true, true, true}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    double pos[3];
    double partials[9];
    osmi_gdtoc(c.geo.data(), pos, partials, c.gha);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::isnan(pos[i]), c.nan[i]) << i;
  }
  for (const double h : {0.0, 1000.0, -6e6}) {
    const double geo[3] = {0.0, 0.0, h};
    double pos[3];
    osmi_gdtoc(geo, pos, nullptr, 0.0);
    EXPECT_BITS(pos[0], kA + h);
    EXPECT_BITS(pos[1], 0.0);
    EXPECT_BITS(pos[2], 0.0);
  }

  // The poles: on the axis, at the polar radius b = a sqrt(1 - e^2) within
  // a few units in the last place.
  const double b = kA * std::sqrt(1.0 - kE2);
  for (const double lat : {kPi / 2.0, -kPi / 2.0}) {
    const double geo[3] = {lat, 1.0, 0.0};
    double pos[3];
    osmi_gdtoc(geo, pos, nullptr, 0.0);
    EXPECT_NEAR(pos[2], std::copysign(b, lat), 4e-9);
    EXPECT_LT(std::hypot(pos[0], pos[1]), 1e-9);
  }
}

// The closed form against GeographicLib's on the same ellipsoid (a and
// f = 1 - sqrt(1 - e^2)), over all latitudes and longitudes and heights from
// -10 km to 40,000 km. The peer takes degrees and reduces them exactly; the
// radians-to-degrees step and the two evaluations of the same formula differ
// by a few units in the last place of the distance from the centre (2^-52
// relative): measured up to 3 of them, allowed 4.
TEST(Gdtoc, AgreesWithGeographicLibForward) {
  const GeographicLib::Geocentric peer(kA, 1.0 - std::sqrt(1.0 - kE2));
  std::mt19937_64 rng(13);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  double worst_ulps = 0.0;
  for (int i = 0; i < 200000; ++i) {
    const double lat = std::asin(2.0 * unit(rng) - 1.0);
    const double lon = (2.0 * unit(rng) - 1.0) * kPi;
    const double h = i % 3 == 0 ? 2e4 * unit(rng) - 1e4 : 4e7 * unit(rng);
    const double geo[3] = {lat, lon, h};
    double pos[3];
    osmi_gdtoc(geo, pos, nullptr, 0.0);
    double peer_pos[3];
    peer.Forward(lat * 180.0 / kPi, lon * 180.0 / kPi, h, peer_pos[0], peer_pos[1], peer_pos[2]);
    const double ulp = Norm(peer_pos) * 0x1p-52;
    for (int k = 0; k < 3; ++k) {
      worst_ulps = std::max(worst_ulps, std::fabs(pos[k] - peer_pos[k]) / ulp);
      ASSERT_NEAR(pos[k], peer_pos[k], 4.0 * ulp)
          << "coordinate " << k << " at " << lat << ", " << lon << ", " << h;
    }
  }
  RecordProperty("worst_ulps", std::to_string(worst_ulps));
}

// osmi_gdtoc then ctogd gives the geodetic coordinates back, from the
// surface to 40,000 km, with gha turning the frame, within ctogd's own
// accuracy as its test against GeographicLib states it: 2.3e-8 m in height,
// the latitude as good as asin of its sine allows near the poles, and the
// longitude to 4e-15 rad (a few units in the last place of lon + gha). Then
// osmi_gdtoc of the result lands back on the position within those errors
// turned into metres. Measured over two million points away from the poles
// (|lat| < 80 degrees): heights back within 2.2e-8 m, positions within
// 8.7e-8 m, nine units in the last place of 46,000 km.
TEST(Gdtoc, RoundTripsThroughCtogd) {
  const double tol_m = 2.3e-8;
  const double tol_lon_rad = 4e-15;
  const auto tol_lat_rad = osmil1_test::CtogdLatitudeTolerance;
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 200000; ++i) {
    // Colatitudes down to 1e-9 degree.
    const auto [lat, lon, h] = osmil1_test::random_geodetic(rng, unit, i, 9.0);
    const double gha = (2.0 * unit(rng) - 1.0) * 10.0;
    const double geo[3] = {lat, lon, h};
    double pos[3];
    osmi_gdtoc(geo, pos, nullptr, gha);
    double back[3];
    ctogd(pos, back, nullptr, gha);
    ASSERT_NEAR(back[0], lat, tol_lat_rad(lat)) << lat << ", " << lon << ", " << h;
    ASSERT_NEAR(std::remainder(back[1] - lon, 2.0 * kPi), 0.0, tol_lon_rad);
    ASSERT_NEAR(back[2], h, tol_m) << lat << ", " << lon << ", " << h;

    double again[3];
    osmi_gdtoc(back, again, nullptr, gha);
    const double tol_pos_m = tol_m + (kA + h) * (tol_lat_rad(lat) + tol_lon_rad);
    const double d[3] = {again[0] - pos[0], again[1] - pos[1], again[2] - pos[2]};
    ASSERT_LE(Norm(d), tol_pos_m) << lat << ", " << lon << ", " << h;
  }
}

// Each element of the matrix against the central difference of osmi_gdtoc
// itself, relative 1e-7 of the row's largest element (steps 1e-6 rad and
// 1 m); without partials pos is the same to the bit; pos and partials may
// be written over geo.
TEST(Gdtoc, PartialsMatchCentralDifferences) {
  struct Case {
    double lat_deg, lon_deg, h;
  };
  const Case cases[] = {
      {0.0, 0.0, 0.0},       {45.0, 10.0, 705e3}, {-30.0, 100.0, 20e3}, {60.0, -120.0, 1500e3},
      {-75.0, -170.0, 36e6}, {89.9, 45.0, 800e3}, {-89.5, 135.0, 1.0},  {12.0, 170.0, -6e6},
  };
  const double steps[3] = {1e-6, 1e-6, 1.0};
  for (const double gha : {0.0, 1.7, -4.0}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << c.lat_deg << " " << c.lon_deg << " " << c.h << " gha " << gha);
      const double geo[3] = {c.lat_deg * kPi / 180.0, c.lon_deg * kPi / 180.0, c.h};
      double pos[3];
      double partials[9];
      osmi_gdtoc(geo, pos, partials, gha);
      double pos_only[3];
      osmi_gdtoc(geo, pos_only, nullptr, gha);
      for (int i = 0; i < 3; ++i) EXPECT_BITS(pos_only[i], pos[i]);

      double fd[9];
      for (int j = 0; j < 3; ++j) {
        double up[3] = {geo[0], geo[1], geo[2]};
        double down[3] = {geo[0], geo[1], geo[2]};
        up[j] += steps[j];
        down[j] -= steps[j];
        double pu[3];
        double pd[3];
        osmi_gdtoc(up, pu, nullptr, gha);
        osmi_gdtoc(down, pd, nullptr, gha);
        for (int i = 0; i < 3; ++i) fd[3 * i + j] = (pu[i] - pd[i]) / (up[j] - down[j]);
      }
      for (int i = 0; i < 3; ++i) {
        const double scale = std::max({std::fabs(partials[3 * i]), std::fabs(partials[3 * i + 1]),
                                       std::fabs(partials[3 * i + 2])});
        for (int j = 0; j < 3; ++j) {
          EXPECT_NEAR(partials[3 * i + j], fd[3 * i + j], 1e-7 * scale) << "element " << 3 * i + j;
        }
      }
      EXPECT_BITS(partials[7], 0.0);

      double inplace[9] = {geo[0], geo[1], geo[2]};
      osmi_gdtoc(inplace, inplace, inplace, gha);
      for (int i = 0; i < 9; ++i) EXPECT_BITS(inplace[i], partials[i]) << "in place " << i;
      double inplace_pos[3] = {geo[0], geo[1], geo[2]};
      osmi_gdtoc(inplace_pos, inplace_pos, nullptr, gha);
      for (int i = 0; i < 3; ++i) EXPECT_BITS(inplace_pos[i], pos[i]) << "in place " << i;
    }
  }
}

}  // namespace
