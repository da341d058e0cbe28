// SPDX-License-Identifier: MIT
// ctotc: the local axes with their partial rows, the geometry against the
// east-north-up closed form, the azimuth's range, the longitude/gha sum,
// the partials against finite differences, and degenerate targets.
#include <osmil1.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "geo/geo_support.hpp"

namespace {

using osmil1_test::kA;
using osmil1_test::kPi;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Result {
  std::array<double, 3> topo;
  std::array<double, 9> partials;
};

Result Look(const double *pos, const double *obs, double gha) {
  Result r{};
  ctotc(pos, obs, r.topo.data(), r.partials.data(), gha);
  return r;
}

// An observer at latitude 0, longitude 0, height 0 stands at (a, 0, 0) with
// east +y, north +z and up +x. Targets 1000 m along each axis have exact
// look angles and partial rows. NaN in a row marks elements that are not
// finite (the azimuth and elevation of a target on the vertical).
TEST(Ctotc, LocalAxes) {
  struct Case {
    const char *name;
    double pos[3];
    double topo[3];
    double partials[9];
  };
  const double k = 1.0 / 1000.0;
  const Case cases[] = {
      {"north", {kA, 0.0, 1000.0}, {0.0, 0.0, 1000.0}, {0.0, k, 0.0, k, 0.0, 0.0, 0.0, 0.0, 1.0}},
      {"east",
       {kA, 1000.0, 0.0},
       {kPi / 2.0, 0.0, 1000.0},
       {0.0, 0.0, -k, k, 0.0, 0.0, 0.0, 1.0, 0.0}},
      {"up",
       {kA + 1000.0, 0.0, 0.0},
       {0.0, kPi / 2.0, 1000.0},
       {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, 1.0, 0.0, 0.0}},
      {"down",
       {kA - 1000.0, 0.0, 0.0},
       {0.0, -kPi / 2.0, 1000.0},
       {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, -1.0, 0.0, 0.0}},
  };
  const double obs[3] = {0.0, 0.0, 0.0};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = Look(c.pos, obs, 0.0);
    for (int i = 0; i < 3; ++i) EXPECT_BITS(r.topo[i], c.topo[i]) << "topo " << i;
    for (int i = 0; i < 9; ++i) {
      if (std::isnan(c.partials[i])) {
        EXPECT_FALSE(std::isfinite(r.partials[i])) << "partial " << i;
      } else {
        EXPECT_BITS(r.partials[i], c.partials[i]) << "partial " << i;
      }
    }
    double topo_only[3];
    ctotc(c.pos, obs, topo_only, nullptr, 0.0);
    for (int i = 0; i < 3; ++i) EXPECT_BITS(topo_only[i], r.topo[i]);
  }
}

// Targets placed at a chosen azimuth, elevation and range from observers
// around the globe, through the textbook observer position (with 1 - e^2,
// not b/a twice) and east-north-up vectors, then turned by gha into the
// frame. The tolerances cover the rounding of 7e6-m coordinates (about
// 1e-9 m) seen from 1 km and more.
TEST(Ctotc, AgreesWithTheLocalFrameClosedForm) {
  const double tol_rad = 1e-11;
  const double tol_m = 3e-8;
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 20000; ++i) {
    const double lat = (unit(rng) - 0.5) * 0.999 * kPi;
    const double lon = (2.0 * unit(rng) - 1.0) * kPi;
    const double h = -500.0 + 9000.0 * unit(rng);
    const double gha = 20.0 * (unit(rng) - 0.5);
    const double az = 2.0 * kPi * unit(rng);
    const double el = (unit(rng) - 0.5) * kPi * 0.88;
    const double range = std::pow(10.0, 3.0 + 4.6 * unit(rng));

    double o[3];
    osmil1_test::geodetic_to_cartesian(lat, lon, h, o);
    const double sl = std::sin(lat), cl = std::cos(lat), so = std::sin(lon), co = std::cos(lon);
    const double east[3] = {-so, co, 0.0};
    const double north[3] = {-sl * co, -sl * so, cl};
    const double up[3] = {cl * co, cl * so, sl};
    double t[3];
    for (int k = 0; k < 3; ++k) {
      t[k] = o[k] + range * (std::cos(el) * std::sin(az) * east[k] +
                             std::cos(el) * std::cos(az) * north[k] + std::sin(el) * up[k]);
    }
    // Earth-fixed to the frame whose x axis lies gha west of Greenwich.
    const double pos[3] = {t[0] * std::cos(gha) - t[1] * std::sin(gha),
                           t[0] * std::sin(gha) + t[1] * std::cos(gha), t[2]};
    const double obs[3] = {lat, lon, h};
    double topo[3];
    ctotc(pos, obs, topo, nullptr, gha);
    SCOPED_TRACE(::testing::Message() << "lat " << lat << " lon " << lon << " az " << az << " el "
                                      << el << " range " << range);
    // The azimuth is a direction in the horizontal plane: its error grows as
    // 1/cos(el).
    ASSERT_NEAR(std::remainder(topo[0] - az, 2.0 * kPi), 0.0, tol_rad / std::cos(el));
    ASSERT_NEAR(topo[1], el, tol_rad);
    ASSERT_NEAR(topo[2], range, tol_m + 4e-16 * range);
  }
}

