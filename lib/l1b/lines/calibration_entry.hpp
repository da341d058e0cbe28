// SPDX-License-Identifier: MIT
// The calibration table entry a granule's calibration uses, with the entry's
// span for the product's attributes: the granule's one load of its table.
#pragma once

#include <osmil1.h>

#include <string>

#include "l1a/l1a.hpp"

namespace osmi_l1b {

// The calibration table of a granule: `table` when given, else the
// granule's attribute in the granule's folder. The attribute must be a bare
// file name, so that a granule cannot point the step at a file elsewhere.
std::string table_path(const std::string &l1a_path, const osmi_l1a::L1AHeader &g,
                       const std::string &table);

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
                         const std::string &table_file, const osmi_l1a::L1AHeader &g,
                         osmi_cal_context *ctx);

}  // namespace osmi_l1b
