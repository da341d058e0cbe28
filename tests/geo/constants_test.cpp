// SPDX-License-Identifier: MIT
// The header's constants: the literals the routines' notes state (ctogd,
// osmi_gdtoc and locate for the ellipsoid, sunpos for the astronomical unit;
// TT - TAI is 32.184 s by definition),
// to the bit, and each derived one against its relation to a and e^2,
// computed here: to the bit where one rounding gives it, within one unit in
// the last place where two roundings do (b^2 = a^2 (1 - e^2)).
#include <gtest/gtest.h>
#include <osmil1.h>

#include <cmath>
#include <cstdio>

#include "geo/geo_support.hpp"

namespace {

using osmil1_test::bits;

TEST(Constants, TheHeadersLiteralsAndTheirRelations) {
  struct Stated {
    const char *name;
    double macro, stated;
  };
  const Stated stated[] = {
      {"OSMI_EARTH_A", OSMI_EARTH_A, osmil1_test::kA},
      {"OSMI_EARTH_E2", OSMI_EARTH_E2, osmil1_test::kE2},
      {"OSMI_PI", OSMI_PI, osmil1_test::kPi},
      {"OSMI_EARTH_1ME2", OSMI_EARTH_1ME2, 0.993305615000412},
      {"OSMI_EARTH_A2", OSMI_EARTH_A2, 40680622661377.69},
      {"OSMI_EARTH_B2", OSMI_EARTH_B2, 40408290911259.45},
      {"OSMI_AU", OSMI_AU, 149597870660.0},
      {"OSMI_TT_TAI", OSMI_TT_TAI, 32.184},
  };
  for (const Stated &s : stated) EXPECT_EQ(bits(s.macro), bits(s.stated)) << s.name;

  const double a = osmil1_test::kA, e2 = osmil1_test::kE2;
  EXPECT_EQ(bits(OSMI_2PI), bits(2.0 * osmil1_test::kPi));
  EXPECT_EQ(bits(OSMI_EARTH_1ME2), bits(1.0 - e2));
  EXPECT_EQ(bits(OSMI_EARTH_BOA), bits(std::sqrt(1.0 - e2)));
  EXPECT_EQ(bits(OSMI_EARTH_A2), bits(a * a));
  const double b2 = (a * a) * (1.0 - e2);
  EXPECT_LE(std::fabs(OSMI_EARTH_B2 - b2), std::nextafter(b2, INFINITY) - b2);
  char inverse_flattening[32];
  std::snprintf(inverse_flattening, sizeof inverse_flattening, "%.11g",
                1.0 / (1.0 - std::sqrt(1.0 - e2)));
  EXPECT_STREQ(inverse_flattening, "298.257");
  EXPECT_EQ(OSMI_EARTH_INVF, 298.257);
}

}  // namespace