// The azimuth lies in [0, 2pi): a target a hair west of north, whose atan2 is
// -1e-17, gets 0, and no direction gives 2pi or a negative value.
TEST(Ctotc, AzimuthStaysInZeroToTwoPi) {
  const double obs[3] = {0.0, 0.0, 0.0};
  const double hair_west[3] = {kA, -1e-14, 1000.0};
  double topo[3];
  ctotc(hair_west, obs, topo, nullptr, 0.0);
  EXPECT_BITS(topo[0], 0.0);

  for (int i = 0; i < 7200; ++i) {
    const double a = 2.0 * kPi * i / 7200.0;
    for (const double tiny : {0.0, 1e-15, -1e-15}) {
      const double pos[3] = {kA, 1000.0 * std::sin(a + tiny), 1000.0 * std::cos(a + tiny)};
      ctotc(pos, obs, topo, nullptr, 0.0);
      EXPECT_GE(topo[0], 0.0);
      EXPECT_LT(topo[0], 2.0 * kPi);
    }
  }
}

// Longitude and gha enter only through their sum: exchanging them changes no
// bit of any result.
TEST(Ctotc, LongitudeAndGhaEnterAsTheirSum) {
  const double pos[3] = {-2.1e6, 5.3e6, 3.9e6};
  for (const double lon : {0.0, 1.25, -2.5, 7.0}) {
    for (const double gha : {0.0, 0.4, 4.9, -13.0}) {
      const double obs[3] = {0.6, lon, 250.0};
      const double swapped[3] = {0.6, gha, 250.0};
      const Result r = Look(pos, obs, gha);
      const Result s = Look(pos, swapped, lon);
      for (int i = 0; i < 3; ++i) EXPECT_BITS(r.topo[i], s.topo[i]);
      for (int i = 0; i < 9; ++i) EXPECT_BITS(r.partials[i], s.partials[i]);
    }
  }
}

// Each element of the matrix against the central difference of ctotc itself,
// relative 1e-6 of the row's largest element; the step is 1e-4 of the range.
TEST(Ctotc, PartialsMatchCentralDifferences) {
  struct Case {
    double obs[3];
    double target[3];
    double gha;
  };
  // Observers on several continents and heights; targets from a 10-km
  // neighbour to a geostationary distance, above and below the horizon.
  const Case cases[] = {
      {{0.0, 0.0, 0.0}, {kA + 5e3, 8e3, -6e3}, 0.0},
      {{0.7, 0.2, 120.0}, {4.9e6, 1.1e6, 5.1e6}, 0.0},
      {{-0.6, 2.4, 3000.0}, {-5.0e6, 4.0e6, -4.5e6}, 1.1},
      {{1.3, -1.9, 0.0}, {-1.0e6, -2.5e6, 6.6e6}, -3.3},
      {{0.1, 3.0, 50.0}, {-4.2e7, 3.0e6, 1.0e6}, 0.0},
      {{-1.5, 0.5, 2800.0}, {1.0e6, 1.0e6, -7.0e6}, 0.25},
      {{0.4, -0.8, -100.0}, {3.0e6, -4.0e6, 2.0e6}, 6.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "obs " << c.obs[0] << " " << c.obs[1] << " gha " << c.gha);
    const Result r = Look(c.target, c.obs, c.gha);
    const double step = 1e-4 * r.topo[2];
    double fd[9];
    for (int j = 0; j < 3; ++j) {
      double up[3] = {c.target[0], c.target[1], c.target[2]};
      double down[3] = {c.target[0], c.target[1], c.target[2]};
      up[j] += step;
      down[j] -= step;
      const Result ru = Look(up, c.obs, c.gha);
      const Result rd = Look(down, c.obs, c.gha);
      for (int i = 0; i < 3; ++i) {
        double diff = ru.topo[i] - rd.topo[i];
        if (i == 0) diff = std::remainder(diff, 2.0 * kPi);
        fd[3 * i + j] = diff / (up[j] - down[j]);
      }
    }
    for (int i = 0; i < 3; ++i) {
      const double scale = std::max({std::fabs(r.partials[3 * i]), std::fabs(r.partials[3 * i + 1]),
                                     std::fabs(r.partials[3 * i + 2])});
      for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(r.partials[3 * i + j], fd[3 * i + j], 1e-6 * scale) << "element " << 3 * i + j;
      }
    }
  }
}

// A target at the observer's own position: range 0, elevation NaN. NaN
// input comes out as NaN.
TEST(Ctotc, DegenerateTargets) {
  const double obs[3] = {0.0, 0.0, 0.0};
  const double at_observer[3] = {kA, 0.0, 0.0};
  Result r = Look(at_observer, obs, 0.0);
  EXPECT_BITS(r.topo[2], 0.0);
  EXPECT_TRUE(std::isnan(r.topo[1]));

  const double nan_target[3] = {kNaN, 0.0, 0.0};
  r = Look(nan_target, obs, 0.0);
  for (const double v : r.topo) EXPECT_TRUE(std::isnan(v));
  const double nan_observer[3] = {kNaN, 0.0, 0.0};
  r = Look(at_observer, nan_observer, 0.0);
  for (const double v : r.topo) EXPECT_TRUE(std::isnan(v));
}

}  // namespace
