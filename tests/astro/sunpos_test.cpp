// SPDX-License-Identifier: MIT
// The Sun: sunpos.
#include <erfa.h>
#include <erfam.h>
#include <gtest/gtest.h>
#include <osmil1.h>

#include <cmath>
#include <limits>

#include "support/bits.hpp"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kAuM = 149597870660.0;  // the theory's astronomical unit (m)
constexpr double kArcsecPerRad = 206264.80624709636;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr char kNonElliptic[] = "eanom - non-elliptic orbit";
constexpr char kNoConvergence[] = "eanom: eccentric anomaly iteration failed to converge";

double norm(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Against ERFA's precise geometric Earth: eraEpv00 gives the heliocentric
// Earth in the ICRS frame; negated it is the geocentric Sun, and eraPmat06
// turns it to the mean equator and equinox of date. Every 3 hours from 1950
// to 2050, rjd used as TT. The theory's own error, measured over this span,
// is 14.35" at most (RMS 4.36") in direction and 2,776 km in distance.
TEST(Sunpos, AgreesWithAPreciseEphemeris1950To2050) {
  const double tol_arcsec = 15.0;
  const double tol_rms_arcsec = 4.6;
  const double tol_m = 3.0e6;
  const double erfa_au_m = ERFA_DAU;

  double worst_arcsec = 0.0, worst_rjd = 0.0, sum_sq = 0.0, worst_m = 0.0;
  long count = 0;
  for (long k = 0;; ++k) {
    const double rjd = 33282.5 + static_cast<double>(k) * 0.125;
    if (rjd > 69807.5) break;
    double pvh[2][3], pvb[2][3], rbp[3][3], sun_icrs[3], ref[3], sun[3];
    eraEpv00(2400000.5, rjd - 0.5, pvh, pvb);
    eraPmat06(2400000.5, rjd - 0.5, rbp);
    for (int i = 0; i < 3; ++i) sun_icrs[i] = -pvh[0][i];
    eraRxp(rbp, sun_icrs, ref);
    ASSERT_EQ(sunpos(sun, nullptr, rjd), 0) << "rjd " << rjd;

    double cross[3];
    eraPxp(sun, ref, cross);
    const double arcsec = std::atan2(eraPm(cross), eraPdp(sun, ref)) * kArcsecPerRad;
    if (arcsec > worst_arcsec) {
      worst_arcsec = arcsec;
      worst_rjd = rjd;
    }
    sum_sq += arcsec * arcsec;
    worst_m = std::fmax(worst_m, std::fabs(norm(sun) - eraPm(ref) * erfa_au_m));
    ++count;
  }
  EXPECT_LE(worst_arcsec, tol_arcsec) << "at rjd " << worst_rjd;
  EXPECT_LE(std::sqrt(sum_sq / static_cast<double>(count)), tol_rms_arcsec);
  EXPECT_LE(worst_m, tol_m);
}

// An independent evaluation of the theory in long double: the same tables of
// elements and periodic terms, but Kepler's equation solved by plain Newton,
// the true anomaly from atan2(sqrt(1 - e^2) sin E, cos E - e) and the
// unperturbed distance as a (1 - e cos E). Returns the longitude (radians)
// and the distance (astronomical units).
struct Theory {
  long double lambda;
  long double r_au;
};

Theory theory(double rjd) {
  const long double t = (static_cast<long double>(rjd) - 15020.0L) / 36525.0L;
  const long double deg = 3.14159265358979323846264338327950288L / 180.0L;
  const long double m = 358.47583L + t * (35999.04975L + t * (-0.00015L + t * -3.3e-06L));
  const long double lp = 99.69668L + t * (36000.76892L + t * 0.0003025L);
  const long double e = 0.01675104L + t * (-4.18e-05L + t * -1.26e-07L);

  const long double mr = m * deg;
  long double ea = mr + e * sinl(mr);
  for (int i = 0; i < 8; ++i) ea -= (ea - e * sinl(ea) - mr) / (1.0L - e * cosl(ea));
  const long double nu = atan2l(sqrtl(1.0L - e * e) * sinl(ea), cosl(ea) - e);

  const long double a1 = (153.23L + 22518.7541L * t) * deg;
  const long double a2 = (216.57L + 45037.5082L * t) * deg;
  const long double a3 = (312.69L + 32964.3577L * t) * deg;
  const long double a4 = (350.74L + 445267.1142L * t - 0.00144L * t * t) * deg;
  const long double a5 = (231.19L + 20.2L * t) * deg;
  const long double a6 = (353.4L + 65928.7155L * t) * deg;

  const long double dlambda = 0.00134L * cosl(a1) + 0.00154L * cosl(a2) + 0.002L * cosl(a3) +
                              0.00179L * sinl(a4) + 0.00178L * sinl(a5);
  const long double dr = 5.43e-06L * sinl(a1) + 1.575e-05L * sinl(a2) + 1.627e-05L * sinl(a3) +
                         3.076e-05L * cosl(a4) + 9.27e-06L * sinl(a6);
  return {(lp - m) * deg + nu + dlambda * deg, 1.0000002L * (1.0L - e * cosl(ea)) + dr};
}

// Every 10 days from 1900 to 2100: the vector's length is R astronomical
// units, it lies in the ecliptic of date at the theory's longitude, and its
// declination never exceeds the obliquity. The tolerance covers the rounding
// of the double-precision evaluation (mean anomaly and longitude near 7e4
// degrees carry about 1e-13 rad).
TEST(Sunpos, IsTheTheorysEclipticVectorRotatedByTheObliquity) {
  const double tol_rel = 1e-12;
  const double tol_rad = 1e-15;
  for (double rjd = 15020.0; rjd <= 88069.5; rjd += 10.0) {
    SCOPED_TRACE(rjd);
    double sun[3];
    ASSERT_EQ(sunpos(sun, nullptr, rjd), 0);
    double eps = 0.0;
    obliq(&eps, nullptr, rjd);

    const Theory th = theory(rjd);
    const long double r_m = th.r_au * kAuM;
    const long double ref[3] = {-r_m * cosl(th.lambda), -r_m * sinl(th.lambda) * cosl(eps),
                                -r_m * sinl(th.lambda) * sinl(eps)};
    const long double length = norm(sun);
    EXPECT_LE(fabsl(length - r_m), tol_rel * r_m);
    for (int i = 0; i < 3; ++i) EXPECT_LE(fabsl(sun[i] - ref[i]), tol_rel * r_m) << "component " << i;

    const long double dec = asinl(sun[2] / length);
    EXPECT_LE(fabsl(dec), eps + tol_rad);
  }
}

// 2000 January 1, 12h: small positive x, negative y and z; right ascension
// near 281 degrees, declination near -23 degrees, a little under 1 AU.
TEST(Sunpos, AtJ2000PointsToRightAscension281Declination23South) {
  double sun[3];
  ASSERT_EQ(sunpos(sun, nullptr, 51545.0), 0);
  EXPECT_GT(sun[0], 0.0);
  EXPECT_LT(sun[1], 0.0);
  EXPECT_LT(sun[2], 0.0);
  const double r = norm(sun);
  const double ra_deg = std::atan2(sun[1], sun[0]) * 180.0 / kPi + 360.0;
  const double dec_deg = std::asin(sun[2] / r) * 180.0 / kPi;
  EXPECT_NEAR(ra_deg, 281.0, 0.5);
  EXPECT_NEAR(dec_deg, -23.0, 0.1);
  EXPECT_GT(r / kAuM, 0.98);
  EXPECT_LT(r / kAuM, 1.0);
}

// Success and failure at the edges of the eccentricity polynomial. The bounds
// were found by bisection over doubles in a scratch program evaluating
// e = (-1.26e-07 T - 4.18e-05) T + 0.01675104 with T = (rjd - 15020.0) /
// 36525.0: the first rjd of each pair gives e = 0 or just above (the theory
// still succeeds), the next double e < 0. Infinite times give e = -inf.
TEST(Sunpos, FailsOnlyThroughEanomAndLeavesSunUnchanged) {
  struct Case {
    double rjd;
    const char *message;  // null: success
  };
  const Case cases[] = {
      {51545.0, nullptr},
      {8587431.9494830184, nullptr},  // e = 0 exactly
      {8587431.9494830202, kNonElliptic},
      {-20674415.759006828, nullptr},
      {-20674415.759006832, kNonElliptic},
      {kInf, kNonElliptic},
      {-kInf, kNonElliptic},
      {kNaN, kNoConvergence},
  };
  static const char kUntouched[] = "untouched";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rjd);
    double sun[3] = {1.5, -2.5, 3.5};
    const char *msg = kUntouched;
    const int status = sunpos(sun, &msg, c.rjd);
    if (c.message == nullptr) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(msg, kUntouched);
      EXPECT_TRUE(std::isfinite(sun[0]) && std::isfinite(sun[1]) && std::isfinite(sun[2]));
      continue;
    }
    EXPECT_EQ(status, -1);
    ASSERT_NE(msg, kUntouched);
    ASSERT_NE(msg, nullptr);
    EXPECT_STREQ(msg, c.message);
    EXPECT_BITS(sun[0], 1.5);
    EXPECT_BITS(sun[1], -2.5);
    EXPECT_BITS(sun[2], 3.5);

    // The same with msg null: -1, sun unchanged, nothing written.
    EXPECT_EQ(sunpos(sun, nullptr, c.rjd), -1);
    EXPECT_BITS(sun[0], 1.5);
    EXPECT_BITS(sun[1], -2.5);
    EXPECT_BITS(sun[2], 3.5);
  }
}

}  // namespace
