// SPDX-License-Identifier: MIT
// get_cal_osmi: one load of a calibration table. Opens the table, has the
// entry for the scan time selected and its parameters read, and closes the
// table again, on every path, under the process-wide HDF4 lock.
#include "calibration/hdf4_adapter.hpp"
#include "calibration/reader.hpp"
#include "osmil1.h"

namespace osmil1::cal {

int load_table(const char* cal_path, std::int16_t start_year, std::int16_t start_day,
               std::int16_t end_day, std::int32_t scan_msec, std::int16_t* cal_year,
               std::int16_t* cal_day, std::int32_t* cal_msec, float* eoffset, float* egain,
               float* tempcorr, float* mirror, float* t_const, float* t_linear, float* t_quadratic,
               float* slopes, float* dcs, float* scan_mod) noexcept {
  // A missing path is a table that cannot be opened.
  if (cal_path == nullptr) return OSMI_CAL_ERR_FILE;

  try {
    Hdf4Lock lock;

    // Open the table (Hopen); SDstart and Vinitialize follow only when it
    // succeeded and every vdata header passed its check.
    TableFile table(cal_path);
    if (!table.is_open()) return table.open_status();

    // Select the entry for the scan time. A failure closes the table and
    // keeps its own status.
    const int index = select_entry(table.file_id(), start_year, start_day, end_day, scan_msec,
                                   cal_year, cal_day, cal_msec);
    if (index < 0) {
      table.close();
      return index;
    }

    // Read the selected entry's parameters.
    const int status = read_parameters(table.file_id(), index, eoffset, egain, tempcorr, mirror,
                                       t_const, t_linear, t_quadratic, slopes, dcs, scan_mod);
    if (status < 0) {
      table.close();
      return status;
    }

    // Close the table (Vfinish, Hclose, SDend): -1 when closing failed.
    return table.close();
  } catch (...) {
    // Only taking the lock can throw: the system is out of resources.
    return OSMI_CAL_ERR_NO_MEMORY;
  }
}

}  // namespace osmil1::cal

extern "C" int get_cal_osmi(const char* cal_path, int16_t start_year, int16_t start_day,
                            int16_t end_day, int32_t scan_msec, int16_t* cal_year, int16_t* cal_day,
                            int32_t* cal_msec, float* eoffset, float* egain, float* tempcorr,
                            float* mirror, float* t_const, float* t_linear, float* t_quadratic,
                            float* slopes, float* dcs, float* scan_mod) {
  return osmil1::cal::load_table(cal_path, start_year, start_day, end_day, scan_msec, cal_year,
                                 cal_day, cal_msec, eoffset, egain, tempcorr, mirror, t_const,
                                 t_linear, t_quadratic, slopes, dcs, scan_mod);
}
