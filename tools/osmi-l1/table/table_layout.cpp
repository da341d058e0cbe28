// SPDX-License-Identifier: MIT
#include "table/table_layout.hpp"

#include <hdf/hdf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>

namespace osmil1::table {

// Builds the description of the table's vdatas once and checks the time spans of entries.
// make_layout assembles the vdatas from per_band and per_position field groups, and join turns
// field names into the comma-separated lists kept in reads. table_layout holds the result for the
// rest of the run, and find_vdata_layout hands out pointers into it. span_problems works on the
// entries alone and collects problems instead of stopping at one. The assertion ties the header's
// copies of the number types to HDF4's own, so a mismatch fails to compile.
static_assert(kInt16 == DFNT_INT16 && kInt32 == DFNT_INT32 && kFloat32 == DFNT_FLOAT32,
              "number types of the table layout");

namespace {

// Takes the half-open range from..to and puts a comma before each name but the first: 0 and 2 on
// the Mirror fields give mirror0,mirror1. An empty range gives an empty text; to is not checked
// and must not exceed fields.size().
std::string join(const std::vector<FieldLayout> &fields, std::size_t from, std::size_t to) {
  std::string list;
  for (std::size_t i = from; i < to; ++i) list += (list.empty() ? "" : ",") + fields[i].name;
  return list;
}

// Eight float32 fields stem0..stem7, one value each.
std::vector<FieldLayout> per_band(const std::string &stem) {
  std::vector<FieldLayout> f;
  for (int b = 0; b < kBands; ++b) f.push_back({stem + std::to_string(b), kFloat32, 1});
  return f;
}

// The 96 fields of "Slopes" or "DCs": stem, band digit, '_', two-digit
// position nn = 00, 08, ... 88; band in the outer loop.
std::vector<FieldLayout> per_position(const std::string &stem) {
  std::vector<FieldLayout> f;
  for (int b = 0; b < kBands; ++b)
    for (int nn = 0; nn < kPositions; nn += 8) {
      // nn is the first of the eight positions a field holds: slope0_08 covers positions 8 to 15.
      // Names such as slope7_88 fit the 16 bytes; snprintf would cut a longer one short without an
      // error.
      char name[16];
      std::snprintf(name, sizeof name, "%s%d_%02d", stem.c_str(), b, nn);
      f.push_back({name, kFloat32, 8});
    }
  return f;
}

std::vector<VdataLayout> make_layout() {
  std::vector<VdataLayout> v;

  VdataLayout caltime{"CalTime",
                      {{"syear", kInt16, 1},
                       {"sday", kInt16, 1},
                       {"smsec", kInt32, 1},
                       {"eyear", kInt16, 1},
                       {"eday", kInt16, 1},
                       {"emsec", kInt32, 1},
                       {"entry_year", kInt16, 1},
                       {"entry_day", kInt16, 1}},
                      {}};
  for (const FieldLayout &f : caltime.fields) caltime.reads.push_back(f.name);
  v.push_back(caltime);

  VdataLayout electronics{"Electronics", per_band("egain"), {}};
  electronics.fields.push_back({"eoffset", kFloat32, 1});
  // Joined only after eoffset is appended, so that the one read covers it too.
  electronics.reads = {join(electronics.fields, 0, electronics.fields.size())};
  v.push_back(electronics);

  VdataLayout mirror{"Mirror", per_band("mirror"), {}};
  mirror.reads = {join(mirror.fields, 0, mirror.fields.size())};
  v.push_back(mirror);

  VdataLayout longterm{"Longterm", per_band("t_const"), {}};
  for (const char *stem : {"t_linear", "t_quadratic"})
    for (const FieldLayout &f : per_band(stem)) longterm.fields.push_back(f);
  // Each slice is one stem's eight fields, so these bounds hold only while per_band gives eight.
  longterm.reads = {join(longterm.fields, 0, 8), join(longterm.fields, 8, 16),
                    join(longterm.fields, 16, 24)};
  v.push_back(longterm);

  VdataLayout tempcorr{"TempCorr", per_band("tempc"), {}};
  tempcorr.reads = {join(tempcorr.fields, 0, tempcorr.fields.size())};
  v.push_back(tempcorr);

  VdataLayout slopes{"Slopes", per_position("slope"), {}};
  slopes.reads = {join(slopes.fields, 0, slopes.fields.size())};
  v.push_back(slopes);

  VdataLayout dcs{"DCs", per_position("dc"), {}};
  dcs.reads = {join(dcs.fields, 0, dcs.fields.size())};
  v.push_back(dcs);

  VdataLayout scanmod{"ScanMod", {}, {}};
  // Each name carries the index of its field's first value: sm0, sm12, sm24. Every field declares
  // 12 values, so kScanModValues has to be a multiple of 12.
  for (int k = 0; k < kScanModValues; k += 12)
    scanmod.fields.push_back({"sm" + std::to_string(k), kFloat32, 12});
  scanmod.reads = {join(scanmod.fields, 0, scanmod.fields.size())};
  v.push_back(scanmod);
  return v;
}

// Gregorian rule: 2024 and 2000 have 366 days, 1900 has 365.
int days_in_year(int year) {
  return ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) ? 366 : 365;
}

}  // namespace

const std::vector<VdataLayout> &table_layout() {
  // Built on the first call and not changed afterwards, which keeps references and pointers into
  // it valid.
  static const std::vector<VdataLayout> layout = make_layout();
  return layout;
}

const VdataLayout *find_vdata_layout(const std::string &name) {
  for (const VdataLayout &v : table_layout())
    if (v.name == name) return &v;
  return nullptr;
}

std::vector<SpanProblem> span_problems(const std::vector<Entry> &entries) {
  std::vector<SpanProblem> out;
  const auto day_range = [](std::int16_t year) {
    return "expected a day of " + std::to_string(year) + ", 1.." +
           std::to_string(days_in_year(year));
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry &e = entries[i];
    if (e.sday < 1 || e.sday > days_in_year(e.syear))
      out.push_back({i, "sday", std::to_string(e.sday) + " (" + day_range(e.syear) + ")"});
    if (e.smsec < 0 || e.smsec > 86399999)
      out.push_back(
          {i, "smsec",
           std::to_string(e.smsec) + " (expected a millisecond of the day, 0..86399999)"});
    // Skipping also avoids the order test below, where an end year of 0 would put the start after
    // the end.
    if (e.eyear == 0) continue;  // open: eday and emsec are not used
    if (e.eday < 1 || e.eday > days_in_year(e.eyear))
      out.push_back({i, "eday", std::to_string(e.eday) + " (" + day_range(e.eyear) + ")"});
    if (e.emsec < 0 || e.emsec > 86399999)
      out.push_back(
          {i, "emsec",
           std::to_string(e.emsec) + " (expected a millisecond of the day, 0..86399999)"});
    // Tuples compare year first, then day, then millisecond, so 2020 day 10 msec 0 is after 2020
    // day 9 msec 86399999; equal ends pass. The test also runs after a range problem above, so one
    // bad field can yield two problems.
    if (std::make_tuple(e.syear, e.sday, e.smsec) > std::make_tuple(e.eyear, e.eday, e.emsec))
      out.push_back({i, "",
                     "start " + std::to_string(e.syear) + " day " + std::to_string(e.sday) +
                         " msec " + std::to_string(e.smsec) + " is after end " +
                         std::to_string(e.eyear) + " day " + std::to_string(e.eday) + " msec " +
                         std::to_string(e.emsec) +
                         " (expected start <= end, or eyear 0 for an open entry)"});
  }
  return out;
}

}  // namespace osmil1::table
