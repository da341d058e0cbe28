// SPDX-License-Identifier: MIT
// Looking into a calibration table: the vdatas and fields an HDF4 file holds,
// the spans of its entries, and every rule of the table format checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "osmil1.h"
#include "table/table_builder.hpp"
#include "table/table_layout.hpp"

namespace osmi_table {

struct FieldInfo {
  std::string name;
  std::int32_t type;   // HDF4 number type
  std::int32_t order;  // values per record
  std::int32_t bytes;  // bytes of one record's values in memory
};

struct VdataInfo {
  std::string name;
  std::int32_t ref;
  std::int32_t records;     // as its header gives it
  std::int64_t data_bytes;  // bytes of record data the file holds, -1 if unknown
  bool external;            // its records lie in another file
  bool full_interlace;      // its records are stored in full interlace
  // The fields of the table format's vdata of this name that it has; a field
  // is looked up by name, as the reader looks it up.
  std::vector<FieldInfo> fields;
  const FieldInfo *field(const std::string &name) const;
};

// The name of an HDF4 number type: "int16", "float32", ...
std::string type_name(std::int32_t type);

// An open table, read only, opened and checked by the library's own table
// input (osmi_cal_table_open: its structure checks, then HDF4's
// interfaces). Its file identifier has the vdata interface started, as the
// library's get_index_osmi and read_parm_data_osmi expect. Every HDF4 call
// it makes is the library's, under the library's HDF4 lock, so readers may
// run in different threads, beside loads (which call no HDF4 routine); one
// reader is used by one thread at a time.
class TableReader {
 public:
  // Throws TableError, naming the cause, when `path` is missing, cannot be
  // read, is a directory or no regular file, or fails the library's checks.
  explicit TableReader(const std::string &path);
  ~TableReader();
  TableReader(const TableReader &) = delete;
  TableReader &operator=(const TableReader &) = delete;

  const std::string &path() const { return path_; }
  std::int32_t file_id() const { return fid_; }

  // Every vdata of the file, in file order.
  const std::vector<VdataInfo> &vdatas() const { return vdatas_; }
  // The vdatas called `name`; the first is the one a search by name finds.
  std::vector<const VdataInfo *> named(const std::string &name) const;

  // The values of an integer field (int16 or int32, one per record) for
  // every record. Throws TableError when it cannot be read.
  std::vector<long> read_ints(const VdataInfo &vdata, const std::string &field) const;

  // The entries' spans from "CalTime" (start, end, entry_year and entry_day
  // when present); the parameters are left zero. Throws TableError when
  // "CalTime" is missing or its six span fields are not as the format says.
  std::vector<Entry> read_spans() const;

 private:
  std::string path_;
  osmi_cal_table *table_ = nullptr;
  std::int32_t fid_ = -1;
  std::vector<VdataInfo> vdatas_;
};

// Every departure of `table` from the table format, one line each, naming
// the vdata, the field and the record where they apply and what was
// expected. Empty for a good table.
std::vector<std::string> check_table(const TableReader &table);

}  // namespace osmi_table
