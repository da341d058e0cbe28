// SPDX-License-Identifier: MIT
// The calibration table reader as the rest of the family calls it: the entry
// selection and the parameter reads over a table HDF4 has open, which expect
// the caller to hold the HDF4 lock, or over one the library reads itself,
// and the whole load through a path.
#pragma once

#include <cstdint>

#include "calibration/table_format.hpp"

namespace osmil1::cal {

class HdfFile;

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

// The same two steps over a table the library reads itself (a load through
// a path): no HDF4 call and no lock. `reads` receives how many of the nine
// field lists were read, in the reader's order, before a failure.
int select_entry(const HdfFile& file, std::int16_t start_year, std::int16_t start_day,
                 std::int16_t end_day, std::int32_t scan_msec, std::int16_t* cal_year,
                 std::int16_t* cal_day, std::int32_t* cal_msec, EntryEnd* end = nullptr) noexcept;
int read_parameters(const HdfFile& file, std::int32_t index, float* eoffset, float* egain,
                    float* tempcorr, float* mirror, float* t_const, float* t_linear,
                    float* t_quadratic, float* slopes, float* dcs, float* scan_mod,
                    int& reads) noexcept;

// get_cal_osmi: the library reads the table itself, with every check of a
// table HDF4 would be given; no HDF4 call and no lock. The selected
// entry's end goes to `end` (unless null) with its start.
int load_table(const char* cal_path, std::int16_t start_year, std::int16_t start_day,
               std::int16_t end_day, std::int32_t scan_msec, std::int16_t* cal_year,
               std::int16_t* cal_day, std::int32_t* cal_msec, float* eoffset, float* egain,
               float* tempcorr, float* mirror, float* t_const, float* t_linear, float* t_quadratic,
               float* slopes, float* dcs, float* scan_mod, EntryEnd* end = nullptr) noexcept;

}  // namespace osmil1::cal
