// SPDX-License-Identifier: MIT
// The check of a table's raw vdata headers before HDF4 interprets any.
#pragma once

#include <cstdint>

#include "calibration/element_source.hpp"

namespace osmil1::cal {

// A vdata header that is sound in itself but counts records without data.
struct VdataHeaderProblem {
  bool unbacked = false;    // set when this was the header that failed
  char name[65] = {};       // the vdata's name
  std::int64_t records = 0; // records the header gives
  std::int64_t held = 0;    // whole records of the header's size the stored data holds
};


// Checks the raw header (the DFTAG_VH element) of every vdata of a file
// before HDF4 interprets any: it must lie inside its element, name a vdata and
// class of at most 64 characters, give every field a number type, and lay out
// the record without gaps or overlaps (each field's size its order times its
// type's size, each field inside the record, the sizes adding up to the
// record size), and the file must hold the data of every record it counts.
// HDF4 takes these numbers as they stand and reads records by them. Returns
// 0, -2 (OSMI_CAL_ERR_READ) for a header that fails, or -4
// (OSMI_CAL_ERR_NO_MEMORY) when the buffer for the headers cannot be had.
// When a sound header counts records whose data the file does not hold,
// `problem` (unless null) says which. A caller whose file HDF4 has open holds
// the HDF4 lock.
int check_vdata_headers(const ElementSource& file, VdataHeaderProblem* problem = nullptr);

}  // namespace osmil1::cal
