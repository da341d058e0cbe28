// SPDX-License-Identifier: MIT
// The reading stage of the Level-1B step: the calibration table a Level-1A
// granule names. The granule itself is read block by block through
// L1AReader (l1a.hpp).
#pragma once

#include <string>

#include "l1a.hpp"
#include "l1b.hpp"

namespace osmi_l1b {

// The calibration table of a granule: the option, or the granule's attribute
// in the granule's folder. The attribute must be a bare file name, so that a
// granule cannot point the step at a file elsewhere.
std::string table_path(const std::string &l1a_path, const L1AHeader &g, const Options &o);

}  // namespace osmi_l1b
