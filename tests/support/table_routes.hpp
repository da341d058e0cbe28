// SPDX-License-Identifier: MIT
// The second route to a table's values, for the tests that compare the two:
// get_cal_osmi reads a table through its path with the library's own reader;
// this reads it through HDF4, as get_cal_osmi did before and as a host
// program does with its own file identifier: the table inspection's open
// (its sealed copy, every check, then Hopen, SDstart and Vinitialize),
// get_index_osmi and read_parm_data_osmi on its HDF4 file identifier, and
// its close. Same arguments, statuses and outputs as get_cal_osmi.
#pragma once

#include <osmil1.h>

#include <cstdint>

namespace osmil1_test {

inline int get_cal_through_hdf4(const char* path, std::int16_t start_year, std::int16_t start_day,
                                std::int16_t end_day, std::int32_t scan_msec,
                                std::int16_t* cal_year, std::int16_t* cal_day,
                                std::int32_t* cal_msec, float* eoffset, float* egain,
                                float* tempcorr, float* mirror, float* t_const, float* t_linear,
                                float* t_quadratic, float* slopes, float* dcs, float* scan_mod) {
  if (path == nullptr) return OSMI_CAL_ERR_FILE;
  osmi_cal_table* table = nullptr;
  const int opened = osmi_cal_table_open(path, &table, nullptr);
  if (opened != OSMI_CAL_OK) return opened;
  const std::int32_t file_id = osmi_cal_table_file_id(table);
  const int index = get_index_osmi(file_id, start_year, start_day, end_day, scan_msec, cal_year,
                                   cal_day, cal_msec);
  if (index < 0) {
    osmi_cal_table_close(table);
    return index;
  }
  const int read = read_parm_data_osmi(file_id, 0, index, eoffset, egain, tempcorr, mirror, t_const,
                                       t_linear, t_quadratic, slopes, dcs, scan_mod);
  const int closed = osmi_cal_table_close(table);
  return read < 0 ? read : closed;
}

}  // namespace osmil1_test
