// SPDX-License-Identifier: MIT
// The calibration table entry a granule's calibration uses, and the DC
// values it subtracts, with the entry's span for the product's attributes.
#pragma once

#include <string>

#include "l1a.hpp"

namespace osmi_l1b {

// The entry the calibration uses and the DC values it subtracts: the
// library's own selection for the granule's start, end day and first line.
struct Calibration {
  float dcs[768];
  std::string entry_start, entry_end;
};

// Selects the entry of `table` (read through `table_file`) for granule `g`
// (named `l1a_path` in messages). Throws Error naming the table, or the
// granule's start and the entries' spans when no entry covers it.
Calibration select_entry(const std::string &l1a_path, const std::string &table,
                         const std::string &table_file, const L1AHeader &g);

}  // namespace osmi_l1b
