// SPDX-License-Identifier: MIT
// The band units a Level-1B file records, checked with UDUNITS-2: readers
// (xarray with cf_xarray/pint, CF checkers) take them from the file as
// UDUNITS-2 reads them.
#pragma once

#include <string>

namespace osmi_l1b {

// The units of the calibrated bands when no other is given.
inline constexpr const char *kDefaultUnits = "mW cm-2 um-1 sr-1";

// The units every band's units must convert to: a spectral radiance's.
inline constexpr const char *kSpectralRadianceUnits = "W m-2 sr-1 um-1";

// Throws Error "the band units \"...\" ..." unless `units` is text UDUNITS-2
// reads as units that it converts to kSpectralRadianceUnits. Empty text,
// which UDUNITS-2 would read as the number 1, is refused too. Reads
// UDUNITS-2's unit database once per process, unless `units` is
// kDefaultUnits, which pass unread.
void check_units(const std::string &units);

}  // namespace osmi_l1b
