// SPDX-License-Identifier: MIT
// The HDF4 adapter of the calibration reader, for the tables HDF4 opens: the
// caller's own file identifiers (get_index_osmi, read_parm_data_osmi) and the
// table inspection. Every HDF4 call of the library is in this file, but for
// the table inspection of table_inspection.cpp and the number-type sizes the
// checks take from DFKNTsize. What HDF4 4.2 does on a malformed table decides
// the order of the calls here:
//  - VSsetfields may fail and leave part of a read list behind, and VSread
//    then "succeeds" with part of a record: both results are checked, and
//    VSread must return the number of records asked for.
//  - VSinquire and VSgetfields crash on some corrupt headers: fields are
//    looked up one by one with VSfindex and inspected with VFfieldtype,
//    VFfieldorder and VFfieldisize, at an index that VSfindex gave.
//  - A VSseek past a vdata's last record makes every later VSattach in the
//    process fail: record numbers are compared with VSelts first.
//  - VSfind returns 0, not a negative value, for a name that is absent.
//  - A vdata left attached keeps the file open for ever although Vfinish,
//    Hclose and SDend all report success: every attach has its guard.
//  - HDF4 trusts the structure of the file and the numbers in its vdata
//    headers. Every Hopen that fails leaks a few kilobytes; a version record
//    longer than 92 bytes overruns its stack; a looping chain of link
//    tables takes memory for ever; some special-element codes abort it; and
//    when SDstart or Vinitialize fails half-way on a bad header the file
//    stays open for good (Hclose then fails, or reports success in vain).
//    So check_hdf_file looks at the file's structure before Hopen, and
//    check_vdata_headers at every raw vdata header before SDstart: each
//    rejects what HDF4 would take, in a few documented rules of the HDF
//    file format, without interpreting anything else.
//  - HDF4 keeps a file record per name a file was opened under and hands a
//    record still open to the next Hopen of that name. A failure half-way
//    inside HDF4 (a failed allocation, a data set it cannot take) can leave
//    such a record, which HDF4's public interface can neither find nor end.
//    So every copy HDF4 opens here has a name HDF4 was never given before
//    in the process (TableImage). docs/table-input.md has the whole of it.
//  - HDF4 keeps an error stack and prints it only on request: nothing here
//    asks for it.
#include "calibration/hdf4_adapter.hpp"

#include "calibration/group_check.hpp"

#include <hdf/hdf.h>
#include <hdf/mfhdf.h>

#include <cstdint>
#include <cstring>
#include <mutex>

#include "calibration/field_list.hpp"
#include "calibration/hdf_file_check.hpp"
#include "calibration/vdata_header_check.hpp"
#include "osmil1.h"

