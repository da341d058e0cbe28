// SPDX-License-Identifier: MIT
// The band units a Level-1B file records, checked with UDUNITS-2: readers
// (xarray with cf_xarray/pint, CF checkers) take them from the file as
// UDUNITS-2 reads them.
#pragma once

#include <string>

namespace osmi_l1b {

// Throws Error "the band units \"...\" ..." unless `units` is text UDUNITS-2
// reads as units. Empty text, which UDUNITS-2 would read as the number 1,
// is refused too. Reads UDUNITS-2's unit database once per process.
void check_units(const std::string &units);

}  // namespace osmi_l1b
