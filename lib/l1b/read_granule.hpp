// SPDX-License-Identifier: MIT
// The reading stage of the Level-1B step: the Level-1A granule, the
// calibration table it names, and its lines block by block.
#pragma once

#include <cstddef>
#include <string>

#include "compute_lines.hpp"
#include "l1a.hpp"
#include "l1b.hpp"

namespace osmi_l1b {

// The calibration table of a granule: the option, or the granule's attribute
// in the granule's folder. The attribute must be a bare file name, so that a
// granule cannot point the step at a file elsewhere.
std::string table_path(const std::string &l1a_path, const L1A &g, const Options &o);

// Lines first .. first + n - 1 of `g` into `block`.
void read_lines(const L1A &g, std::size_t first, std::size_t n, LinesIn &block);

}  // namespace osmi_l1b
