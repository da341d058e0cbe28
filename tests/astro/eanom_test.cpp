// SPDX-License-Identifier: MIT
// Kepler's equation: eanom.
#include <gtest/gtest.h>
#include <osmil1.h>

#include <cmath>
#include <limits>

#include "support/bits.hpp"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr char kNonElliptic[] = "eanom - non-elliptic orbit";
constexpr char kNoConvergence[] = "eanom: eccentric anomaly iteration failed to converge";

// What a case must give.
enum class Expect {
  kManom,          // manom itself, to the bit
  kPlusZero,       // +0, to the bit
  kRoot,           // a root of E - ecc sin E = manom (checked independently)
  kNonElliptic,    // the failure value and kNonElliptic
  kNoConvergence,  // the failure value and kNoConvergence
};

struct Case {
  const char *what;
  double manom;
  double ecc;
  Expect expect;
};

// Rows from the routine's stated behaviour, except where a comment says how a
// pair was found.
const Case kCases[] = {
    // ecc = 0: the first residual is 0, so manom comes back exactly.
    {"circular, 0", 0.0, 0.0, Expect::kManom},
    {"circular, -0", -0.0, 0.0, Expect::kManom},
    {"circular, 1", 1.0, 0.0, Expect::kManom},
    {"circular, 10", 10.0, 0.0, Expect::kManom},
    {"circular, -3", -3.0, 0.0, Expect::kManom},
    {"circular, 1e6", 1e6, 0.0, Expect::kManom},
    {"eccentricity -0 is accepted", 2.5, -0.0, Expect::kManom},

    // manom = 0 gives 0 for every eccentricity below 1.
    {"zero anomaly, ecc 0.1", 0.0, 0.1, Expect::kPlusZero},
    {"zero anomaly, ecc 0.5", 0.0, 0.5, Expect::kPlusZero},
    {"zero anomaly, ecc 0.9", 0.0, 0.9, Expect::kPlusZero},
    {"zero anomaly, ecc 0.999999", 0.0, 0.999999, Expect::kPlusZero},
    {"zero anomaly, ecc below 1", 0.0, 0.9999999999999999, Expect::kPlusZero},

    // Ordinary roots, and results that are not brought into [0, 2pi).
    {"ecc 0.0167", 1.0, 0.0167, Expect::kRoot},
    {"ecc 0.5", 1.0, 0.5, Expect::kRoot},
    {"ecc 0.9", 0.3, 0.9, Expect::kRoot},
    {"ecc 0.99", 3.0, 0.99, Expect::kRoot},
    {"small negative anomaly", -1e-3, 0.999, Expect::kRoot},
    {"not reduced, just below 10", 10.0, 0.3, Expect::kRoot},
    {"not reduced, just below -3", -3.0, 0.5, Expect::kRoot},
    {"not reduced, 100", 100.0, 0.7, Expect::kRoot},
    {"parabolic limit accepted", 2.0, 1.0, Expect::kRoot},

    // Found by a random scratch search over ecc = 1 - 10^-2.5 .. 1 - 10^-5.5
    // and manom = 2pi k + 10^-7 .. 10^-3, tracing the steps and keeping runs
    // that reach 100 steps with exactly one step below 1e-12 (here the 100th;
    // the others alternate in rounding noise just above it). One small step
    // is enough: the last iterate is returned as a solution.
    {"one small step at the step limit", 12.566879726644817, 0.99987318567942329,
     Expect::kRoot},

    // Eccentricities outside [0, 1].
    {"next double above 1", 1.0, 1.0000000000000002, Expect::kNonElliptic},
    {"smallest negative", 1.0, -4.9406564584124654e-324, Expect::kNonElliptic},
    {"hyperbolic", 1.0, 1.5, Expect::kNonElliptic},
    {"negative", 1.0, -0.5, Expect::kNonElliptic},
    {"plus infinity", 1.0, kInf, Expect::kNonElliptic},
    {"minus infinity", 1.0, -kInf, Expect::kNonElliptic},
    {"checked before the anomaly", kNaN, 2.0, Expect::kNonElliptic},

    // No step below 1e-12 within 100 steps.
    {"ecc 1, manom 0: 0/0 on the first step", 0.0, 1.0, Expect::kNoConvergence},
    {"NaN anomaly", kNaN, 0.5, Expect::kNoConvergence},
    {"NaN eccentricity", 1.0, kNaN, Expect::kNoConvergence},
    {"infinite anomaly", kInf, 0.5, Expect::kNoConvergence},

    // Cycles near ecc = 1 just past a multiple of 2pi. Found by a scratch scan
    // of ecc = 0.99800 .. 0.99999 in steps of 1e-5 and manom = 6.2832 ..
    // 6.3132 (and 12.5664 .. 12.5964) in steps of 1e-4, keeping pairs that
    // fail and whose 100th iterate lies 0.32 rad from the root. From the
    // first step the iterates of the first pair run round 10.23, 5.77, 6.01,
    // 6.29 and back.
    {"four-cycle past 2pi", 6.2896, 0.99842, Expect::kNoConvergence},
    {"four-cycle past 4pi", 12.5727, 0.99842, Expect::kNoConvergence},
    // Found by a scratch scan of ecc = 1 - 10^-(k/4) and manom = 2pi j +
    // 10^-12 .. 1: a two-cycle next to the root whose steps, 1.46e-12, stay
    // just above the tolerance.
    {"two-cycle in rounding noise", 12.566393001570558, 0.9999,
     Expect::kNoConvergence},
};

