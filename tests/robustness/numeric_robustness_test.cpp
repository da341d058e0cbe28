// SPDX-License-Identifier: MIT
// Every exported numeric routine over a million hostile inputs or so: NaN,
// +-inf, +-0, subnormals, huge and tiny magnitudes, raw bit patterns, any
// int, positions near the Earth's centre and on its axis. Each call must
// return (a watchdog fails the test otherwise), and each result must be either
// finite and inside the range its header comment gives, or what the header
// says IEEE arithmetic makes of such an input. The ranges and the special
// cases checked here are those of include/osmil1.h.
#include <gtest/gtest.h>
#include <osmil1.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "robustness/robustness_support.hpp"

namespace {

using osmil1_test::Inputs;
using osmil1_test::same_bits;
using osmil1_test::Watchdog;

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = kPi / 2.0;  // the double nearest pi/2, asin(1) itself
constexpr double kA = 6378136.3;       // equatorial radius (m)
constexpr double kB = 6356751.301568781;  // polar radius a*sqrt(1 - e^2) (m), to well under 1 mm
constexpr double kAu = 149597870660.0;
constexpr int kCalls = 1 << 20;

bool finite3(const double* v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// --- Calendar and Julian day numbers ---------------------------------------

TEST(Robustness, CalendarDays) {
  Inputs in(1);
  Watchdog dog("calendar days");
  for (int i = 0; i < kCalls; ++i) {
    const int year = in.any_int();
    const int month = (i & 1) ? in.in(-2, 14) : in.any_int();
    const int day = (i & 2) ? in.in(-2, 33) : in.any_int();
    dog.tick();
    const int length = daysInYear(year);
    ASSERT_TRUE(length == 365 || length == 366) << year;
    const int m_length = daysInMonth(year, month);
    if (month >= 1 && month <= 12) {
      ASSERT_TRUE(m_length >= 28 && m_length <= 31) << year << " " << month;
    } else {
      ASSERT_EQ(m_length, -1) << month;
    }
    int m = -99, d = -99;
    ASSERT_EQ(getCalDay(year, day, &m, &d), 0);
    if (day >= 1 && day <= length) {
      ASSERT_TRUE(m >= 1 && m <= 12 && d >= 1 && d <= daysInMonth(year, m)) << year << " " << day;
    } else if (day < 1) {
      ASSERT_TRUE(m == 1 && d == day) << day;
    } else {
      ASSERT_TRUE(m == 13 && d == day - length) << day;
    }
    const int yday = getJulianDay(year, month, day);
    if (yday != -1) {
      ASSERT_TRUE(yday >= 1 && yday <= length) << year << " " << month << " " << day;
    }
  }
}

TEST(Robustness, JulianDayNumbers) {
  Inputs in(2);
  Watchdog dog("julday, caldat");
  for (int i = 0; i < kCalls; ++i) {
    // Any ints: the arithmetic runs in 64 bits and must not trip.
    dog.tick();
    const int any = julday(in.any_int(), in.any_int(), in.any_int());
    (void)any;

    // A day number from -1401 on: a date that exists, and back again.
    const int jday = (i & 1) ? in.in(-1401, std::numeric_limits<int>::max())
                             : in.in(-1401, 5000000);
    int year = 0, month = 0, day = 0;
    dog.tick();
    caldat(jday, &year, &month, &day);
    ASSERT_NE(year, 0) << jday;
    ASSERT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31) << jday;
    ASSERT_EQ(julday(year, month, day), jday);

    // Below -1401 caldat's dates may not exist, but all three are written.
    year = month = day = -7777;
    caldat(in.in(std::numeric_limits<int>::min(), -1402), &year, &month, &day);
    ASSERT_TRUE(year != -7777 && month != -7777 && day != -7777);
  }
}

// --- Time records ------------------------------------------------------------

// A reduced Julian date whose day number is an int, from -0.5 on (the domain
// of jultotm and jultoi): days and fractions at every scale.
double record_rjd(Inputs& in) {
  constexpr double kLast = 2147483647.0 - 2400000.0 - 1.0;
  switch (in.next() % 4) {
    case 0:
      return -0.5 + std::fabs(in.magnitude(-320.0, 0.0));
    case 1:
      // Just before midnight.
      return std::floor(in.uniform(0.0, 200000.0)) + 0.5 - std::fabs(in.magnitude(-12.0, -3.0));
    case 2:
      return in.uniform(-0.5, kLast);
    default:
      return in.uniform(-0.5, 100000.0);
  }
}

TEST(Robustness, TimeRecords) {
  Inputs in(3);
  Watchdog dog("tmtojul, jultotm, itojul, jultoi");
  for (int i = 0; i < kCalls; ++i) {
    const double rjd = record_rjd(in);
    struct tm t;
    std::memset(&t, 0x5a, sizeof t);
    dog.tick();
    jultotm(&t, rjd);
    ASSERT_TRUE(t.tm_sec >= 0 && t.tm_sec <= 59 && t.tm_min >= 0 && t.tm_min <= 59 &&
                t.tm_hour >= 0 && t.tm_hour <= 24 && t.tm_mday >= 1 && t.tm_mday <= 31 &&
                t.tm_mon >= 0 && t.tm_mon <= 11 && t.tm_isdst == 0)
        << rjd;
    // 24h only with 0 min 0 s, less than half a millisecond before midnight.
    if (t.tm_hour == 24) {
      ASSERT_TRUE(t.tm_min == 0 && t.tm_sec == 0) << rjd;
    }
    dog.tick();
    ASSERT_TRUE(std::isfinite(tmtojul(&t))) << rjd;

    int idate = -1, itime = -1;
    dog.tick();
    jultoi(&idate, &itime, rjd);
    ASSERT_TRUE(idate >= 101 && idate <= 991231 && itime >= 0 && itime <= 240000000) << rjd;
    dog.tick();
    ASSERT_TRUE(std::isfinite(itojul(idate, itime))) << rjd;

    // Packed values of any size: only the low digits count.
    const int any_date = in.in(0, std::numeric_limits<int>::max());
    const int any_time = in.in(0, std::numeric_limits<int>::max());
    dog.tick();
    ASSERT_TRUE(std::isfinite(itojul(any_date, any_time))) << any_date << " " << any_time;

    // Members neither checked nor normalised, within a wide band around
    // their ranges.
    struct tm wide{};
    wide.tm_year = in.in(-1000000, 1000000);
    wide.tm_mon = in.in(-1000, 1000);
    wide.tm_mday = in.in(-1000, 1000);
    wide.tm_hour = in.in(-1000, 1000);
    wide.tm_min = in.in(-1000, 1000);
    wide.tm_sec = in.in(-1000, 1000);
    dog.tick();
    ASSERT_TRUE(std::isfinite(tmtojul(&wide)));
  }
}

// --- Time scales -------------------------------------------------------------

TEST(Robustness, TimeScales) {
  static const char* const kMessages[] = {"conversion spec should be <inp_type>:<out_type>",
                                          "input type should be utc | ut1 | tdt",
                                          "output type should be utc | ut1 | tdt"};
  static const char* const kScales[] = {"utc", "ut1", "tdt", "UTC", "xyz", "ut", "tdtt"};
  Inputs in(4);
  Watchdog dog("tconv, tcset");
  const char* const unset = "unset";
  for (int i = 0; i < kCalls; ++i) {
    // Offsets: mostly the default model, sometimes any double at all.
    if (i % 4096 == 0) {
      const bool model = (i / 4096) % 2 == 0;
      ASSERT_EQ(tcset("tdt-utc", nullptr, model ? 0.0 : in.any(60.0)), 0);
      ASSERT_EQ(tcset("ut1-utc", nullptr, model ? 0.0 : in.any(0.5)), 0);
    }
    std::string spec;
    if (i % 8 == 0) {
      for (int k = in.in(0, 9); k > 0; --k) spec += static_cast<char>(in.in(1, 255));
    } else {
      spec = std::string(kScales[in.next() % 7]) + (i % 16 == 1 ? "-" : ":") + kScales[in.next() % 7];
    }
    const double rjd = in.any(51545.0);
    const char* msg = unset;
    dog.tick();
    const double out = tconv(spec.c_str(), &msg, rjd);
    if (msg != unset) {
      ASSERT_EQ(out, OSMIL1_FAILURE) << spec;
      ASSERT_TRUE(msg == std::string(kMessages[0]) || msg == std::string(kMessages[1]) ||
                  msg == std::string(kMessages[2]))
          << spec;
    } else if (std::isnan(rjd)) {
      ASSERT_TRUE(std::isnan(out)) << spec;
    }

    const char* ident_msg = unset;
    const char* ident = (i & 1) ? "tdt-utx" : "";
    dog.tick();
    ASSERT_EQ(tcset(i % 32 == 0 ? nullptr : ident, &ident_msg, in.any(1.0)), -1);
    ASSERT_EQ(std::string(ident_msg), "identifier should be tdt-utc | ut1-utc");
  }
  ASSERT_EQ(tcset("tdt-utc", nullptr, 0.0), 0);
  ASSERT_EQ(tcset("ut1-utc", nullptr, 0.0), 0);

  // With the default model, dates within 1e100 days convert to finite dates.
  for (int i = 0; i < kCalls / 4; ++i) {
    const double rjd = in.magnitude(-320.0, 100.0);
    dog.tick();
    ASSERT_TRUE(std::isfinite(tconv("utc:tdt", nullptr, rjd))) << rjd;
    ASSERT_TRUE(std::isfinite(tconv("ut1:utc", nullptr, rjd))) << rjd;
  }
}

// --- Earth orientation, Kepler, the Sun ----------------------------------------

TEST(Robustness, EarthOrientation) {
  Inputs in(5);
  Watchdog dog("obliq, gmha, gmhadot");
  for (int i = 0; i < kCalls; ++i) {
    const double rjd = in.any(51545.0);
    double eps = -7.0, epsdot = -7.0;
    dog.tick();
    obliq(&eps, &epsdot, rjd);
    const double h = gmha(rjd);
    const double rate = gmhadot(rjd);
    obliq(nullptr, nullptr, rjd);  // nothing written, nothing read
    if (std::isnan(rjd) || std::isinf(rjd)) {
      ASSERT_TRUE(std::isnan(eps) || std::isinf(eps));
      ASSERT_TRUE(std::isnan(epsdot) || std::isinf(epsdot));
      ASSERT_TRUE(std::isnan(h)) << rjd;
      ASSERT_TRUE(std::isnan(rate) || std::isinf(rate));
      if (std::isnan(rjd)) {
        ASSERT_TRUE(std::isnan(eps) && std::isnan(epsdot) && std::isnan(rate));
      }
    } else if (std::fabs(rjd) <= 1e100) {
      ASSERT_TRUE(std::isfinite(eps) && std::isfinite(epsdot) && std::isfinite(rate)) << rjd;
      ASSERT_TRUE(h >= 0.0 && h < kTwoPi) << rjd;
    } else {
      // Beyond: the cubics overflow, and gmha is NaN rather than out of range.
      ASSERT_TRUE(std::isnan(h) || (h >= 0.0 && h < kTwoPi)) << rjd;
    }
  }
}

TEST(Robustness, KeplersEquation) {
  static const std::string kNonElliptic = "eanom - non-elliptic orbit";
  static const std::string kNoConvergence = "eanom: eccentric anomaly iteration failed to converge";
  Inputs in(6);
  Watchdog dog("eanom");
  const char* const unset = "unset";
  for (int i = 0; i < kCalls; ++i) {
    const double manom = in.any(3.0);
    double ecc;
    switch (i % 4) {
      case 0:
        ecc = in.any(0.5);
        break;
      case 1:
        ecc = 1.0 - std::fabs(in.magnitude(-17.0, 0.0));  // close to 1
        break;
      default:
        ecc = in.uniform(0.0, 1.0);
    }
    const char* msg = unset;
    dog.tick();
    const double e = eanom(&msg, manom, ecc);
    if (ecc < 0.0 || ecc > 1.0) {
      ASSERT_EQ(e, OSMIL1_FAILURE);
      ASSERT_EQ(msg, kNonElliptic);
    } else if (msg != unset) {
      ASSERT_EQ(e, OSMIL1_FAILURE);
      ASSERT_EQ(msg, kNoConvergence) << manom << " " << ecc;
    } else {
      ASSERT_TRUE(std::isfinite(e)) << manom << " " << ecc;
      ASSERT_TRUE(std::isfinite(manom) && !std::isnan(ecc));
    }
    // A NaN or infinite manom, or a NaN ecc, never converges.
    if (!std::isfinite(manom) || std::isnan(ecc)) {
      ASSERT_EQ(e, OSMIL1_FAILURE);
    }
  }
}

TEST(Robustness, SolarPosition) {
  Inputs in(7);
  Watchdog dog("sunpos");
  const char* const unset = "unset";
  for (int i = 0; i < kCalls; ++i) {
    const double rjd = (i & 1) ? in.any(51545.0) : in.uniform(-20674415.0, 8587431.0);
    double sun[3] = {-7.0, -7.0, -7.0};
    const char* msg = unset;
    dog.tick();
    const int status = sunpos(sun, &msg, rjd);
    const bool valid = rjd >= -20674415.759006828 && rjd <= 8587431.9494830184;
    if (valid) {
      ASSERT_EQ(status, 0) << rjd;
      ASSERT_EQ(msg, unset);
      ASSERT_TRUE(finite3(sun)) << rjd;
      const double r = std::sqrt(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
      ASSERT_TRUE(r > 0.9 * kAu && r < 1.1 * kAu) << rjd << " " << r;
      double eps;
      obliq(&eps, nullptr, rjd);
      ASSERT_LE(std::fabs(sun[2]) / r, std::fabs(std::sin(eps)) * (1.0 + 1e-12) + 1e-15) << rjd;
    } else if (status == -1 || !std::isfinite(rjd)) {
      ASSERT_EQ(status, -1) << rjd;
      ASSERT_NE(msg, unset);
      ASSERT_TRUE(sun[0] == -7.0 && sun[1] == -7.0 && sun[2] == -7.0) << "sun written on -1";
    }
  }
}

// --- Geodesy and view location -----------------------------------------------

// A position: near the surface, far out, near the centre, on the axis or in
// the equatorial plane, or made of hostile values.
std::array<double, 3> position(Inputs& in) {
  std::array<double, 3> p;
  switch (in.next() % 8) {
    case 0:  // hostile components
      for (double& v : p) v = in.any(kA);
      break;
    case 1:  // within 100 km of the centre, down to subnormal sizes
      for (double& v : p) v = in.magnitude(-320.0, 5.0);
      break;
    case 2:  // on the axis
      p = {(in.next() & 1) ? 0.0 : -0.0, (in.next() & 1) ? 0.0 : -0.0, in.magnitude(-320.0, 12.0)};
      break;
    case 3:  // a hair off the axis
      p = {in.magnitude(-320.0, -3.0), in.magnitude(-320.0, -3.0), in.magnitude(3.0, 9.0)};
      break;
    case 4:  // in the equatorial plane
      p = {in.magnitude(-3.0, 9.0), in.magnitude(-3.0, 9.0), (in.next() & 1) ? 0.0 : -0.0};
      break;
    default: {  // at the surface up to far out
      const double r = kA * (1.0 + std::fabs(in.magnitude(-9.0, 3.0)));
      const double lat = in.uniform(-kHalfPi, kHalfPi), lon = in.uniform(-kPi, kPi);
      p = {r * std::cos(lat) * std::cos(lon), r * std::cos(lat) * std::sin(lon), r * std::sin(lat)};
    }
  }
  return p;
}

// Finite, squares that neither overflow nor all underflow to 0.
bool regular(const std::array<double, 3>& p) {
  const double big = std::max({std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])});
  return finite3(p.data()) && big < 1e150 && big > 1e-150;
}

