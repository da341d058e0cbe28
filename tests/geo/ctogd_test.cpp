// SPDX-License-Identifier: MIT
// ctogd and osmi_ctogd_n: spot values on the axes, the longitude's range, the
// physics against GeographicLib, the partials against finite differences,
// degenerate input, the iteration bound and the batch form.
#include <osmil1.h>

#include <GeographicLib/Geocentric.hpp>
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <random>
#include <vector>

#include "geo/geo_support.hpp"

namespace {

using osmil1_test::kA;
using osmil1_test::kE2;
using osmil1_test::kPi;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Result {
  std::array<double, 3> geo;
  std::array<double, 9> partials;
};

Result Convert(double x, double y, double z, double gha) {
  const double pos[3] = {x, y, z};
  Result r{};
  ctogd(pos, r.geo.data(), r.partials.data(), gha);
  return r;
}

// On the x axis at the equator every quantity has a closed form. The zeros
// carry the signs the documented products give: k = -(s/(rho Mh)) is -0 for
// s = +0, so elements 0, 1 (x k, k y) and 3 (-y/rho^2) are -0.
TEST(Ctogd, EquatorOnTheXAxis) {
  const Result r = Convert(kA, 0.0, 0.0, 0.0);
  EXPECT_BITS(r.geo[0], 0.0);
  EXPECT_BITS(r.geo[1], 0.0);
  EXPECT_BITS(r.geo[2], 0.0);

  // Elements 2 and 4 are 1/(a(1 - e^2)) and 1/a, each reached through two
  // roundings instead of one.
  const double tol_rel = 4.5e-16;
  EXPECT_NEAR(r.partials[2], 1.0 / (kA * (1.0 - kE2)), tol_rel / (kA * (1.0 - kE2)));
  EXPECT_NEAR(r.partials[4], 1.0 / kA, tol_rel / kA);
  EXPECT_BITS(r.partials[0], -0.0);
  EXPECT_BITS(r.partials[1], -0.0);
  EXPECT_BITS(r.partials[3], -0.0);
  EXPECT_BITS(r.partials[5], 0.0);
  EXPECT_BITS(r.partials[6], 1.0);
  EXPECT_BITS(r.partials[7], 0.0);
  EXPECT_BITS(r.partials[8], 0.0);
}

// On the polar axis the sine is exactly +-1: latitude exactly +-pi/2, height
// |z| - b, and d(height)/dz exactly +-1 (the height grows one for one along
// the axis). rho = 0 leaves the x and y derivatives of latitude and longitude
// not finite.
TEST(Ctogd, PolarAxis) {
  const double b = kA * std::sqrt(1.0 - kE2);
  const double tol_m = 1e-8;  // a few units in the last place of |z|
  for (const double z : {b, b + 1.0, b + 705e3, 4.2e7, -b, -(b + 705e3), 1e5}) {
    SCOPED_TRACE(z);
    const Result r = Convert(0.0, 0.0, z, 0.0);
    EXPECT_BITS(r.geo[0], std::copysign(kPi / 2.0, z));
    EXPECT_NEAR(r.geo[2], std::fabs(z) - b, tol_m);
    EXPECT_BITS(r.partials[8], std::copysign(1.0, z));
    for (const int i : {0, 1, 3, 4}) EXPECT_FALSE(std::isfinite(r.partials[i])) << i;
    EXPECT_BITS(r.partials[2], 0.0);
    EXPECT_BITS(r.partials[5], 0.0);
  }
}

// Longitude is atan2(y, x) - gha brought into [-pi, pi): the meridian
// opposite Greenwich is -pi, never +pi, and whole turns of gha drop out.
TEST(Ctogd, LongitudeRange) {
  struct Case {
    const char *name;
    double x, y, gha, lon;
  };
  // Expected values: atan2 gives pi for (-x, 0) and pi/2 for (0, y); the
  // differences below are pi exactly or a whole number of turns.
  const Case cases[] = {
      {"opposite Greenwich", -kA, 0.0, 0.0, -kPi},
      {"opposite Greenwich, gha 3pi", -kA, 0.0, 3.0 * kPi, 0.0},
      {"90E, gha -pi/2", 0.0, kA, -kPi / 2.0, -kPi},
      {"90E, gha pi/2", 0.0, kA, kPi / 2.0, 0.0},
      {"Greenwich, gha 2pi", kA, 0.0, 2.0 * kPi, 0.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_BITS(Convert(c.x, c.y, 0.0, c.gha).geo[1], c.lon);
  }
  // Never +pi and never outside [-pi, pi), for any gha.
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> turn(-50.0, 50.0);
  for (int i = 0; i < 10000; ++i) {
    const double gha = turn(rng);
    const double lon = Convert(-kA, i % 2 ? 0.0 : -0.0, 1e6, gha).geo[1];
    EXPECT_GE(lon, -kPi);
    EXPECT_LT(lon, kPi);
  }
}

// The physics against GeographicLib's Geocentric::Reverse, same a and
// f = 1 - sqrt(1 - e^2), from the surface to 40,000 km over all latitudes, and
// on a shell 100 km from the centre where the iteration is at its slowest for
// that distance (a bound too low would show here).
//
// Tolerances, measured over millions of positions:
//  - height: 2.3e-8 m, three units in the last place of the 46,000-km
//    distances involved (7.45e-9 m each);
//  - longitude: 2e-15 rad, the peer's degrees and their conversion;
//  - latitude: 1.2e-13 rad away from the poles. The latitude is asin(s), and
//    asin's slope 1/cos(lat) spreads the few last-bit roundings in s as
//    4 * 2^-53 / cos(lat) rad: that passes 1.2e-13 within about 0.1 degree of
//    a pole and reaches 1.8e-8 rad around 1e-6 degree from it, where one unit
//    in the last place of s near 1 is worth that much latitude. Closer still,
//    s rounds to 1 and the error is the colatitude itself. This is the
//    routine's documented arithmetic, not a fault, and the tolerance follows
//    it: min(1.8e-8, 1.2e-13 + 4 * 2^-53 / cos(lat)).
TEST(Ctogd, AgreesWithGeographicLib) {
  const GeographicLib::Geocentric peer(kA, 1.0 - std::sqrt(1.0 - kE2));
  const double tol_m = 2.3e-8;
  const double tol_lon_rad = 2e-15;
  const auto tol_lat_rad = osmil1_test::CtogdLatitudeTolerance;

  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 200000; ++i) {
    // Colatitudes down to 1e-12 degree.
    const auto [lat, lon, h] = osmil1_test::random_geodetic(rng, unit, i, 12.0);
    double p[3];
    osmil1_test::geodetic_to_cartesian(lat, lon, h, p);
    if (i % 10 == 9) {  // the 100-km shell
      const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
      for (double &c : p) c *= 1e5 / r;
    }
    double peer_lat;
    double peer_lon;
    double peer_h;
    peer.Reverse(p[0], p[1], p[2], peer_lat, peer_lon, peer_h);
    peer_lat *= kPi / 180.0;
    peer_lon *= kPi / 180.0;

    double geo[3];
    ctogd(p, geo, nullptr, 0.0);
    ASSERT_NEAR(geo[0], peer_lat, tol_lat_rad(peer_lat))
        << "at " << p[0] << ", " << p[1] << ", " << p[2];
    ASSERT_NEAR(std::remainder(geo[1] - peer_lon, 2.0 * kPi), 0.0, tol_lon_rad);
    ASSERT_NEAR(geo[2], peer_h, tol_m) << "at " << p[0] << ", " << p[1] << ", " << p[2];
  }
}

// Each element of the matrix against the central difference of ctogd itself,
// relative 1e-6 of the row's largest element; the step is 1e-6 of the
// distance from the centre. Without partials geo is the same to the bit.
TEST(Ctogd, PartialsMatchCentralDifferences) {
  struct Case {
    double lat_deg, lon_deg, h;
  };
  // Spread over hemispheres, quadrants of longitude, heights from the surface
  // to beyond geostationary, near a pole, and deep inside (h = -6e6 m).
  const Case cases[] = {
      {0.0, 0.0, 0.0},       {45.0, 10.0, 705e3}, {-30.0, 100.0, 20e3}, {60.0, -120.0, 1500e3},
      {-75.0, -170.0, 36e6}, {89.9, 45.0, 800e3}, {-89.5, 135.0, 1.0},  {12.0, 170.0, -6e6},
      {-5.0, -60.0, 5e3},    {33.0, -10.0, 4e7},
  };
  for (const double gha : {0.0, 1.7, -4.0}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << c.lat_deg << " " << c.lon_deg << " " << c.h << " gha " << gha);
      double p[3];
      osmil1_test::geodetic_to_cartesian(c.lat_deg * kPi / 180.0, c.lon_deg * kPi / 180.0, c.h, p);
      const Result r = Convert(p[0], p[1], p[2], gha);
      double geo_only[3];
      ctogd(p, geo_only, nullptr, gha);
      for (int i = 0; i < 3; ++i) EXPECT_BITS(geo_only[i], r.geo[i]);

      const double step = 1e-6 * std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
      double fd[9];
      for (int j = 0; j < 3; ++j) {
        double up[3] = {p[0], p[1], p[2]};
        double down[3] = {p[0], p[1], p[2]};
        up[j] += step;
        down[j] -= step;
        const Result ru = Convert(up[0], up[1], up[2], gha);
        const Result rd = Convert(down[0], down[1], down[2], gha);
        for (int i = 0; i < 3; ++i) {
          double diff = ru.geo[i] - rd.geo[i];
          if (i == 1) diff = std::remainder(diff, 2.0 * kPi);
          fd[3 * i + j] = diff / (up[j] - down[j]);
        }
      }
      for (int i = 0; i < 3; ++i) {
        const double scale =
            std::max({std::fabs(r.partials[3 * i]), std::fabs(r.partials[3 * i + 1]),
                      std::fabs(r.partials[3 * i + 2])});
        for (int j = 0; j < 3; ++j) {
          EXPECT_NEAR(r.partials[3 * i + j], fd[3 * i + j], 1e-6 * scale)
              << "element " << 3 * i + j;
        }
      }
    }
  }
}

