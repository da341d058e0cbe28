// SPDX-License-Identifier: MIT
// The HDF4 adapter of the calibration reader. Every HDF4 call of the library is
// in this file, but for the raw reads of vdata headers in
// vdata_header_check.cpp and the table inspection of table_inspection.cpp. What HDF4 4.2 does on a malformed table decides the order of
// the calls here:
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
//    inside HDF4 (a failed allocation, a data set it cannot take) leaves
//    access elements active on the record, some on a file identifier that
//    HDF4 closed under them, and Hclose then fails for good. So the copy's
//    name is checked against HDF4's records before Hopen, and a table ends
//    what HDF4 left on its record (release_leftovers) before SDend and again
//    once it is closed. HDF4 has no call that finds a file record by name or
//    ends the access elements of an identifier it closed: both read HDF4's
//    private records (hfile.h: filerec_t, accrec_t, dd_t) as HDF4 4.2.15
//    lays them out, the release whose headers the library is built with;
//    the release of leftovers runs only under that release
//    (hdf4_layout_known). A kept copy is opened under a new descriptor's
//    name, so its loads need the name check too. docs/table-input.md has
//    the whole of it.
//  - HDF4 keeps an error stack and prints it only on request: nothing here
//    asks for it.
#include "calibration/hdf4_adapter.hpp"

#include "calibration/group_check.hpp"

#include <hdf/hdf.h>
#include <hdf/hfile.h>
#include <hdf/mfhdf.h>

#include <cstdint>
#include <cstring>
#include <mutex>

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

// Longest field name the adapter looks up; the table's names are far shorter.
constexpr std::size_t kMaxFieldName = 64;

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

// HAsearch_atom's test: a file record opened under the name `key`. Hopen
// matches names the same way (byte for byte) but passes over records whose
// reference count is 0; this test takes every record of the name, so that
// no record of it, whatever its state, is ever found by a later Hopen.
intn opened_under(const void* record, const void* key) {
  const char* path = static_cast<const filerec_t*>(record)->path;
  return path != nullptr && std::strcmp(path, static_cast<const char*>(key)) == 0;
}

// HDF4's file record of `name` in this process, or null: one left by a load
// that failed inside HDF4, or by the caller's own use of HDF4. The search's
// report of an empty group as an error is cleared.
filerec_t* hdf4_record(const char* name) {
  auto* record = static_cast<filerec_t*>(HAsearch_atom(FIDGROUP, opened_under, name));
  HEclear();
  return record;
}

intn any_atom(const void*, const void*) { return TRUE; }

// A lower bound of the identifiers HDF4 hands out from now on in `group`, or
// -1 when none can be had (no memory for an atom). HDF4 numbers the atoms of
// a group one after the other from the group's number in the top four bits
// and never hands an identifier out twice. A stand-in is registered and
// removed again at once, under the lock, with no HDF4 call in between that
// could meet it. A group that holds no atom (HDF4 not started yet) gets its
// first identifier: every atom it holds later is newer.
int32 next_atom(group_t group) {
  static char stand_in;
  const atom_t id = HAregister_atom(group, &stand_in);
  if (id != FAIL) {
    HAremove_atom(id);
    return id + 1;
  }
  const bool empty = HAsearch_atom(group, any_atom, nullptr) == nullptr;
  HEclear();
  return empty ? static_cast<int32>(static_cast<uint32>(group) << 28) : -1;
}

