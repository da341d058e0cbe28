// SPDX-License-Identifier: MIT
// osmi_locate_n and osmi_ctotc_n give the bits of locate and ctotc call by
// call, NaN sign and payload included: random scan lines and pairs, and hard
// ones mixed in among them: lines of sight that miss or point away, states
// inside the ellipsoid, on the polar axis, in the equatorial plane, at the
// centre, with no velocity, and NaN or infinite values in every argument.
// Outputs are framed by untouched values: nothing is written outside the n
// results, nor where the scalar routine writes nothing.
#include <osmil1.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "geo/geo_support.hpp"

namespace {

using osmil1_test::kA;
using osmil1_test::kPi;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kPayloadNaN = std::bit_cast<double>(std::uint64_t{0xfff8000000abcdefu});
constexpr double kUntouched = -12345.0;
constexpr int kUntouchedStatus = -77;
constexpr std::size_t kMargin = 4;

// Values that stand in for any argument now and then.
const double kOdd[] = {kNaN, -kNaN, kPayloadNaN, kInf, -kInf, 0.0, -0.0, 5e-324, 1e300};

// A spacecraft 300 to 1500 km up at a random place, flying in a random
// direction within 20 degrees of the horizontal.
void random_state(std::mt19937_64 &rng, double *posvel) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  osmil1_test::geodetic_to_cartesian(std::asin(unit(rng)), kPi * unit(rng),
                                     300e3 + 1200e3 * (unit(rng) + 1.0) / 2.0, posvel);
  const double r = std::sqrt(posvel[0] * posvel[0] + posvel[1] * posvel[1] + posvel[2] * posvel[2]);
  double v[3] = {unit(rng), unit(rng), unit(rng)};
  const double radial = (v[0] * posvel[0] + v[1] * posvel[1] + v[2] * posvel[2]) / r;
  for (int k = 0; k < 3; ++k) posvel[3 + k] = 7.5e3 * (v[k] - 0.8 * radial * posvel[k] / r);
}

// Spacecraft states that are hard for locate, beside random ones.
std::vector<std::vector<double>> hard_states() {
  const double h = kA + 700e3;
  std::vector<std::vector<double>> states = {
      {h, 0.0, 0.0, 0.0, 7.5e3, 0.0},                     // equatorial plane: geocentric nadir
      {0.0, 0.0, h, 7.5e3, 0.0, 0.0},                     // on the polar axis
      {0.0, 0.0, -h, 0.0, -7.5e3, 1.0},                   // below the south pole
      {h, 0.0, 1e-10, 0.0, 7.5e3, 0.0},                   // |z| at the threshold
      {h, 0.0, 1.0000000000000002e-10, 0.0, 7.5e3, 0.0},  // just above it
      {1e-10, 0.0, h, 0.0, 7.5e3, 0.0},                   // rho at the threshold
      {4e6, 3e6, 2e6, 0.0, 7.5e3, 1e3},                   // inside the ellipsoid
      {0.0, 0.0, 0.0, 0.0, 7.5e3, 0.0},                   // the centre
      {h, 0.0, 0.0, 0.0, 0.0, 0.0},                       // no velocity
      {h, 0.0, 0.0, -7.5e3, 0.0, 0.0},                    // velocity along the nadir
      {h, 0.0, 0.0, 0.0, kInf, 0.0},
  };
  // Each component of a 45-degree state NaN in turn, with each kind of NaN.
  for (int k = 0; k < 6; ++k) {
    for (const double nan : {kNaN, -kNaN, kPayloadNaN}) {
      std::vector<double> s = {4.5e6, 1e6, 4.9e6, -5e3, 0.0, 5e3};
      s[k] = nan;
      states.push_back(s);
    }
  }
  return states;
}

// n view-angle pairs across a scan, and, when hard, odd values, angles beyond
// the limb and looking away mixed in.
std::vector<double> views(std::mt19937_64 &rng, std::size_t n, bool hard) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<double> v(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    v[2 * i] = 0.3 * unit(rng);
    v[2 * i + 1] = (hard ? 1.6 : 0.9) * unit(rng);
  }
  if (hard) {
    std::uniform_int_distribution<std::size_t> at(0, 2 * n - 1);
    for (const double odd : kOdd) v[at(rng)] = odd;
    v[at(rng)] = kPi;
    v[at(rng)] = 1.2;
    v[at(rng)] = -kPi / 2;
  }
  return v;
}

