// SPDX-License-Identifier: MIT
// The HDF4 adapter of the calibration reader. Every HDF4 call of the library is
// in this file. What HDF4 4.2 does on a malformed table decides the order of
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
//  - Every Hopen of a truncated file leaks a few kilobytes, and on such a
//    file Vinitialize and SDstart fail half-way and keep it open for good
//    (Hclose then fails, or reports success in vain): a file whose data
//    descriptors or data elements reach past its end is turned away before
//    Hopen.
//  - HDF4 keeps an error stack and prints it only on request: nothing here
//    asks for it.
#include "calibration/hdf4_adapter.hpp"

#include <fcntl.h>
#include <hdf/hdf.h>
#include <hdf/mfhdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>

namespace osmil1::cal {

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

std::int32_t value_bytes(FieldType type) { return type == FieldType::int16 ? 2 : 4; }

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
  if (size != shape.order * value_bytes(shape.type)) return -1;
  return size;
}

// Big-endian integers of the file's data descriptors.
std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}
std::uint16_t be16(const unsigned char* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// Reads exactly n bytes at offset, or fails.
bool read_at(int fd, std::uint64_t offset, unsigned char* buf, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, buf, n, static_cast<off_t>(offset));
    if (got <= 0) return false;
    buf += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// True when the file at `path` is a whole HDF file: it starts with the HDF
// magic number, and its chain of data-descriptor blocks and every data
// element they describe lie inside the file. A block is a 16-bit descriptor
// count and the 32-bit offset of the next block (0 ends the chain), then
// 12-byte descriptors: tag, reference, offset, length. HDF4 leaks memory in
// every Hopen of a truncated file, and its interfaces fail half-way on one
// and keep the file open: such a table is turned away before HDF4 sees it.
bool whole_hdf_file(const char* path) {
  constexpr unsigned char kMagic[4] = {0x0e, 0x03, 0x13, 0x01};
  constexpr std::size_t kBlockHeader = 6;
  constexpr std::size_t kDescriptor = 12;
  constexpr std::uint16_t kNullTag = 1;           // an unused descriptor
  constexpr std::uint32_t kNoData = 0xffffffffu;  // offset and length of an element without data

  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool whole = false;
  struct stat st;
  unsigned char magic[4];
  if (::fstat(fd, &st) == 0 && read_at(fd, 0, magic, sizeof magic) &&
      std::memcmp(magic, kMagic, sizeof magic) == 0) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t block = sizeof magic;
    // Every block holds at least its header, so a chain longer than this
    // loops back on itself.
    std::uint64_t blocks_left = size / kBlockHeader;
    unsigned char buf[kDescriptor * 64];
    whole = true;
    while (whole && block != 0) {
      unsigned char header[kBlockHeader];
      if (blocks_left-- == 0 || !read_at(fd, block, header, sizeof header)) {
        whole = false;
        break;
      }
      std::uint64_t count = be16(header);
      const std::uint64_t next = be32(header + 2);
      std::uint64_t at = block + kBlockHeader;
      while (whole && count > 0) {
        const std::uint64_t n = count < 64 ? count : 64;
        if (!read_at(fd, at, buf, static_cast<std::size_t>(n * kDescriptor))) {
          whole = false;
          break;
        }
        for (std::uint64_t i = 0; i < n; ++i) {
          const unsigned char* dd = buf + i * kDescriptor;
          const std::uint32_t offset = be32(dd + 4);
          const std::uint32_t length = be32(dd + 8);
          if (be16(dd) == kNullTag || (offset == kNoData && length == kNoData)) continue;
          if (std::uint64_t{offset} + std::uint64_t{length} > size) whole = false;
        }
        count -= n;
        at += n * kDescriptor;
      }
      block = next;
    }
  }
  ::close(fd);
  return whole;
}

}  // namespace

Hdf4Lock::Hdf4Lock() { hdf4_mutex.lock(); }
Hdf4Lock::~Hdf4Lock() { hdf4_mutex.unlock(); }

TableFile::TableFile(const char* path) {
  // A file that is not a whole HDF file is a table that cannot be opened.
  if (!whole_hdf_file(path)) return;
  file_id_ = Hopen(path, DFACC_READ, 0);
  if (file_id_ < 0) {
    file_id_ = -1;
    return;
  }
  // The scientific-data interface is started on the table as well; a failed
  // start shows when SDend fails.
  sd_id_ = SDstart(path, DFACC_READ);
  Vinitialize(file_id_);
}

TableFile::~TableFile() { close(); }

int TableFile::close() {
  if (file_id_ < 0) return 0;
  int status = 0;
  Vfinish(file_id_);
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
  if (VSgetexternalinfo(vdata_id, 0, nullptr, nullptr, nullptr) != 0) {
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
