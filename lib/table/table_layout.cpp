// SPDX-License-Identifier: MIT
#include "table/table_layout.hpp"

#include <hdf/hdf.h>

#include <tuple>

namespace osmi_table {

// Expands the format's compact runs into a flat list of named fields per vdata, and checks the
// spans of entries against the calendar. The list is built once, on the first call of
// table_layout(), and find_vdata_layout() searches that same list. The assertion ties the number
// types copied into the header to HDF4's own, so a mismatch stops the build.
static_assert(kInt16 == DFNT_INT16 && kInt32 == DFNT_INT32 && kFloat32 == DFNT_FLOAT32,
              "number types of the table layout");

std::int32_t number_type(format::FieldType type) {
  switch (type) {
    case format::FieldType::int16:
      return kInt16;
    case format::FieldType::int32:
      return kInt32;
    case format::FieldType::float32:
      return kFloat32;
  }
  return -1;
}

namespace {

std::vector<VdataLayout> make_layout() {
  std::vector<VdataLayout> layout;
  for (const format::VdataFormat *v : format::kVdatas) {
    VdataLayout vdata{v->name, {}};
    for (const format::FieldRun &run : v->runs) {
      for (int i = 0; i < format::run_fields(run); ++i) {
        // The first call, with a null buffer, gives the length to allocate; the second writes the
        // name into the string.
        std::string name(format::put_field_name(run, i, nullptr, 0), '\0');
        format::put_field_name(run, i, name.data(), 0);
        vdata.fields.push_back({std::move(name), number_type(run.shape.type), run.shape.order,
                                run.optional, &run, i});
      }
    }
    layout.push_back(std::move(vdata));
  }
  return layout;
}

// Gregorian rule: 2000 and 2004 have 366 days, 1900 has 365.
int days_in_year(int year) {
  return ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) ? 366 : 365;
}

}  // namespace

const std::vector<VdataLayout> &table_layout() {
  // Never changed after it is built, so pointers from find_vdata_layout() stay valid.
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
    // Day 366 of 2001 gives "366 (expected a day of 2001, 1..365)". Checking continues after a
    // problem, so one entry can add several.
    if (e.sday < 1 || e.sday > days_in_year(e.syear))
      out.push_back({i, &format::kSday, std::to_string(e.sday) + " (" + day_range(e.syear) + ")"});
    // The limit is 24 * 60 * 60 * 1000 - 1, the last millisecond of a day.
    if (e.smsec < 0 || e.smsec > 86399999)
      out.push_back(
          {i, &format::kSmsec,
           std::to_string(e.smsec) + " (expected a millisecond of the day, 0..86399999)"});
    if (e.eyear == 0) continue;  // open: eday and emsec are not used
    if (e.eday < 1 || e.eday > days_in_year(e.eyear))
      out.push_back({i, &format::kEday, std::to_string(e.eday) + " (" + day_range(e.eyear) + ")"});
    if (e.emsec < 0 || e.emsec > 86399999)
      out.push_back(
          {i, &format::kEmsec,
           std::to_string(e.emsec) + " (expected a millisecond of the day, 0..86399999)"});
    // Tuples compare year first, then day, then millisecond, so 1997 day 365 comes before 1998 day
    // 1. Equal start and end pass, since the end is itself part of the span.
    if (std::make_tuple(e.syear, e.sday, e.smsec) > std::make_tuple(e.eyear, e.eday, e.emsec))
      out.push_back({i, nullptr,
                     "start " + std::to_string(e.syear) + " day " + std::to_string(e.sday) +
                         " msec " + std::to_string(e.smsec) + " is after end " +
                         std::to_string(e.eyear) + " day " + std::to_string(e.eday) + " msec " +
                         std::to_string(e.emsec) +
                         " (expected start <= end, or eyear 0 for an open entry)"});
  }
  return out;
}

}  // namespace osmi_table
