// SPDX-License-Identifier: MIT
// The small layer between the calibration reader and HDF4: the process-wide
// HDF4 lock, the open table, vdata attach and read (attach_vdata, rdvdata) and
// the checks of each field's stored shape. Besides the raw vdata-header check
// it is the only part of the library that sees HDF4's headers; everything
// here speaks plain integers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "calibration/table_format.hpp"
#include "calibration/table_image.hpp"
#include "calibration/vdata_header_check.hpp"

namespace osmil1::cal {

using table_format::FieldShape;
using table_format::FieldType;

// Holds the process-wide HDF4 lock for its lifetime. HDF4 keeps global state
// in every interface, so each entry of the library into HDF4 (a table load,
// get_cal_osmi, get_index_osmi, read_parm_data_osmi and the table
// inspection) runs under it. Callers outside the library that call HDF4
// themselves (the table builder) take it through osmi_cal_hdf4_lock.
class Hdf4Lock {
 public:
  Hdf4Lock();
  ~Hdf4Lock();
  Hdf4Lock(const Hdf4Lock&) = delete;
  Hdf4Lock& operator=(const Hdf4Lock&) = delete;
};

// An open calibration table. The path is opened once and copied into a
// sealed TableImage; the structure, the vdata headers and the vgroups and
// scientific-data elements of that copy are checked (unless it is a kept
// copy, checked when it was made); then HDF4 opens the copy by its name:
// Hopen for reading, SDstart, Vinitialize. Closing runs
// Vfinish, Hclose and SDend in that order; the destructor closes a table
// that is still open and drops the status. Before Hopen, the copy is moved
// to a descriptor number whose name HDF4 holds no file record of, so that no
// record left by an earlier load or by another user of HDF4 in the process
// is handed to this one (see TableImage). When HDF4 still holds a record of
// the copy's name with access elements active on it (a failure inside
// HDF4), closing ends them before SDend, and the destructor closes the
// record's file identifiers left open, so that HDF4 drops the record with
// its descriptor; then the copy is closed, on every path.
class TableFile {
 public:
  // `searched` and `use_kept` as for TableImage: a table opened for a load
  // that searches for an instant may hold only the parameter records of
  // the entry it will select (holds()).
  explicit TableFile(const char* path, const Instant* searched = nullptr, bool use_kept = true);
  ~TableFile();
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;

  // False when the table was not taken into use; open_status() says why.
  bool is_open() const { return file_id_ >= 0; }
  // 0 when open, never 0 otherwise: -1 (OSMI_CAL_ERR_FILE) when the path is
  // not a regular file that can be read, the copy lacks the structure of an
  // HDF file, or Hopen, SDstart or Vinitialize failed; -2
  // (OSMI_CAL_ERR_READ) when a vdata header, a vgroup or a
  // scientific-data element fails its check; -4 (OSMI_CAL_ERR_NO_MEMORY)
  // when a check or HDF4 could not allocate. Every interface started is
  // ended again before the failure is returned.
  int open_status() const { return open_status_; }
  std::int32_t file_id() const { return file_id_; }
  // True when entry `entry`'s parameter records can be read (TableImage).
  bool holds(std::int32_t entry) const { return image_.holds(entry); }
  // When open_status() is -2 for a header whose records the file does not
  // hold, which header that was.
  const VdataHeaderProblem& header_problem() const { return header_problem_; }

  // Vfinish, Hclose, SDend. Returns 0, or -1 when one of them failed.
  int close();
  // close(), for a load that read what it needed: when the table closed
  // cleanly and HDF4 holds no record of its name, its copy is kept for later
  // loads of the same file in the same state (TableImage::keep).
  int close_and_keep();

 private:
  // After a failure inside HDF4: ends the access elements HDF4 left active
  // on its record of the copy's name, newest first, and with `close_files`
  // closes the record's file identifiers too, so that HDF4 drops the
  // record, its descriptor and memory. Only identifiers handed out since the
  // load began are looked at, and only those of that record, whose name was
  // the load's own. Where no file identifier of the record is left, or HDF4
  // refuses, the record stays: no later load is handed it (see above). This
  // reads HDF4's own records, by the layout of the headers the library was
  // built with, so it runs only when HDF4's run-time release is that one.
  void release_leftovers(bool close_files);

  TableImage image_;
  // Lower bounds of HDF4's file and access identifiers of this load, -1
  // when unknown (then nothing is released).
  std::int32_t first_file_atom_ = -1;
  std::int32_t first_access_atom_ = -1;
  std::int32_t file_id_ = -1;
  std::int32_t sd_id_ = -1;
  int open_status_ = -1;
  VdataHeaderProblem header_problem_;
};

// The status of a failed HDF4 call: -4 (OSMI_CAL_ERR_NO_MEMORY) when HDF4's
// error stack holds a failed allocation, `otherwise` when it does not.
int hdf4_failure(int otherwise);

// Clears HDF4's error stack, before a load.
void hdf4_clear_errors();

// attach_vdata: the identifier of the vdata called `name`, attached for
// reading, or a negative value when there is no such vdata, it cannot be
// attached, its records are stored in an external file (the library reads
// no file but the table), or they are not stored in full interlace (HDF4
// seeks to the wrong record of a vdata stored NO_INTERLACE when it reads
// part of its fields from a record after the first).
std::int32_t attach_vdata(std::int32_t file_id, const char* name);

// Detaches a vdata identifier when it goes out of scope; a negative
// identifier is ignored.
class VdataGuard {
 public:
  explicit VdataGuard(std::int32_t vdata_id) : id_(vdata_id) {}
  ~VdataGuard();
  VdataGuard(const VdataGuard&) = delete;
  VdataGuard& operator=(const VdataGuard&) = delete;
  std::int32_t id() const { return id_; }

 private:
  std::int32_t id_;
};

// VSelts: the number of records of a vdata, negative on failure.
std::int32_t vdata_records(std::int32_t vdata_id);

// True when the stored data of the vdata is long enough for `records`
// records of at least `record_bytes` bytes each. Guards against record counts
// in a header that no data backs.
bool vdata_holds(std::int32_t file_id, std::int32_t vdata_id, std::int32_t records,
                 std::size_t record_bytes);

// True when the vdata has a field called `field` of exactly this shape.
bool field_has_shape(std::int32_t vdata_id, const char* field, FieldShape shape);

// rdvdata: reads `count` records from record `first` (counted from 0) of the
// comma-separated field list `fields`, in full interlace, into `buf`: record
// after record, the fields in list order, each field's values consecutive.
// Before anything is read, every listed field must have `shape`, the records
// must exist, and the list must fill exactly `buf_bytes` bytes. Returns the
// number of records read, or a negative value.
std::int32_t rdvdata(std::int32_t vdata_id, const char* fields, std::int32_t first,
                     std::int32_t count, FieldShape shape, void* buf, std::size_t buf_bytes);

}  // namespace osmil1::cal
