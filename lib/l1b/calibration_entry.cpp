// SPDX-License-Identifier: MIT
#include "calibration_entry.hpp"

#include <osmil1.h>

#include <cstdint>
#include <vector>

#include "granule_time.hpp"
#include "l1b.hpp"
#include "table/table_inspect.hpp"

namespace osmi_l1b {

namespace {

// An end year of 0 marks an entry without an end, so its span reads as its start followed by "to
// open".
std::string entry_span(const osmi_table::Entry &e) {
  return time_text(e.syear, e.sday, e.smsec, true) + " to " +
         (e.eyear == 0 ? std::string("open") : time_text(e.eyear, e.eday, e.emsec, true));
}

}  // namespace

// Looks the entry up through the library, then reads the table's spans to find that entry's end,
// or to list what the table covers when no entry fits.
Calibration select_entry(const std::string &l1a_path, const std::string &table,
                         const std::string &table_file, const L1AHeader &g) {
  Calibration c;
  std::int16_t cy = 0, cd = 0;
  std::int32_t cm = 0;
  float eoffset, egain[8], tempcorr[8], mirror[8], tc[8], tl[8], tq[8], slopes[768], scan_mod[1044];
  // The lookup takes the first line's time, and cy, cd and cm bring back the start of the chosen
  // entry, the key for the search below.
  const int status =
      get_cal_osmi(table_file.c_str(), g.start_year, g.start_day, g.end_day, g.first_msec, &cy, &cd,
                   &cm, &eoffset, egain, tempcorr, mirror, tc, tl, tq, slopes, c.dcs, scan_mod);
  if (status == OSMI_CAL_ERR_FILE) {
    // The table reader names why the file cannot be opened: no such file, a
    // directory, no HDF4 file. Its message names the file as it was reached.
    try {
      // Built only for the exception it throws; if the table opens here after all, the status is
      // still an error and the general check below throws.
      const osmi_table::TableReader reader(table_file);
    } catch (const osmi_table::TableError &e) {
      std::string why = e.what();
      // Cuts the leading path and the two characters of ": ", so that the message names the table
      // once, as `table`.
      if (why.rfind(table_file + ": ", 0) == 0) why.erase(0, table_file.size() + 2);
      throw Error(table + ": " + why);
    }
  }
  // A missing entry passes this check because its message needs the spans read next.
  if (status != OSMI_CAL_OK && status != OSMI_CAL_ERR_NO_ENTRY)
    throw Error(table + ": the calibration table fails: " + osmi_cal_strerror(status));

  std::vector<osmi_table::Entry> spans;
  try {
    spans = osmi_table::TableReader(table_file).read_spans();
  } catch (const std::exception &e) {
    throw Error(table + ": the calibration table fails: " + e.what());
  }
  if (status == OSMI_CAL_ERR_NO_ENTRY) {
    std::string list;
    for (const auto &e : spans) list += (list.empty() ? "" : ", ") + entry_span(e);
    throw Error(l1a_path + ": the start " + time_text(g.start_year, g.start_day, g.start_msec, true) +
                " (global attributes \"start_year\", \"start_day\", \"start_msec\") is covered by no "
                "entry of " + table + ", whose entries span " + (list.empty() ? "nothing" : list));
  }
  // Among entries of the selected start, the highest record wins, as in the
  // library's search.
  for (auto it = spans.rbegin(); it != spans.rend(); ++it)
    if (it->syear == cy && it->sday == cd && it->smsec == cm) {
      c.entry_start = time_text(it->syear, it->sday, it->smsec, true);
      c.entry_end = it->eyear == 0 ? "open" : time_text(it->eyear, it->eday, it->emsec, true);
      return c;
    }
  // Reached when no span starts exactly at the year, day and millisecond the library returned.
  throw Error(table + ": the calibration table fails: the selected entry's start " +
              time_text(cy, cd, cm, true) + " is not in \"CalTime\"");
}

}  // namespace osmi_l1b
