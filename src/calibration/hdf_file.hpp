// SPDX-License-Identifier: MIT
// The table input's own reader of the HDF file format, for loads through a
// path: the file's data descriptors, its elements (stored plainly or in
// linked blocks) and its vdatas, read with plain POSIX reads of the
// caller's file. No HDF4 call and no HDF4 header: a load that fails leaves
// nothing in HDF4, and loads in different threads need no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "calibration/element_source.hpp"
#include "calibration/hdf_file_check.hpp"
#include "calibration/table_format.hpp"

namespace osmil1::cal {

using table_format::FieldShape;

// An HDF file open for reading, whose structure check_hdf_file has passed
// (every descriptor block and element inside the file, no element named
// twice, linked blocks whose chains hold). The descriptors are read once.
class HdfFile final : public ElementSource {
 public:
  // Reads the descriptors of the file that `file` reads. status() is 0, -1
  // (OSMI_CAL_ERR_FILE) when they cannot be read, -4 when their list cannot
  // be allocated, or the vdatas' names cannot be held. The file stays the
  // caller's, and must outlive this.
  explicit HdfFile(FileBytes& file) noexcept;

  int status() const { return status_; }

  bool next(std::uint16_t tag, Cursor& at, std::uint16_t& ref, std::int32_t& length) const override;
  std::int32_t length(std::uint16_t tag, std::uint16_t ref) const override;
  std::int32_t get(std::uint16_t tag, std::uint16_t ref, unsigned char* buf) const override;
  bool exists(std::uint16_t tag, std::uint16_t ref) const override;

  // One element's descriptor.
  struct Descriptor {
    std::uint16_t tag;
    std::uint16_t ref;
    std::uint32_t offset;
    std::uint32_t length;
  };
  // The descriptor of the element of `tag` (or of its special form) and
  // `ref`, or null.
  const Descriptor* find(std::uint16_t tag, std::uint16_t ref) const;
  // True when the element is a special element of the external kind.
  bool external(const Descriptor& d) const;
  // Reads n bytes from byte `at` of the element's data (through its
  // linked blocks for such an element); false when they are not all there
  // or the element is of another special kind.
  bool read(const Descriptor& d, std::uint64_t at, std::size_t n, unsigned char* buf) const;

  // The vdata called `name` of the lowest reference number, or 0; 0 with
  // `no_memory` set when a header's buffer cannot be had.
  std::uint16_t vdata_named(const char* name, bool& no_memory) const;

 private:
  bool read_linked(const Descriptor& d, std::uint64_t at, std::size_t n, unsigned char* buf) const;
  // Reads the names of the vdatas, once; false when a header's buffer
  // cannot be had.
  bool read_names() const;

  FileBytes& file_;
  int status_ = -1;
  std::size_t count_ = 0;
  std::unique_ptr<Descriptor[]> descriptors_;  // in file order
  std::unique_ptr<std::uint32_t[]> by_name_;   // indices, sorted by base tag and reference
  // The vdatas' references and names (as C strings of at most 64
  // characters), in file order, read on the first search by name.
  struct Named {
    std::uint16_t ref;
    char name[65];
  };
  mutable std::size_t vdatas_ = 0;
  std::unique_ptr<Named[]> named_;
  mutable bool names_read_ = false;
};

// A vdata of an HdfFile, attached for reading as the reader attaches one
// (attach_vdata): found by name, stored in the file (not in an external
// file) and in full interlace. Field lookups and reads as rdvdata makes
// them.
class FileVdata {
 public:
  FileVdata() = default;
  FileVdata(const FileVdata&) = delete;
  FileVdata& operator=(const FileVdata&) = delete;

  // Attaches the vdata called `name`: of several, the one of the lowest
  // reference number, as HDF4's search by name finds it. False when there
  // is none, or it cannot be read as described above; -4 goes to
  // `no_memory` when its header cannot be held.
  bool attach(const HdfFile& file, const char* name, bool& no_memory) noexcept;
  void detach() noexcept;

  // The record count its header gives.
  std::int32_t records() const { return records_; }
  // The length of its stored records, or a negative value.
  std::int32_t stored() const;
  // The bytes of one record's values of the field called `field` when it
  // has exactly this shape, or -1.
  std::int32_t field_size(const char* field, std::size_t length, FieldShape shape) const;
  // Reads `count` records from record `first` of the comma-separated
  // fields, whose shapes have been checked, into buf: record after record,
  // the fields in list order, each value in the machine's order from the
  // stored one. False when a read fails.
  bool read(const char* fields, std::int32_t first, std::int32_t count, unsigned char* buf) const;

 private:
  // The index of the field called name[0..length), or -1.
  int field(const char* name, std::size_t length) const;

  const HdfFile* file_ = nullptr;
  const HdfFile::Descriptor* data_ = nullptr;
  // The header: in place when it is as short as a table's vdatas' headers
  // (the longest, of 96 fields, takes about 2 KiB), on the heap otherwise.
  unsigned char small_[4096];
  std::unique_ptr<unsigned char[]> large_;
  std::int32_t records_ = 0;
  std::uint32_t record_size_ = 0;
  int fields_ = 0;
  const unsigned char* types_ = nullptr;  // inside the header, 16 bits each
  const unsigned char* sizes_ = nullptr;
  const unsigned char* offsets_ = nullptr;
  const unsigned char* orders_ = nullptr;
  // Each field's name: where it lies in the header (a 16-bit length, then
  // its characters), and the fields in the order of their names (a name
  // twice: the lower index first), for the lookups by name.
  std::uint16_t name_at_[256] = {};
  std::uint16_t by_name_[256] = {};
  const unsigned char* header_ = nullptr;
};

}  // namespace osmil1::cal