// Degenerate input finishes and flows through IEEE arithmetic as documented.
TEST(Ctogd, DegenerateInputFlowsThroughIeee) {
  struct Case {
    const char *name;
    double x, y, z, gha;
    std::array<bool, 3> geo_nan;
    std::array<bool, 9> partials_nan;
  };
  const bool T = true;
  const bool F = false;
  const Case cases[] = {
      {"centre", 0.0, 0.0, 0.0, 0.0, {T, F, T}, {T, T, T, T, T, F, T, T, T}},
      {"NaN x", kNaN, 1e6, 1e6, 0.0, {T, T, T}, {T, T, T, T, T, F, T, T, T}},
      {"NaN y", 1e6, kNaN, 1e6, 0.0, {T, T, T}, {T, T, T, T, T, F, T, T, T}},
      {"NaN z", 1e6, 1e6, kNaN, 0.0, {T, F, T}, {T, T, T, F, F, F, T, T, T}},
      {"NaN gha", 1e6, 1e6, 1e6, kNaN, {F, T, F}, {F, F, F, F, F, F, F, F, F}},
      {"infinite z", 1e6, 0.0, kInf, 0.0, {T, F, T}, {T, T, T, F, F, F, F, F, T}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = Convert(c.x, c.y, c.z, c.gha);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::isnan(r.geo[i]), c.geo_nan[i]) << "geo " << i;
    for (int i = 0; i < 9; ++i)
      EXPECT_EQ(std::isnan(r.partials[i]), c.partials_nan[i]) << "partial " << i;
    EXPECT_BITS(r.partials[5], 0.0);
  }
  // Infinitely far along x: latitude 0, longitude 0, infinite height.
  const Result far = Convert(kInf, 0.0, 0.0, 0.0);
  EXPECT_BITS(far.geo[0], 0.0);
  EXPECT_BITS(far.geo[1], 0.0);
  EXPECT_BITS(far.geo[2], kInf);
}