namespace osmil1::cal {

// The numbers of the HDF file format that the structure check reads without
// HDF4's headers.
static_assert(hdf_format::kTagNull == DFTAG_NULL && hdf_format::kTagLinked == DFTAG_LINKED &&
              hdf_format::kTagCompressed == DFTAG_COMPRESSED &&
              hdf_format::kNumberUchar8 == DFNT_UCHAR8 && hdf_format::kNumberChar8 == DFNT_CHAR8 &&
              hdf_format::kNumberFloat32 == DFNT_FLOAT32 &&
              hdf_format::kNumberFloat64 == DFNT_FLOAT64 && hdf_format::kNumberInt8 == DFNT_INT8 &&
              hdf_format::kNumberUint8 == DFNT_UINT8 && hdf_format::kNumberInt16 == DFNT_INT16 &&
              hdf_format::kNumberUint16 == DFNT_UINT16 && hdf_format::kNumberInt32 == DFNT_INT32 &&
              hdf_format::kNumberUint32 == DFNT_UINT32 &&
              hdf_format::kTagVersion == DFTAG_VERSION && hdf_format::kTagVh == DFTAG_VH &&
              hdf_format::kTagVs == DFTAG_VS && hdf_format::kTagVg == DFTAG_VG &&
              hdf_format::kTagNt == DFTAG_NT && hdf_format::kTagSdg == DFTAG_SDG &&
              hdf_format::kTagSd == DFTAG_SD && hdf_format::kTagFv == DFTAG_FV);
static_assert(hdf_format::kSpecialLinked == SPECIAL_LINKED &&
              hdf_format::kSpecialExternal == SPECIAL_EXT &&
              hdf_format::kSpecialCompressed == SPECIAL_COMP &&
              hdf_format::kSpecialChunked == SPECIAL_CHUNKED);
static_assert(hdf_format::kCoderNone == COMP_CODE_NONE &&
              hdf_format::kCoderRunLength == COMP_CODE_RLE &&
              hdf_format::kCoderNbit == COMP_CODE_NBIT &&
              hdf_format::kCoderSkippingHuffman == COMP_CODE_SKPHUFF &&
              hdf_format::kCoderDeflate == COMP_CODE_DEFLATE && hdf_format::kCoderSzip == COMP_CODE_SZIP);

namespace {

std::mutex hdf4_mutex;

int32 hdf4_type(FieldType type) {
  switch (type) {
    case FieldType::int16:
      return DFNT_INT16;
    case FieldType::int32:
      return DFNT_INT32;
    case FieldType::float32:
      return DFNT_FLOAT32;
  }
  return -1;
}

// Size in memory of one record's values of a field of `shape`, or -1 when the
// field is absent or has another type or order. Only an index that VSfindex
// gave is passed on to the VF functions.
std::int32_t checked_field_size(int32 vdata_id, const char* field, FieldShape shape) {
  int32 index = -1;
  if (VSfindex(vdata_id, field, &index) != SUCCEED) return -1;
  const int32 type = VFfieldtype(vdata_id, index);
  if (type == FAIL || (type & DFNT_MASK) != hdf4_type(shape.type)) return -1;
  if (VFfieldorder(vdata_id, index) != shape.order) return -1;
  const int32 size = VFfieldisize(vdata_id, index);
  if (size != shape.order * table_format::value_bytes(shape.type)) return -1;
  return size;
}

}  // namespace

Hdf4Lock::Hdf4Lock() { hdf4_mutex.lock(); }
Hdf4Lock::~Hdf4Lock() { hdf4_mutex.unlock(); }

int hdf4_failure(int otherwise) {
  constexpr int32 kLevels = 32;  // deeper than any stack HDF4 keeps
  for (int32 level = 0; level < kLevels; ++level) {
    const int16 error = HEvalue(level);
    if (error == DFE_NOSPACE) return OSMI_CAL_ERR_NO_MEMORY;
    if (level > 0 && error == DFE_NONE) break;
  }
  return otherwise;
}

void hdf4_clear_errors() { HEclear(); }

bool Hdf4Elements::next(std::uint16_t tag, Cursor& at, std::uint16_t& ref,
                        std::int32_t& length) const {
  uint16 found_tag = at.tag, found_ref = at.ref;
  int32 offset = 0, found_length = 0;
  if (Hfind(file_id_, tag, DFREF_WILDCARD, &found_tag, &found_ref, &offset, &found_length,
            DF_FORWARD) != SUCCEED) {
    return false;
  }
  at.tag = found_tag;
  at.ref = found_ref;
  ref = found_ref;
  length = found_length;
  return true;
}

std::int32_t Hdf4Elements::length(std::uint16_t tag, std::uint16_t ref) const {
  return Hlength(file_id_, tag, ref);
}

std::int32_t Hdf4Elements::get(std::uint16_t tag, std::uint16_t ref, unsigned char* buf) const {
  return Hgetelement(file_id_, tag, ref, buf);
}

bool Hdf4Elements::exists(std::uint16_t tag, std::uint16_t ref) const {
  return Hexist(file_id_, tag, ref) == SUCCEED;
}

int check_vdata_headers(std::int32_t file_id, VdataHeaderProblem* problem) {
  return check_vdata_headers(Hdf4Elements(file_id), problem);
}

TableFile::TableFile(const char* path) : image_(path) {
  open_status_ = image_.status();
  if (open_status_ != OSMI_CAL_OK) return;
  // A file without the structure of an HDF file is a table that cannot be
  // opened.
  ChunkGrids grids;
  open_status_ = check_hdf_file(image_.name(), &grids);
  if (open_status_ != OSMI_CAL_OK) return;
  file_id_ = Hopen(image_.name(), DFACC_READ, 0);
  if (file_id_ < 0) {
    file_id_ = -1;
    open_status_ = hdf4_failure(OSMI_CAL_ERR_FILE);
    return;
  }
  // The scientific-data interface reads vdata headers, vgroups and its own
  // elements as it starts, and so do the vdata functions: all are checked
  // first.
  const Hdf4Elements elements(file_id_);
  open_status_ = check_vdata_headers(elements, &header_problem_);
  if (open_status_ == OSMI_CAL_OK) open_status_ = check_groups(elements, grids);
  if (open_status_ != OSMI_CAL_OK) {
    Hclose(file_id_);
    file_id_ = -1;
    return;
  }
  // The scientific-data interface is started on the table as well.
  sd_id_ = SDstart(image_.name(), DFACC_READ);
  if (sd_id_ == FAIL) {
    open_status_ = hdf4_failure(OSMI_CAL_ERR_FILE);
    Hclose(file_id_);
    file_id_ = -1;
    sd_id_ = -1;
    return;
  }
  if (Vinitialize(file_id_) == FAIL) {
    open_status_ = hdf4_failure(OSMI_CAL_ERR_FILE);
    close();
    return;
  }
  open_status_ = OSMI_CAL_OK;
}

TableFile::~TableFile() { close(); }

int TableFile::close() {
  if (file_id_ < 0) return 0;
  int status = 0;
  if (Vfinish(file_id_) == FAIL) status = -1;
  if (Hclose(file_id_) == FAIL) status = -1;
  // SDend runs even when Hclose failed.
  if (SDend(sd_id_) == FAIL) status = -1;
  file_id_ = -1;
  sd_id_ = -1;
  return status;
}

std::int32_t attach_vdata(std::int32_t file_id, const char* name) {
  const int32 ref = VSfind(file_id, name);
  if (ref <= 0) return -1;
  const int32 vdata_id = VSattach(file_id, ref, "r");
  if (vdata_id == FAIL) return -1;
  // A vdata whose records live in an external file would make HDF4 follow the
  // table to any file on disk. VSgetexternalinfo with no buffer gives the
  // length of the external file's name, 0 for a vdata stored in the table.
  if (VSgetexternalinfo(vdata_id, 0, nullptr, nullptr, nullptr) != 0 ||
      VSgetinterlace(vdata_id) != FULL_INTERLACE) {
    VSdetach(vdata_id);
    return -1;
  }
  return vdata_id;
}

void detach_vdata(std::int32_t vdata_id) {
  if (vdata_id >= 0) VSdetach(vdata_id);
}

VdataGuard::~VdataGuard() { detach_vdata(id_); }

std::int32_t vdata_records(std::int32_t vdata_id) {
  const int32 n = VSelts(vdata_id);
  return n < 0 ? -1 : n;
}

bool vdata_holds(std::int32_t file_id, std::int32_t vdata_id, std::int32_t records,
                 std::size_t record_bytes) {
  const int32 ref = VSQueryref(vdata_id);
  if (ref <= 0) return false;
  const int32 length = Hlength(file_id, DFTAG_VS, static_cast<uint16>(ref));
  if (length < 0) return false;
  return static_cast<std::size_t>(records) * record_bytes <= static_cast<std::size_t>(length);
}

bool field_has_shape(std::int32_t vdata_id, const char* field, FieldShape shape) {
  return checked_field_size(vdata_id, field, shape) > 0;
}

std::int32_t rdvdata(std::int32_t vdata_id, const char* fields, std::int32_t first,
                     std::int32_t count, FieldShape shape, void* buf, std::size_t buf_bytes) {
  if (fields == nullptr || buf == nullptr || first < 0 || count <= 0) return -1;

  // Check every listed field before anything is read into the buffer.
  const std::int64_t record_bytes = list_bytes(fields, [&](const char* name, std::size_t length) {
    char field[kMaxFieldName];
    std::memcpy(field, name, length);
    field[length] = '\0';
    return checked_field_size(vdata_id, field, shape);
  });
  if (record_bytes < 0 ||
      static_cast<std::size_t>(record_bytes) * static_cast<std::size_t>(count) != buf_bytes) {
    return -1;
  }

  // The records must exist before VSseek goes to the first of them.
  const int32 n = VSelts(vdata_id);
  if (n < 0 || first > n - count) return -1;

  if (VSsetfields(vdata_id, fields) != SUCCEED) return -1;
  if (VSseek(vdata_id, first) != first) return -1;
  const int32 read = VSread(vdata_id, static_cast<uint8*>(buf), count, FULL_INTERLACE);
  return read == count ? read : -1;
}

}  // namespace osmil1::cal
