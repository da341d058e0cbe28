// SPDX-License-Identifier: MIT
// The calibration table entry a granule's calibration uses, with the entry's
// span for the product's attributes: the granule's one load of its table.
#pragma once

#include <osmil1.h>

#include <string>

#include "l1a.hpp"

namespace osmi_l1b {

// The span of the entry the calibration uses: the library's own selection
// for the granule's start, end day and first line.
struct Calibration {
  std::string entry_start, entry_end;
};

// Loads the entry of `table` (read through `table_file`) for granule `g`
// (named `l1a_path` in messages) into `ctx`, the calibration context the
// granule's lines are then calibrated with, so that the table is opened once.
// Throws Error naming the table, or the granule's start and the entries'
// spans when no entry covers it.
Calibration select_entry(const std::string &l1a_path, const std::string &table,
                         const std::string &table_file, const L1AHeader &g,
                         osmi_cal_context *ctx);

}  // namespace osmi_l1b