std::vector<double> attitude(std::mt19937_64 &rng, bool hard) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<double> att = {1e-3 * unit(rng), 1e-3 * unit(rng), 1e-3 * unit(rng)};
  if (hard) {
    std::uniform_int_distribution<std::size_t> pick(0, 9 * 3 - 1);
    const std::size_t k = pick(rng);
    if (k / 9 < 3 && k % 3 == 0) att[k / 9] = kOdd[k % 9];
    if (k % 5 == 0) att = {0.5 * unit(rng), 1.5 * unit(rng), 3.0 * unit(rng)};
  }
  return att;
}

// Whether the kMargin values at each end of v still hold `untouched`.
template <class T>
bool margins_untouched(const std::vector<T> &v, T untouched) {
  for (std::size_t k = 0; k < kMargin; ++k) {
    if (!(v[k] == untouched && v[v.size() - 1 - k] == untouched)) return false;
  }
  return true;
}

// osmi_locate_n against locate pair by pair: statuses, points (where 0 is
// returned; untouched elsewhere), the count, and nothing outside the arrays.
void expect_locate_bits(const std::vector<double> &posvel, const std::vector<double> &att,
                        const std::vector<double> &view) {
  const std::size_t n = view.size() / 2;
  std::vector<double> point(3 * n + 2 * kMargin, kUntouched);
  std::vector<int> status(n + 2 * kMargin, kUntouchedStatus);
  const std::size_t met = osmi_locate_n(n, posvel.data(), att.data(), view.data(),
                                        point.data() + kMargin, status.data() + kMargin);
  std::size_t met_one = 0;
  ASSERT_TRUE(margins_untouched(point, kUntouched));
  ASSERT_TRUE(margins_untouched(status, kUntouchedStatus));
  for (std::size_t i = 0; i < n; ++i) {
    double one[3] = {kUntouched, kUntouched, kUntouched};
    const int s = locate(posvel.data(), att.data(), &view[2 * i], one);
    met_one += s == OSMI_LOCATE_OK;
    ASSERT_EQ(status[kMargin + i], s)
        << "pair " << i << " of " << n << ": view " << view[2 * i] << ", " << view[2 * i + 1];
    for (int k = 0; k < 3; ++k) {
      ASSERT_EXACT_BITS(point[kMargin + 3 * i + k], one[k])
          << "pair " << i << " of " << n << ": view " << view[2 * i] << ", " << view[2 * i + 1];
    }
  }
  ASSERT_EQ(met, met_one);
}