// Within about 1e-162 m of the centre every square underflows to 0: the
// position is the centre to the arithmetic.
bool at_centre(const std::array<double, 3>& p) {
  return std::fabs(p[0]) < 1e-170 && std::fabs(p[1]) < 1e-170 && std::fabs(p[2]) < 1e-170;
}

TEST(Robustness, CelestialToGeodetic) {
  Inputs in(8);
  Watchdog dog("ctogd, osmi_ctogd_n");
  std::vector<double> batch_pos, batch_geo, batch_partials;
  for (int i = 0; i < kCalls; ++i) {
    const std::array<double, 3> p = position(in);
    const double gha = (i % 4 == 0) ? in.any(1.0) : in.uniform(-10.0, 10.0);
    double geo[3], partials[9], plain[3];
    dog.tick();
    ctogd(p.data(), geo, partials, gha);
    ctogd(p.data(), plain, nullptr, gha);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(same_bits(geo[k], plain[k])) << "partials change geo";
    ASSERT_EQ(partials[5], 0.0);

    const bool nan_xy = std::isnan(p[0]) || std::isnan(p[1]);
    if (regular(p)) {
      ASSERT_TRUE(geo[0] >= -kHalfPi && geo[0] <= kHalfPi) << p[0] << " " << p[1] << " " << p[2];
      ASSERT_TRUE(std::isfinite(geo[2])) << p[0] << " " << p[1] << " " << p[2];
      if (std::isfinite(gha)) ASSERT_TRUE(geo[1] >= -kPi && geo[1] < kPi) << gha;
      else ASSERT_TRUE(std::isnan(geo[1]));
      if (p[0] == 0.0 && p[1] == 0.0) {
        ASSERT_EQ(std::fabs(geo[0]), kHalfPi);
      }
    } else if (nan_xy) {
      for (int k = 0; k < 9; ++k) {
        if (k != 5) {
          ASSERT_TRUE(std::isnan(partials[k])) << k;
        }
      }
      ASSERT_TRUE(std::isnan(geo[0]) && std::isnan(geo[1]) && std::isnan(geo[2]));
    } else if (std::isnan(p[2])) {
      ASSERT_TRUE(std::isnan(geo[0]) && std::isnan(geo[2]));
    } else if (at_centre(p)) {
      // As at the centre itself: NaN latitude and height, partials other
      // than element 5 not finite (NaN at the centre exactly).
      ASSERT_TRUE(std::isnan(geo[0]) && std::isnan(geo[2])) << p[0] << " " << p[1] << " " << p[2];
      const bool centre = p[0] == 0.0 && p[1] == 0.0 && p[2] == 0.0;
      for (int k = 0; k < 9; ++k) {
        if (k != 5) {
          ASSERT_TRUE(centre ? std::isnan(partials[k]) : !std::isfinite(partials[k])) << k;
        }
      }
    } else {
      // Infinite or overflowing components: a latitude never outside its
      // range, and past 1.35e154 m (the largest square root of a double)
      // no finite height.
      ASSERT_TRUE(std::isnan(geo[0]) || std::fabs(geo[0]) <= kHalfPi);
      const double big = std::max({std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])});
      if (finite3(p.data()) && big > 1.35e154) {
        ASSERT_FALSE(std::isfinite(geo[2])) << p[0] << " " << p[1] << " " << p[2];
      }
    }

    // The batch form gives the same bits, in batches of every size up to 64.
    batch_pos.insert(batch_pos.end(), p.begin(), p.end());
    batch_geo.insert(batch_geo.end(), geo, geo + 3);
    batch_partials.insert(batch_partials.end(), partials, partials + 9);
    if (batch_pos.size() / 3 == static_cast<std::size_t>(i % 64) + 1 || i + 1 == kCalls) {
      const std::size_t n = batch_pos.size() / 3;
      std::vector<double> g(3 * n), d(9 * n);
      // The batch runs with the last gha; redo the single calls with it.
      for (std::size_t j = 0; j < n; ++j) {
        ctogd(&batch_pos[3 * j], &batch_geo[3 * j], &batch_partials[9 * j], gha);
      }
      dog.tick();
      osmi_ctogd_n(n, batch_pos.data(), g.data(), d.data(), gha);
      for (std::size_t j = 0; j < 3 * n; ++j) ASSERT_TRUE(same_bits(g[j], batch_geo[j])) << j;
      for (std::size_t j = 0; j < 9 * n; ++j) ASSERT_TRUE(same_bits(d[j], batch_partials[j])) << j;
      batch_pos.clear();
      batch_geo.clear();
      batch_partials.clear();
    }
  }
  osmi_ctogd_n(0, nullptr, nullptr, nullptr, 0.0);  // nothing read, nothing written
}

