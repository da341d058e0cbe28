// SPDX-License-Identifier: MIT
// The table format as data, as the library's reader defines it: the eight
// vdatas and their fields with stored type and values per record; and the
// rules an entry's span must keep.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "osmil1/table_format.hpp"
#include "table/table_builder.hpp"

namespace osmi_table {

namespace format = osmil1::cal::table_format;

// The name of the vdata that holds the entries' spans.
inline constexpr const char *kCalTimeName = format::kCalTime.name;

// HDF4 number types of the fields (the values of DFNT_INT16, DFNT_INT32,
// DFNT_FLOAT32), so that users of this header need no HDF4 header.
inline constexpr std::int32_t kInt16 = 22;
inline constexpr std::int32_t kInt32 = 24;
inline constexpr std::int32_t kFloat32 = 5;

// The HDF4 number type of a stored type of the format.
std::int32_t number_type(format::FieldType type);

// One field as the table format stores it.
struct FieldLayout {
  std::string name;
  std::int32_t type;   // kInt16, kInt32 or kFloat32
  std::int32_t order;  // values per record
  bool optional;       // may be absent (the reader skips it then)
  const format::FieldRun *run;  // the run of the format it belongs to
  int index;                    // its place in the run
};

// One vdata: its name and its fields in the order the reader names them.
struct VdataLayout {
  std::string name;
  std::vector<FieldLayout> fields;
};

// The eight vdatas of the format: "CalTime" first (its optional fields
// last), then the seven parameter vdatas in the order the reader reads them.
const std::vector<VdataLayout> &table_layout();

// The layout of one vdata by name; null for a name that is not one of the eight.
const VdataLayout *find_vdata_layout(const std::string &name);

// The error of reading a description or a table; its message names the file
// and the place in it.
class TableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // A table whose path cannot be opened, with the open's error number.
  TableError(const std::string &what, int err) : std::runtime_error(what), err_(err) {}
  // That error number (EISDIR for a directory); 0 for any other failure.
  int err() const { return err_; }

 private:
  int err_ = 0;
};

// A table that the library's own checks refuse before HDF4 reads it, for a
// departure from the table format that 'table check' reports as `problem`
// (its line without the path).
class TableRefused : public TableError {
 public:
  TableRefused(const std::string &what, std::string problem)
      : TableError(what), problem_(std::move(problem)) {}
  const std::string &problem() const { return problem_; }

 private:
  std::string problem_;
};

// A problem of an entry's span that makes a table fail or mislead.
struct SpanProblem {
  std::size_t record;         // the entry's record number
  const format::FieldRun *field;  // the span field at fault (start day or millisecond, end day
                                  // or millisecond), or null for the span as a whole
  std::string text;    // what is wrong and what was expected
};

// The spans' problems: a start day that is not a day of its year (1 to 365 or
// 366), a millisecond outside 0..86399999, the same for the end of a closed
// entry (eyear not 0), and a closed entry whose start is after its end.
std::vector<SpanProblem> span_problems(const std::vector<Entry> &entries);

}  // namespace osmi_table
