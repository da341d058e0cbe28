// SPDX-License-Identifier: MIT
// The calibration table reader as the rest of the family calls it: the entry
// selection and the parameter reads over an open table, which expect the
// caller to hold the HDF4 lock, and the whole load, which takes it.
#pragma once

#include <cstdint>

#include "calibration/table_format.hpp"

namespace osmil1::cal {

// Values per parameter group as the reader returns them.
using table_format::kBandPositions;  // slopes, dcs: element b*96 + p
using table_format::kBands;
using table_format::kPositions;
using table_format::kScanModValues;

// The selected entry's end as "CalTime" holds it; year 0 marks an open
// entry.
struct EntryEnd {
  std::int16_t year = 0;
  std::int16_t day = 0;
  std::int32_t msec = 0;
};

// get_index_osmi over an open table; the caller holds the HDF4 lock. The
// selected entry's end goes to `end` (unless null) with its start.
int select_entry(std::int32_t file_id, std::int16_t start_year, std::int16_t start_day,
                 std::int16_t end_day, std::int32_t scan_msec, std::int16_t* cal_year,
                 std::int16_t* cal_day, std::int32_t* cal_msec,
                 EntryEnd* end = nullptr) noexcept;

// read_parm_data_osmi over an open table; the caller holds the HDF4 lock.
int read_parameters(std::int32_t file_id, std::int32_t index, float* eoffset, float* egain,
                    float* tempcorr, float* mirror, float* t_const, float* t_linear,
                    float* t_quadratic, float* slopes, float* dcs, float* scan_mod) noexcept;

// get_cal_osmi: takes the HDF4 lock for the whole load. The selected
// entry's end goes to `end` (unless null) with its start.
int load_table(const char* cal_path, std::int16_t start_year, std::int16_t start_day,
               std::int16_t end_day, std::int32_t scan_msec, std::int16_t* cal_year,
               std::int16_t* cal_day, std::int32_t* cal_msec, float* eoffset, float* egain,
               float* tempcorr, float* mirror, float* t_const, float* t_linear, float* t_quadratic,
               float* slopes, float* dcs, float* scan_mod, EntryEnd* end = nullptr) noexcept;

}  // namespace osmil1::cal