TEST(Robustness, CelestialToTopocentric) {
  Inputs in(9);
  Watchdog dog("ctotc");
  for (int i = 0; i < kCalls; ++i) {
    const std::array<double, 3> p = position(in);
    double obs[3];
    if (i % 4 == 0) {
      for (double& v : obs) v = in.any(1.0);
    } else {
      obs[0] = in.uniform(-kHalfPi, kHalfPi);
      obs[1] = in.uniform(-10.0, 10.0);
      obs[2] = in.uniform(-1e4, 1e8);
    }
    const double gha = (i % 8 == 0) ? in.any(1.0) : in.uniform(-10.0, 10.0);
    double topo[3], partials[9];
    dog.tick();
    ctotc(p.data(), obs, topo, partials, gha);
    // The longitude and gha enter through their sum, which may overflow.
    const bool finite_in = finite3(p.data()) && finite3(obs) && std::isfinite(gha + obs[1]) &&
                           std::fabs(p[0]) < 1e150 && std::fabs(p[1]) < 1e150 &&
                           std::fabs(p[2]) < 1e150 && std::fabs(obs[2]) < 1e150;
    if (finite_in) {
      ASSERT_TRUE(std::isfinite(topo[2]) && topo[2] >= 0.0)
          << topo[2] << ": " << p[0] << " " << p[1] << " " << p[2] << " from " << obs[0] << " "
          << obs[1] << " " << obs[2] << " gha " << gha;
      if (topo[2] > 0.0) {
        ASSERT_TRUE(topo[0] >= 0.0 && topo[0] < kTwoPi) << topo[0];
        ASSERT_TRUE(topo[1] >= -kHalfPi && topo[1] <= kHalfPi) << topo[1];
      } else {
        ASSERT_TRUE(std::isnan(topo[1]));  // the target at the observer
      }
    } else if (std::isnan(p[0]) || std::isnan(p[1]) || std::isnan(p[2]) || std::isnan(obs[0]) ||
               std::isnan(obs[2]) || std::isnan(gha) || std::isnan(obs[1])) {
      ASSERT_TRUE(std::isnan(topo[2]) || std::isnan(topo[1]) || std::isnan(topo[0]));
    }
    // Inputs and outputs may overlap: the same call in place gives the same.
    double inplace[9] = {p[0], p[1], p[2]};
    ctotc(inplace, obs, inplace, nullptr, gha);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(same_bits(inplace[k], topo[k])) << k;
  }
}