// Near a*e^2 (42.7 km) from the centre in the equatorial plane the stop test
// is met only after hundreds of millions of passes (the first row) or on the
// order of 1e14 (the second); about 1 km from the centre it is met quickly.
// Each call must come back; a hung call fails the test here instead of
// stalling the suite. Near the equatorial plane beyond a*e^2 from the axis
// the iteration creeps toward the equator's normal, which runs through the
// position (converged latitudes there are below 2e-4 rad), so the height is
// rho - a whether or not the bound cut the iteration short.
TEST(Ctogd, IterationBoundEndsSlowPositions) {
  struct Case {
    double x, z;
    bool equator;  // beyond a*e^2 from the axis, where the equator's normal is found
  };
  const Case cases[] = {
      {42697.701673309326, -1.5437263471277701e-07, true},
      {42697.7, 1e-300, true},
      {42697.7, -1e-12, true},
      {999.0, 40.0, false},
      {1000.0, 1e-200, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << ", " << c.z);
    auto call = std::async(std::launch::async, [&c] { return Convert(c.x, 0.0, c.z, 0.0); });
    if (call.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      std::fprintf(stderr, "ctogd did not return for (%.17g, 0, %.17g)\n", c.x, c.z);
      std::_Exit(EXIT_FAILURE);
    }
    const Result r = call.get();
    for (const double v : r.geo) EXPECT_TRUE(std::isfinite(v));
    EXPECT_BITS(r.geo[1], 0.0);
    if (c.equator) {
      EXPECT_LT(std::fabs(r.geo[0]), 1e-3);
      EXPECT_NEAR(r.geo[2], c.x - kA, 1e-8);
    }
  }
}

