// SPDX-License-Identifier: MIT
// Calibration tables as data: the entries of a table, the names of its
// vdatas and fields, and writing a table as an HDF4 file. The osmi-l1 command
// and the test suite make tables through this code, so that both make them
// the same way.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace osmi_table {

inline constexpr int kBands = 8;
inline constexpr int kPositions = 96;          // slope and DC positions per band
inline constexpr int kPositionsPerField = 8;   // values of one slope or DC field
inline constexpr int kScanMod = 1044;          // scan-modulation values
inline constexpr int kScanModPerField = 12;    // values of one scan-modulation field

// HDF4 number types of the fields (the values of DFNT_INT16, DFNT_INT32,
// DFNT_FLOAT32), so that users of this header need no HDF4 header.
inline constexpr std::int32_t kInt16 = 22;
inline constexpr std::int32_t kInt32 = 24;
inline constexpr std::int32_t kFloat32 = 5;

// One calibration entry: its span in "CalTime" and its record of each of the
// seven parameter vdatas.
struct Entry {
  std::int16_t syear = 0, sday = 1;
  std::int32_t smsec = 0;
  std::int16_t eyear = 0, eday = 0;  // eyear 0: an open entry
  std::int32_t emsec = 0;
  std::int16_t entry_year = 0, entry_day = 0;

  float eoffset = 0.0f;
  std::array<float, kBands> egain{}, mirror{}, t_const{}, t_linear{}, t_quadratic{}, tempcorr{};
  std::array<float, kBands * kPositions> slopes{}, dcs{};  // element b*96 + p
  std::array<float, kScanMod> scan_mod{};
};

// One field as a table stores it.
struct FieldSpec {
  std::string name;
  std::int32_t type;   // kInt16, kInt32 or kFloat32
  std::int32_t order;  // values per record
};

// One vdata: its name and its fields in the order the reader names them.
struct VdataSpec {
  std::string name;
  std::vector<FieldSpec> fields;
  // Field lists the reader reads in one go; one list per read ("Longterm"
  // is read three times).
  std::vector<std::string> reads;
};

// The eight vdatas of a table: "CalTime" first (entry_year and entry_day
// last, optional), then the seven parameter vdatas in the order the reader
// reads them.
const std::vector<VdataSpec> &table_layout();

// The layout of one vdata by name; null for a name that is not one of the eight.
const VdataSpec *find_vdata_spec(const std::string &name);

// How a written table departs from the format, for tests and for showing
// what `table check` reports. The default writes a good table.
struct Variant {
  bool entry_fields = true;          // write "CalTime"'s entry_year and entry_day
  std::string omit_vdata;            // leave out this vdata
  std::string omit_field;            // leave out this field (in any vdata)
  std::string retype_field;          // store this field with another type ...
  std::int32_t retype_to = kInt32;   // ... this one
  std::string reorder_field;         // store this field with another order ...
  std::int32_t reorder_to = 1;       // ... this one
  std::string short_vdata;           // give this parameter vdata ...
  std::int32_t short_records = 0;    // ... only this many records
  std::string duplicate_vdata;       // write this vdata twice
};

// The error of building or writing a table; its message names the file or
// the place in the description.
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

// Writes `entries` as an HDF4 calibration table at `path` (created or
// replaced). Throws TableError.
void write_table(const std::string &path, const std::vector<Entry> &entries,
                 const Variant &variant = {});

}  // namespace osmi_table