TEST(Robustness, LineOfSightIntersection) {
  Inputs in(10);
  Watchdog dog("locate");
  for (int i = 0; i < kCalls; ++i) {
    const std::array<double, 3> p = position(in);
    double posvel[6] = {p[0], p[1], p[2]};
    double att[3], view[2];
    const bool hostile = i % 4 == 0;
    for (int k = 3; k < 6; ++k) posvel[k] = hostile ? in.any(7000.0) : in.uniform(-8000.0, 8000.0);
    for (double& a : att) a = hostile ? in.any(0.1) : in.uniform(-0.5, 0.5);
    for (double& v : view) v = hostile ? in.any(0.5) : in.uniform(-1.2, 1.2);
    double point[3] = {-7.0, -7.0, -7.0};
    dog.tick();
    const int status = locate(posvel, att, view, point);
    ASSERT_TRUE(status == OSMI_LOCATE_OK || status == OSMI_LOCATE_MISS ||
                status == OSMI_LOCATE_BEHIND);
    if (status != OSMI_LOCATE_OK) {
      ASSERT_TRUE(point[0] == -7.0 && point[1] == -7.0 && point[2] == -7.0) << "point written";
      continue;
    }
    // A point found from a regular position outside the Earth lies on the
    // ellipsoid.
    const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    if (!hostile && r > kA * 1.01 && r < 1e9 && finite3(point)) {
      const double f = (point[0] * point[0] + point[1] * point[1]) / (kA * kA) +
                       (point[2] * point[2]) / (kB * kB);
      ASSERT_NEAR(f, 1.0, 1e-6) << p[0] << " " << p[1] << " " << p[2];
    }

  }
}

}  // namespace
