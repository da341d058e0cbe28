// SPDX-License-Identifier: MIT
// The default band units, which the step takes without reading UDUNITS-2's
// database: that database reads them, as a spectral radiance, 10 times the
// W m-2 sr-1 um-1 (1 mW / 1 cm2 = 1e-3 W / 1e-4 m2).
#include <gtest/gtest.h>
#include <udunits2.h>

#include "l1b/lines/units_check.hpp"

TEST(DefaultUnits, AreASpectralRadianceInUdunitsDatabase) {
  ut_set_error_message_handler(ut_ignore);
  ut_system *system = ut_read_xml(nullptr);
  ASSERT_NE(system, nullptr) << "UDUNITS-2's database cannot be read";
  ut_unit *given = ut_parse(system, osmi_l1b::kDefaultUnits, UT_UTF8);
  ut_unit *radiance = ut_parse(system, osmi_l1b::kSpectralRadianceUnits, UT_UTF8);
  ASSERT_NE(given, nullptr);
  ASSERT_NE(radiance, nullptr);
  ASSERT_NE(ut_are_convertible(given, radiance), 0);
  cv_converter *to = ut_get_converter(given, radiance);
  ASSERT_NE(to, nullptr);
  EXPECT_DOUBLE_EQ(cv_convert_double(to, 1.0), 10.0);
  cv_free(to);
  ut_free(radiance);
  ut_free(given);
  ut_free_system(system);
}

TEST(DefaultUnits, PassAndOthersAreStillChecked) {
  EXPECT_NO_THROW(osmi_l1b::check_units(osmi_l1b::kDefaultUnits));
  EXPECT_NO_THROW(osmi_l1b::check_units("W m-2 sr-1 um-1"));
  EXPECT_ANY_THROW(osmi_l1b::check_units("m"));
  EXPECT_ANY_THROW(osmi_l1b::check_units(""));
}
