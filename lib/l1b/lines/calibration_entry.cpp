// SPDX-License-Identifier: MIT
#include "l1b/lines/calibration_entry.hpp"

#include <osmil1.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "error/error.hpp"
#include "l1a/l1a_checks.hpp"
#include "l1b/lines/granule_time.hpp"
#include "table/table_inspect.hpp"

namespace osmi_l1b {

namespace {

std::string entry_span(const osmi_table::Entry &e) {
  return time_text(e.syear, e.sday, e.smsec, true) + " to " +
         (e.eyear == 0 ? std::string("open") : time_text(e.eyear, e.eday, e.emsec, true));
}

}  // namespace

std::string table_path(const std::string &l1a_path, const osmi_l1a::L1AHeader &g,
                       const std::string &table) {
  if (!table.empty()) return table;
  const std::string &name = g.calibration_table;
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." ||
      osmi_l1a::has_control(name))
    throw Error(l1a_path + ": global attribute \"calibration_table\" is \"" + osmi_l1a::printable(name) +
                "\", not a file name in the granule's folder; give the table with --table");
  return (std::filesystem::path(l1a_path).parent_path() / name).string();
}

Calibration select_entry(const std::string &l1a_path, const std::string &table,
                         const std::string &table_file, const osmi_l1a::L1AHeader &g,
                         osmi_cal_context *ctx) {
  if (ctx == nullptr) throw Error(l1a_path + ": cannot allocate a calibration context");
  // The load of the granule's first line: no pixel is calibrated, and the
  // lines after it find the entry loaded under the same key.
  const int status =
      osmi_cal_context_calibrate(ctx, table_file.c_str(), g.start_year, g.start_day, g.start_msec,
                                 g.end_day, g.first_msec, 0, 1, 0, 0, 0, 0, 0, nullptr, nullptr);
  if (status == OSMI_CAL_ERR_FILE) {
    // The table reader names why the file cannot be opened (no such file, a
    // directory, no HDF4 file) and gives its open's error number: the
    // library's status says no more. Its message names the file as it was
    // reached.
    try {
      const osmi_table::TableReader reader(table_file);
    } catch (const osmi_table::TableError &e) {
      std::string why = e.what();
      if (why.rfind(table_file + ": ", 0) == 0) why.erase(0, table_file.size() + 2);
      throw Error(table + ": " + why, table, e.err());
    }
  }
  if (status == OSMI_CAL_ERR_NO_ENTRY) {
    // The entries' spans, for a message that shows why none covers the
    // start: a granule that fails here reads the table a second time.
    std::vector<osmi_table::Entry> spans;
    try {
      spans = osmi_table::TableReader(table_file).read_spans();
    } catch (const std::exception &e) {
      throw Error(table + ": the calibration table fails: " + e.what());
    }
    std::string list;
    for (const auto &e : spans) list += (list.empty() ? "" : ", ") + entry_span(e);
    throw Error(l1a_path + ": the start " + time_text(g.start_year, g.start_day, g.start_msec, true) +
                " (global attributes \"start_year\", \"start_day\", \"start_msec\") is covered by no "
                "entry of " + table + ", whose entries span " + (list.empty() ? "nothing" : list));
  }
  if (status != OSMI_CAL_OK)
    throw Error(table + ": the calibration table fails: " + osmi_cal_strerror(status));

  osmi_table::Entry e;
  float dcs[8];
  if (osmi_cal_context_entry(ctx, 0, &e.syear, &e.sday, &e.smsec, &e.eyear, &e.eday, &e.emsec,
                             dcs) != OSMI_CAL_OK)
    throw Error(table + ": the calibration table fails: " + osmi_cal_strerror(OSMI_CAL_ERR_ARGUMENT));
  Calibration c;
  c.entry_start = time_text(e.syear, e.sday, e.smsec, true);
  c.entry_end = e.eyear == 0 ? "open" : time_text(e.eyear, e.eday, e.emsec, true);
  return c;
}

}  // namespace osmi_l1b
