// SPDX-License-Identifier: MIT
// The table format as data: the eight vdatas, their fields with stored type
// and values per record, the field lists the reader reads, and the rules an
// entry's span must keep.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "table/table_builder.hpp"

namespace osmil1::table {

// HDF4 number types of the fields (the values of DFNT_INT16, DFNT_INT32,
// DFNT_FLOAT32), so that users of this header need no HDF4 header.
inline constexpr std::int32_t kInt16 = 22;
inline constexpr std::int32_t kInt32 = 24;
inline constexpr std::int32_t kFloat32 = 5;

// One field as the table format stores it.
struct FieldLayout {
  std::string name;
  std::int32_t type;   // kInt16, kInt32 or kFloat32
  std::int32_t order;  // values per record
};

// One vdata: its name and its fields in the order the reader names them.
struct VdataLayout {
  std::string name;
  std::vector<FieldLayout> fields;
  // The field lists the reader reads, one per read ("Longterm" is read three
  // times; each "CalTime" field on its own).
  std::vector<std::string> reads;
};

// The eight vdatas: "CalTime" first (entry_year and entry_day last, both
// optional), then the seven parameter vdatas in the order the reader reads
// them.
const std::vector<VdataLayout> &table_layout();

// The layout of one vdata by name; null for a name that is not one of the eight.
const VdataLayout *find_vdata_layout(const std::string &name);

// The error of reading a description or a table; its message names the file
// and the place in it.
class TableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A problem of an entry's span that makes a table fail or mislead.
struct SpanProblem {
  std::size_t record;  // the entry's record number
  std::string field;   // "CalTime" field at fault ("sday", "smsec", "eday", "emsec"), or ""
                       // for the span as a whole
  std::string text;    // what is wrong and what was expected
};

// The spans' problems: a start day that is not a day of its year (1 to 365 or
// 366), a millisecond outside 0..86399999, the same for the end of a closed
// entry (eyear not 0), and a closed entry whose start is after its end.
std::vector<SpanProblem> span_problems(const std::vector<Entry> &entries);

}  // namespace osmil1::table
