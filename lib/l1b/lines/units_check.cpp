// SPDX-License-Identifier: MIT
#include "l1b/lines/units_check.hpp"

#include <udunits2.h>

#include <memory>

#include "error/error.hpp"

namespace osmi_l1b {

namespace {

// UDUNITS-2's unit system from its database, loaded once. Its own messages
// to standard error are silenced: the step reports in its own words.
ut_system *unit_system() {
  static const std::unique_ptr<ut_system, void (*)(ut_system *)> system = [] {
    ut_set_error_message_handler(ut_ignore);
    return std::unique_ptr<ut_system, void (*)(ut_system *)>(ut_read_xml(nullptr), ut_free_system);
  }();
  if (!system) throw Error("the band units cannot be checked: UDUNITS-2's unit database cannot be read");
  return system.get();
}

}  // namespace

void check_units(const std::string &units) {
  if (units.empty())
    throw Error("the band units are empty: give the units of the table's values",
                ErrorKind::kBadArgument);
  // The default units are a spectral radiance's (the tests hold them to
  // UDUNITS-2's database): a run that keeps them reads no database, which
  // costs a run of a short granule a fifth of its time.
  if (units == kDefaultUnits) return;
  ut_unit *unit = ut_parse(unit_system(), units.c_str(), UT_UTF8);
  if (unit == nullptr)
    throw Error("the band units \"" + units +
                    "\" are not units UDUNITS-2 can read (for example \"" + kDefaultUnits + "\")",
                ErrorKind::kBadArgument);
  // The bands are spectral radiances: units of anything else (a length, a
  // plain radiance) are refused.
  ut_unit *radiance = ut_parse(unit_system(), kSpectralRadianceUnits, UT_UTF8);
  const bool convertible = radiance != nullptr && ut_are_convertible(unit, radiance) != 0;
  ut_free(radiance);
  ut_free(unit);
  if (!convertible)
    throw Error("the band units \"" + units +
                    "\" are not those of a spectral radiance: UDUNITS-2 " +
                    "cannot convert them to " + kSpectralRadianceUnits,
                ErrorKind::kBadArgument);
}

}  // namespace osmi_l1b