// Residual of Kepler's equation for a returned root, in long double: an
// independent check that the result solves the equation.
long double kepler_residual(double e_anom, double manom, double ecc) {
  const long double e = e_anom;
  return (e - static_cast<long double>(ecc) * sinl(e)) - static_cast<long double>(manom);
}

TEST(Eanom, CasesTable) {
  const double tol_rad = 1e-13;
  static const char kUntouched[] = "untouched";

  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    const char *msg = kUntouched;
    const double e = eanom(&msg, c.manom, c.ecc);

    switch (c.expect) {
      case Expect::kManom:
        EXPECT_BITS(e, c.manom);
        EXPECT_EQ(msg, kUntouched);
        break;
      case Expect::kPlusZero:
        EXPECT_BITS(e, 0.0);
        EXPECT_EQ(msg, kUntouched);
        break;
      case Expect::kRoot:
        EXPECT_EQ(msg, kUntouched);
        EXPECT_NE(e, OSMIL1_FAILURE);
        EXPECT_LE(fabsl(kepler_residual(e, c.manom, c.ecc)), tol_rad) << "E = " << e;
        // |E - M| = ecc |sin E|: the root lies within ecc of manom, on the
        // side of sin E, so it has not been reduced to a range.
        EXPECT_LE(std::fabs(e - c.manom), c.ecc) << "E = " << e;
        break;
      case Expect::kNonElliptic:
      case Expect::kNoConvergence: {
        EXPECT_BITS(e, OSMIL1_FAILURE);
        ASSERT_NE(msg, kUntouched);
        ASSERT_NE(msg, nullptr);
        EXPECT_STREQ(msg, c.expect == Expect::kNonElliptic ? kNonElliptic : kNoConvergence);
        // The same failure with msg null: nothing is written.
        EXPECT_BITS(eanom(nullptr, c.manom, c.ecc), OSMIL1_FAILURE);
        break;
      }
    }
  }
}

// The two unreduced cases land on the stated side of manom.
TEST(Eanom, UnreducedRootsLieJustBelowTheirAnomaly) {
  const double below_ten = eanom(nullptr, 10.0, 0.3);
  EXPECT_LT(below_ten, 10.0);
  EXPECT_GT(below_ten, 9.7);
  const double below_minus_three = eanom(nullptr, -3.0, 0.5);
  EXPECT_LT(below_minus_three, -3.0);
  EXPECT_GT(below_minus_three, -3.5);
}

}  // namespace
