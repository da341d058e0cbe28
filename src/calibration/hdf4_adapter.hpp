// SPDX-License-Identifier: MIT
// The small layer between the calibration reader and HDF4, for the tables
// HDF4 opens (the caller's own file identifiers, and the table inspection):
// the process-wide HDF4 lock, the open table, the checks' view of its
// elements, vdata attach and read (attach_vdata, rdvdata) and the checks of
// each field's stored shape. Everything here speaks plain integers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "calibration/element_source.hpp"
#include "calibration/table_format.hpp"
#include "calibration/table_image.hpp"
#include "calibration/vdata_header_check.hpp"

namespace osmil1::cal {

using table_format::FieldShape;
using table_format::FieldType;

// Holds the process-wide HDF4 lock for its lifetime. HDF4 keeps global state
// in every interface, so each entry of the library into HDF4
// (get_index_osmi, read_parm_data_osmi and the table inspection) runs under
// it; loads through a path do not call HDF4 and do not take it. Callers
// outside the library that call HDF4 themselves (the table builder) take it
// through osmi_cal_hdf4_lock.
class Hdf4Lock {
 public:
  Hdf4Lock();
  ~Hdf4Lock();
  Hdf4Lock(const Hdf4Lock&) = delete;
  Hdf4Lock& operator=(const Hdf4Lock&) = delete;
};

// The vdata-header and group checks' view of a file HDF4 has open: Hfind,
// Hlength, Hgetelement and Hexist on its file identifier. The caller holds
// the HDF4 lock.
class Hdf4Elements final : public ElementSource {
 public:
  explicit Hdf4Elements(std::int32_t file_id) : file_id_(file_id) {}
  bool next(std::uint16_t tag, Cursor& at, std::uint16_t& ref,
            std::int32_t& length) const override;
  std::int32_t length(std::uint16_t tag, std::uint16_t ref) const override;
  std::int32_t get(std::uint16_t tag, std::uint16_t ref, unsigned char* buf) const override;
  bool exists(std::uint16_t tag, std::uint16_t ref) const override;

 private:
  std::int32_t file_id_;
};

// check_vdata_headers on a file HDF4 has open.
int check_vdata_headers(std::int32_t file_id, VdataHeaderProblem* problem = nullptr);

// A calibration table open in HDF4 for inspection (osmi_cal_table_open),
// whose file identifier the caller may pass to get_index_osmi and
// read_parm_data_osmi. The path is opened once and copied into a sealed
// TableImage; the structure, the vdata headers and the vgroups and
// scientific-data elements of that copy are checked; then HDF4 opens the
// copy by its name: Hopen for reading, SDstart, Vinitialize. Closing runs
// Vfinish, Hclose and SDend in that order; the destructor closes a table
// that is still open and drops the status. The copy is closed on every
// path.
//
// HDF4 keeps a file record per name and hands a record still open to the
// next Hopen of that name. Each image has a name of its own, never given
// to HDF4 before in the process (TableImage), so that no record left by an
// earlier open that failed inside HDF4, or by the host program's own use of
// HDF4, is ever handed to this one.
class TableFile {
 public:
  explicit TableFile(const char* path);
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
  // When open_status() is -2 for a header whose records the file does not
  // hold, which header that was.
  const VdataHeaderProblem& header_problem() const { return header_problem_; }

  // Vfinish, Hclose, SDend. Returns 0, or -1 when one of them failed.
  int close();

 private:
  TableImage image_;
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

// VSdetach; a negative identifier is ignored.
void detach_vdata(std::int32_t vdata_id);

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