// The batch form gives ctogd's bits point by point, with and without
// partials, at random positions from deep inside to far out and at the slow
// positions where the iteration bound acts.
TEST(CtogdN, BitIdenticalToCtogd) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<double> pos;
  for (int i = 0; i < 2000; ++i) {
    const double scale = std::pow(10.0, 3.0 + 5.0 * (unit(rng) + 1.0) / 2.0);
    for (int k = 0; k < 3; ++k) pos.push_back(scale * unit(rng));
  }
  for (const double v : {42697.701673309326, 0.0, -1.5437263471277701e-07, 0.0, 0.0, 6356752.0, 0.0,
                         0.0, 0.0, kNaN, 1.0, 2.0}) {
    pos.push_back(v);
  }
  const size_t n = pos.size() / 3;
  const double gha = 2.5;

  std::vector<double> geo(3 * n);
  std::vector<double> partials(9 * n);
  osmi_ctogd_n(n, pos.data(), geo.data(), partials.data(), gha);
  std::vector<double> geo_only(3 * n);
  osmi_ctogd_n(n, pos.data(), geo_only.data(), nullptr, gha);

  for (size_t i = 0; i < n; ++i) {
    double one_geo[3];
    double one_partials[9];
    ctogd(&pos[3 * i], one_geo, one_partials, gha);
    for (int k = 0; k < 3; ++k) {
      ASSERT_BITS(geo[3 * i + k], one_geo[k]) << "point " << i;
      ASSERT_BITS(geo_only[3 * i + k], one_geo[k]) << "point " << i;
    }
    for (int k = 0; k < 9; ++k) ASSERT_BITS(partials[9 * i + k], one_partials[k]) << "point " << i;
  }

  // n = 0 touches nothing.
  osmi_ctogd_n(0, nullptr, nullptr, nullptr, gha);
}

}  // namespace