// Random lines, of every small size and scan-line lengths, and the hard
// states with hard views; every status occurs.
TEST(LocateN, BitIdenticalToLocate) {
  std::mt19937_64 rng(141);
  int statuses[3] = {0, 0, 0};
  std::vector<std::vector<double>> states = hard_states();
  for (int k = 0; k < 40; ++k) {
    std::vector<double> s(6);
    random_state(rng, s.data());
    states.push_back(s);
  }
  std::vector<std::size_t> sizes = {1, 2, 3, 7, 8, 9, 17, 64, 1044};
  for (std::size_t j = 0; j < states.size(); ++j) {
    for (const std::size_t n : sizes) {
      for (const bool hard : {false, true}) {
        SCOPED_TRACE(::testing::Message()
                     << "state " << j << ", n " << n << (hard ? ", hard" : ""));
        const std::vector<double> att = attitude(rng, hard);
        const std::vector<double> view = views(rng, n, hard);
        expect_locate_bits(states[j], att, view);
        if (HasFatalFailure()) return;
        double point[3];
        for (std::size_t i = 0; i < n; ++i)
          ++statuses[locate(states[j].data(), att.data(), &view[2 * i], point)];
      }
    }
  }
  for (const int count : statuses) EXPECT_GT(count, 0);

  // n = 0 reads and writes nothing.
  EXPECT_EQ(osmi_locate_n(0, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
}

// Targets near (the spacecraft's distance) and far (the Sun's), and
// observers on and above the ground; odd values mixed in when hard, and
// targets on the observer's vertical and at the observer.
struct Pairs {
  std::vector<double> pos;  // n targets, three doubles each
  std::vector<double> obs;  // n observers
};

Pairs pairs(std::mt19937_64 &rng, std::size_t n, bool hard) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  Pairs p{std::vector<double>(3 * n), std::vector<double>(3 * n)};
  for (std::size_t i = 0; i < n; ++i) {
    const double r = i % 2 ? 1.5e11 : kA + 800e3;
    for (int k = 0; k < 3; ++k) p.pos[3 * i + k] = r * unit(rng);
    p.obs[3 * i] = kPi / 2 * unit(rng);
    p.obs[3 * i + 1] = 4.0 * unit(rng);
    p.obs[3 * i + 2] = 5e3 * (unit(rng) + 1.0);
  }
  if (hard && n > 1) {
    std::uniform_int_distribution<std::size_t> at(0, 3 * n - 1);
    for (const double odd : kOdd) {
      p.pos[at(rng)] = odd;
      p.obs[at(rng)] = odd;
    }
    // A pole, a target straight above an observer on the equator at
    // longitude 0 (for gha 0), and one at that observer's place.
    p.obs[3 * (n / 2)] = kPi / 2;
    const std::size_t i = n - 1;
    p.obs[3 * i] = 0.0;
    p.obs[3 * i + 1] = 0.0;
    p.obs[3 * i + 2] = 0.0;
    p.pos[3 * i] = i % 2 ? kA : kA + 1000.0;
    p.pos[3 * i + 1] = 0.0;
    p.pos[3 * i + 2] = 0.0;
  }
  return p;
}

// osmi_ctotc_n with the given steps against ctotc pair by pair, with and
// without partials.
void expect_ctotc_bits(std::size_t n, const double *pos, std::size_t pos_step, const double *obs,
                       std::size_t obs_step, double gha) {
  for (const bool with_partials : {false, true}) {
    SCOPED_TRACE(with_partials ? "partials" : "no partials");
    std::vector<double> topo(3 * n + 2 * kMargin, kUntouched);
    std::vector<double> partials(9 * n + 2 * kMargin, kUntouched);
    osmi_ctotc_n(n, pos, pos_step, obs, obs_step, topo.data() + kMargin,
                 with_partials ? partials.data() + kMargin : nullptr, gha);
    ASSERT_TRUE(margins_untouched(topo, kUntouched));
    ASSERT_TRUE(margins_untouched(partials, kUntouched));
    for (std::size_t i = 0; i < n; ++i) {
      double one_topo[3];
      double one_partials[9];
      ctotc(pos + i * pos_step, obs + i * obs_step, one_topo,
            with_partials ? one_partials : nullptr, gha);
      for (int k = 0; k < 3; ++k) {
        ASSERT_EXACT_BITS(topo[kMargin + 3 * i + k], one_topo[k]) << "pair " << i << " of " << n;
      }
      for (int k = 0; with_partials && k < 9; ++k) {
        ASSERT_EXACT_BITS(partials[kMargin + 9 * i + k], one_partials[k])
            << "pair " << i << " of " << n << ", partial " << k;
      }
    }
    if (!with_partials) {
      for (const double v : partials) ASSERT_BITS(v, kUntouched);
    }
  }
}

// The three forms, one target for all, one observer for all and pairs, and
// targets read from posvel records, over random and hard pairs and odd gha.
TEST(CtotcN, BitIdenticalToCtotc) {
  std::mt19937_64 rng(143);
  for (const std::size_t n : {1u, 2u, 5u, 8u, 33u, 1044u}) {
    for (const bool hard : {false, true}) {
      const Pairs p = pairs(rng, n, hard);
      std::vector<double> posvel(6 * n);
      for (std::size_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) posvel[6 * i + k] = p.pos[3 * i + k];
        for (int k = 3; k < 6; ++k) posvel[6 * i + k] = kNaN;
      }
      for (const double gha : {0.0, 1.2345, -20.0, 1e17, kNaN}) {
        SCOPED_TRACE(::testing::Message()
                     << "n " << n << (hard ? ", hard" : "") << ", gha " << gha);
        for (std::size_t j = 0; j < n; j += (n > 8 ? n / 5 : 1)) {
          SCOPED_TRACE(::testing::Message() << "shared element " << j);
          expect_ctotc_bits(n, &p.pos[3 * j], 0, p.obs.data(), 3, gha);
          expect_ctotc_bits(n, p.pos.data(), 3, &p.obs[3 * j], 0, gha);
          if (HasFatalFailure()) return;
        }
        expect_ctotc_bits(n, p.pos.data(), 3, p.obs.data(), 3, gha);
        expect_ctotc_bits(n, posvel.data(), 6, p.obs.data(), 3, gha);
        expect_ctotc_bits(n, p.pos.data(), 0, p.obs.data(), 0, gha);
        if (HasFatalFailure()) return;
      }
    }
  }

  // n = 0 reads and writes nothing.
  for (const std::size_t step : {0u, 3u}) {
    osmi_ctotc_n(0, nullptr, step, nullptr, step, nullptr, nullptr, 0.0);
  }
}

}  // namespace
