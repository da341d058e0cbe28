// SPDX-License-Identifier: MIT
#include "table_common.hpp"

#include <osmil1.h>

#include <cstdio>
#include <cstdlib>

#include "cli.hpp"

namespace osmi_cli {

using nlohmann::ordered_json;
using osmi_table::Entry;
using osmi_table::TableError;
using osmi_table::TableReader;

// Turns table values into text and JSON and reports reading failures through fail. fstr tries 6 to
// 9 significant digits and keeps the first text that strtof reads back as f; nine are enough for
// every finite float32, and a NaN, equal to nothing, ends with the nine-digit try. fjson starts
// from that text, and triple_text and triple_json take an empty text from triple_iso as the sign
// of a triple that is no calendar day.
std::string fstr(float f) {
  char buf[32];
  for (int precision = 6; precision <= 9; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, static_cast<double>(f));
    if (std::strtof(buf, nullptr) == f) break;
  }
  return buf;
}

// Widening 0.1f directly would print as 0.10000000149011612; going through the text gives 0.1.
double fjson(float f) {
  const double d = std::strtod(fstr(f).c_str(), nullptr);
  // Where the text read as a double rounds to another float32, the float's
  // own value is written instead, so that a description read back gives f.
  return static_cast<float>(d) == f ? d : static_cast<double>(f);
}

std::string triple_iso(int year, int day, long msec) {
  // These tests come first, so getCalDay is given only a day that exists in its year.
  if (year == 0 || day < 1 || day > daysInYear(year) || msec < 0 || msec > 86399999) return "";
  int month = 0, mday = 0;
  getCalDay(year, day, &month, &mday);
  // 36000250 gives 36000 s and 250 ms, shown as 10:00:00.250.
  const long s = msec / 1000;
  return strf("%04d-%02d-%02dT%02ld:%02ld:%02ld.%03ldZ", year, month, mday, s / 3600, (s / 60) % 60,
              s % 60, msec % 1000);
}

std::string triple_text(int year, int day, long msec) {
  const std::string iso = triple_iso(year, day, msec);
  return strf("%d day %03d msec %ld", year, day, msec) +
         (iso.empty() ? "  (not a calendar day)" : "  (" + iso + ")");
}

Parameters read_parameters(const TableReader &t, int record) {
  Parameters p{};
  const int status =
      read_parm_data_osmi(t.file_id(), 0, record, &p.eoffset, p.egain, p.tempcorr, p.mirror,
                          p.t_const, p.t_linear, p.t_quadratic, p.slopes, p.dcs, p.scan_mod);
  if (status != OSMI_CAL_OK)
    fail(
        strf("%s: record %d: read_parm_data_osmi returned %d (%s); 'osmi-l1 table check %s' "
             "lists the table's problems",
             t.path().c_str(), record, status, osmi_cal_strerror(status), t.path().c_str()));
  return p;
}

ordered_json triple_json(int year, int day, long msec) {
  ordered_json j = {{"year", year}, {"day", day}, {"msec", msec}};
  const std::string iso = triple_iso(year, day, msec);
  // The key is present either way, with null for a triple that is no calendar day.
  j["iso"] = iso.empty() ? ordered_json() : ordered_json(iso);
  return j;
}

std::vector<Entry> spans_or_fail(const TableReader &t) {
  try {
    return t.read_spans();
  } catch (const TableError &e) {
    fail(std::string(e.what()) + "; 'osmi-l1 table check " + t.path() +
         "' lists the table's problems");
  }
}

TableReader open_table(const std::string &path) {
  try {
    // table_input is inside the try as well, so a TableError from it is reported the same way.
    return TableReader(table_input(path));
  } catch (const TableError &e) {
    fail(e.what());
  }
}

}  // namespace osmi_cli
