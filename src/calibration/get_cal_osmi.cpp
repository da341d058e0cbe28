// SPDX-License-Identifier: MIT
// get_cal_osmi: one load of a calibration table. Opens the table, has the
// entry for the scan time selected and its parameters read, and closes the
// table again, on every path, under the process-wide HDF4 lock.
#include "calibration/hdf4_adapter.hpp"
#include "calibration/reader.hpp"
#include "calibration/selection.hpp"
#include "osmil1.h"

namespace osmil1::cal {

int load_table(const char* cal_path, std::int16_t start_year, std::int16_t start_day,
               std::int16_t end_day, std::int32_t scan_msec, std::int16_t* cal_year,
               std::int16_t* cal_day, std::int32_t* cal_msec, float* eoffset, float* egain,
               float* tempcorr, float* mirror, float* t_const, float* t_linear, float* t_quadratic,
               float* slopes, float* dcs, float* scan_mod, EntryEnd* end) noexcept {
  // A missing path is a table that cannot be opened.
  if (cal_path == nullptr) return OSMI_CAL_ERR_FILE;

  try {
    Hdf4Lock lock;
    hdf4_clear_errors();
    const Instant searched = search_instant(start_year, start_day, end_day, scan_msec);

    // A copy made for this load holds the parameter records of the entry
    // it will select, and a kept copy those of the entry its load selected.
    // Where HDF4 selects another entry, the load starts again on a new copy
    // planned for it, and then on a copy of the whole file.
    enum Copy { kKeptOrPlanned, kPlanned, kWhole, kCopies };
    for (int copy = kKeptOrPlanned; copy < kCopies; ++copy) {
      // Opening: the path once, its sealed copy checked, then Hopen, SDstart
      // and Vinitialize.
      TableFile table(cal_path, copy == kWhole ? nullptr : &searched, copy == kKeptOrPlanned);
      if (!table.is_open()) return table.open_status();

      // The entry for the scan time. A failure closes the table and keeps
      // its own status, or -4 when HDF4 could not allocate.
      std::int16_t year = 0, day = 0;
      std::int32_t msec = 0;
      EntryEnd entry_end;
      const int index = select_entry(table.file_id(), start_year, start_day, end_day, scan_msec,
                                     &year, &day, &msec, &entry_end);
      if (index < 0) {
        const int status = hdf4_failure(index);
        table.close();
        return status;
      }
      if (!table.holds(index)) {
        table.close();
        continue;
      }
      // Its start (and end) goes to the caller's outputs.
      *cal_year = year;
      *cal_day = day;
      *cal_msec = msec;
      if (end != nullptr) *end = entry_end;

      // Its parameters, group by group into the caller's outputs: after a
      // failure the groups read before the failing one hold the entry's
      // values, and later groups are untouched.
      const int read = read_parameters(table.file_id(), index, eoffset, egain, tempcorr, mirror,
                                       t_const, t_linear, t_quadratic, slopes, dcs, scan_mod);
      if (read < 0) {
        const int status = hdf4_failure(read);
        table.close();
        return status;
      }

      // Vfinish, Hclose, SDend; the outputs are written either way, and a
      // failed close is -1. The checked copy of a table that loaded and
      // closed cleanly is kept for the next load of the same file.
      return table.close_and_keep();
    }
    // A copy of the whole file holds every entry.
    return OSMI_CAL_ERR_FILE;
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