// The file record of an access element: through its file identifier, or,
// when HDF4 closed that identifier under it, through its descriptor's block.
filerec_t* record_of(accrec_t* access) {
  if (auto* record = static_cast<filerec_t*>(HAPatom_object(access->file_id))) return record;
  const auto* dd = static_cast<const dd_t*>(HAPatom_object(access->ddid));
  return dd != nullptr && dd->blk != nullptr ? dd->blk->frec : nullptr;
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

TableFile::TableFile(const char* path, const Instant* searched, bool use_kept)
    : image_(path, searched, use_kept) {
  open_status_ = image_.status();
  if (open_status_ != OSMI_CAL_OK) return;
  // HDF4 hands a file record still open under the copy's name to Hopen and
  // SDstart instead of opening the copy. A load that failed inside HDF4
  // leaves such a record behind after its copy is closed, and a later copy
  // may get the same descriptor number: the copy moves up until HDF4 knows
  // nothing of its name. The number only grows and a process has only so
  // many descriptors, so this ends.
  while (hdf4_record(image_.name()) != nullptr) {
    open_status_ = image_.renumber();
    if (open_status_ != OSMI_CAL_OK) return;
  }
  // Where HDF4's identifiers of this load start, should it fail inside HDF4
  // and leave a record of the name behind (see release_leftovers).
  first_file_atom_ = next_atom(FIDGROUP);
  first_access_atom_ = next_atom(AIDGROUP);
  // A file without the structure of an HDF file is a table that cannot be
  // opened. A kept copy passed every check when it was made, and is sealed.
  const bool checked = image_.checked();
  if (!checked) open_status_ = check_hdf_file(image_.name());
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
  if (!checked) open_status_ = check_vdata_headers(file_id_, &header_problem_);
  if (open_status_ == OSMI_CAL_OK && !checked) open_status_ = check_groups(file_id_);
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

TableFile::~TableFile() {
  close();
  release_leftovers(true);
}

namespace {

// True when the HDF4 library in the process is the release whose headers
// the library was built with: the release of leftovers reads and mends HDF4's
// own records, whose layout those headers give. Any other release keeps its
// leftovers (the name check above still keeps them from every later load).
bool hdf4_layout_known() {
  static const bool known = [] {
    uint32 major = 0, minor = 0, release = 0;
    char text[LIBVSTR_LEN + 1] = {};
    const bool same = Hgetlibversion(&major, &minor, &release, text) == SUCCEED &&
                      major == LIBVER_MAJOR && minor == LIBVER_MINOR && release == LIBVER_RELEASE;
    HEclear();
    return same;
  }();
  return known;
}

}  // namespace

void TableFile::release_leftovers(bool close_files) {
  if (first_file_atom_ < 0 || first_access_atom_ < 0 || !hdf4_layout_known()) return;
  filerec_t* const record = hdf4_record(image_.name());
  if (record == nullptr || (!close_files && record->attach == 0)) return;
  const int32 end_file_atom = next_atom(FIDGROUP);
  const int32 end_access_atom = next_atom(AIDGROUP);
  if (end_file_atom < first_file_atom_ || end_access_atom < first_access_atom_) return;
  // The record is of this load's own name, which HDF4 knew nothing of when
  // the load began: every identifier of it was handed out since, and every
  // file identifier still open on it is this load's.
  constexpr int kMaxFiles = 8;
  int32 files[kMaxFiles];
  int open_files = 0;
  for (int32 id = first_file_atom_; id < end_file_atom && open_files < kMaxFiles; ++id) {
    if (HAPatom_object(id) == record) files[open_files++] = id;
  }
  if (open_files > 0) {
    // Access elements end newest first: a special element's own access
    // element is registered after the ones it starts inside, and ends them.
    // One whose file identifier HDF4 already closed ends through one that is
    // still open on the same record.
    for (int32 id = end_access_atom - 1; id >= first_access_atom_; --id) {
      auto* access = static_cast<accrec_t*>(HAPatom_object(id));
      if (access == nullptr || record_of(access) != record) continue;
      if (HAPatom_object(access->file_id) == nullptr) access->file_id = files[0];
      Hendaccess(id);
    }
    if (close_files) {
      for (int i = 0; i < open_files; ++i) Hclose(files[i]);
    }
  }
  HEclear();
}

int TableFile::close_and_keep() {
  const bool was_open = is_open();
  const int status = close();
  if (was_open && status == 0 && hdf4_record(image_.name()) == nullptr) image_.keep();
  return status;
}

int TableFile::close() {
  if (file_id_ < 0) return 0;
  int status = 0;
  if (Vfinish(file_id_) == FAIL) status = -1;
  if (Hclose(file_id_) == FAIL) status = -1;
  // Access elements HDF4 left active on the file are ended first: SDend
  // would report success and keep its own identifier of the file open,
  // with its memory, for good.
  release_leftovers(false);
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

VdataGuard::~VdataGuard() {
  if (id_ >= 0) VSdetach(id_);
}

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
  std::size_t record_bytes = 0;
  for (const char* name = fields; *name != '\0';) {
    const char* end = std::strchr(name, ',');
    const std::size_t length = end ? static_cast<std::size_t>(end - name) : std::strlen(name);
    if (length == 0 || length >= kMaxFieldName) return -1;
    char field[kMaxFieldName];
    std::memcpy(field, name, length);
    field[length] = '\0';
    const std::int32_t size = checked_field_size(vdata_id, field, shape);
    if (size < 0) return -1;
    record_bytes += static_cast<std::size_t>(size);
    name += length + (end ? 1 : 0);
  }
  if (record_bytes * static_cast<std::size_t>(count) != buf_bytes) return -1;

  // The records must exist before VSseek goes to the first of them.
  const int32 n = VSelts(vdata_id);
  if (n < 0 || first > n - count) return -1;

  if (VSsetfields(vdata_id, fields) != SUCCEED) return -1;
  if (VSseek(vdata_id, first) != first) return -1;
  const int32 read = VSread(vdata_id, static_cast<uint8*>(buf), count, FULL_INTERLACE);
  return read == count ? read : -1;
}

}  // namespace osmil1::cal
