// SPDX-License-Identifier: MIT
// The check of every raw vdata header (the DFTAG_VH elements) of an open
// file before HDF4's vdata or scientific-data interface interprets one.
#include "calibration/vdata_header_check.hpp"

#include <hdf/hdf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "calibration/big_endian.hpp"
#include "calibration/element_source.hpp"
#include "osmil1.h"

namespace osmil1::cal {

namespace {

// The records a vdata header describes: how many, and the bytes of each.
struct RecordLayout {
  std::int64_t records = 0;
  std::int64_t record_size = 0;
  std::size_t name_at = 0;  // the vdata's name: its place in the header and its length
  std::size_t name_length = 0;
};

// True when the raw vdata header in h[0..n) can be taken as HDF4 takes it,
// with its record count and size in `layout`: every part of it lies inside
// its n bytes, the record count is not negative, the vdata's name and class
// fit HDF4's 64 characters, no name holds a NUL and no field's is empty,
// every field's type is a number type with a size in one byte order, and the
// record it describes is laid out without gaps or overlaps: each field's size
// is its order times its type's size, each field lies inside the record
// (offset plus size), and the sizes add up to the record size. HDF4 reads
// records by these numbers, with no check of its own.
//
// The header: interlace (int16), record count (int32), record size (uint16),
// field count n (int16); then n types, n sizes, n offsets, n orders (16 bits
// each); n names, each a 16-bit length and its characters; the vdata's name
// and class, likewise; extension tag and reference, version and "more" (16
// bits each); in version 4, 32-bit flags and, with attributes, their 32-bit
// count and 8 bytes per attribute; then, as the header's last five bytes,
// version and "more" once more and a spare byte. HDF4 reads the version from
// there and requires both to repeat the first pair. A header that HDF4 itself
// turns away is turned away here first: HDF4's vdata interface fails to start
// on one and then keeps the file open for ever.
bool sound_vdata_header(const unsigned char* h, std::size_t n, RecordLayout& layout) {
  constexpr std::int32_t kMaxFields = VSFIELDMAX;
  constexpr std::int32_t kMaxName = VSNAMELENMAX;
  constexpr std::int32_t kFirstVersion = 3;  // VSET_VERSION; older ones use other type codes
  constexpr std::int32_t kAttributesVersion = VSET_NEW_VERSION;
  constexpr std::size_t kTrailer = 5;

  BigEndianReader r(h, n);
  r.i16();  // interlace
  const auto records = static_cast<std::int32_t>(r.u32());
  const std::int32_t record_size = r.u16();
  const std::int32_t fields = r.i16();
  if (!r.ok() || records < 0 || fields < 0 || fields > kMaxFields) return false;

  std::int32_t type[kMaxFields], size[kMaxFields], offset[kMaxFields], order[kMaxFields];
  for (std::int32_t i = 0; i < fields; ++i) type[i] = r.i16();
  for (std::int32_t i = 0; i < fields; ++i) size[i] = r.u16();
  for (std::int32_t i = 0; i < fields; ++i) offset[i] = r.u16();
  for (std::int32_t i = 0; i < fields; ++i) order[i] = r.u16();
  // HDF4 takes names as C strings: a NUL inside one makes it another name
  // (a field's, empty), and HDF4 looks fields up by name.
  const auto text_at = [&r](std::int32_t length) {
    const unsigned char* chars = r.bytes(static_cast<std::size_t>(length));
    return chars != nullptr && std::memchr(chars, '\0', static_cast<std::size_t>(length)) == nullptr;
  };
  for (std::int32_t i = 0; i < fields; ++i) {
    const std::int32_t length = r.i16();
    if (length < 1 || !text_at(length)) return false;
  }
  std::size_t name_at = 0, name_length = 0;
  for (int text = 0; text < 2; ++text) {  // name, class
    const std::int32_t length = r.i16();
    if (text == 0) {
      name_at = r.at();
      name_length = static_cast<std::size_t>(length < 0 ? 0 : length);
    }
    if (length < 0 || length > kMaxName || !text_at(length)) return false;
  }
  r.u16();  // extension tag
  r.u16();  // extension reference
  const std::int32_t version = r.i16();
  const std::int32_t more = r.i16();
  if (!r.ok() || version < kFirstVersion || version > kAttributesVersion) return false;
  if (version == kAttributesVersion && (r.u32() & VS_ATTR_SET) != 0) {
    const std::uint32_t attributes = r.u32();
    if (!r.ok() || attributes > n / 8 || !r.skip(attributes * 8)) return false;
  }
  // The last five bytes: version and "more" once more, and one spare byte.
  // HDF4 takes the version from there and requires the pair to repeat the
  // first one.
  if (!r.ok() || r.left() < kTrailer) return false;
  if (static_cast<std::int16_t>(be16(h + n - kTrailer)) != version ||
      static_cast<std::int16_t>(be16(h + n - kTrailer + 2)) != more) {
    return false;
  }

  std::int32_t total = 0;
  for (std::int32_t i = 0; i < fields; ++i) {
    // A number type of one byte order: big-endian (no flag), the machine's
    // (DFNT_NATIVE) or little-endian (DFNT_LITEND). HDF4 takes a type with
    // both flags for one of a size, but converts its values, and those of
    // the fields read after it in the same read, into other values.
    const std::int32_t order_flags = type[i] & ~DFNT_MASK;
    if (order_flags != 0 && order_flags != DFNT_NATIVE && order_flags != DFNT_LITEND) return false;
    const std::int32_t type_size = DFKNTsize(type[i] | DFNT_NATIVE);
    if (type_size <= 0 || size[i] != order[i] * type_size || offset[i] + size[i] > record_size) {
      return false;
    }
    total += size[i];
  }
  layout = {records, record_size, name_at, name_length};
  return total == record_size;
}

}  // namespace

int check_vdata_headers(const ElementSource& file, VdataHeaderProblem* problem) {
  // The longest header sets the size of the one buffer they are read into.
  std::size_t longest = 0;
  std::uint16_t ref = 0;
  std::int32_t length = 0;
  for (ElementSource::Cursor at; file.next(DFTAG_VH, at, ref, length);) {
    // An empty header is no header: HDF4 fails on it half-way.
    if (length <= 0) return OSMI_CAL_ERR_READ;
    longest = std::max(longest, static_cast<std::size_t>(length));
  }
  if (longest == 0) return OSMI_CAL_OK;  // no vdata at all
  const std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[longest]);
  if (!buf) return OSMI_CAL_ERR_NO_MEMORY;

  for (ElementSource::Cursor at; file.next(DFTAG_VH, at, ref, length);) {
    if (length < 0 || static_cast<std::size_t>(length) > longest) return OSMI_CAL_ERR_READ;
    const std::int32_t got = file.get(DFTAG_VH, ref, buf.get());
    RecordLayout layout;
    if (got != length || !sound_vdata_header(buf.get(), static_cast<std::size_t>(got), layout)) {
      return OSMI_CAL_ERR_READ;
    }
    // The records are stored under the header's reference, and all of them
    // must be there: HDF4 seeks into them by the header's numbers, and a
    // seek past the stored data leaves the file open for good.
    if (layout.records > 0) {
      const std::int32_t stored = file.length(DFTAG_VS, ref);
      if (stored < 0 || layout.records * layout.record_size > stored) {
        if (problem != nullptr) {
          problem->unbacked = true;
          problem->records = layout.records;
          problem->held = stored < 0 || layout.record_size == 0 ? 0 : stored / layout.record_size;
          const std::size_t n = std::min(layout.name_length, sizeof problem->name - 1);
          std::memcpy(problem->name, buf.get() + layout.name_at, n);
          problem->name[n] = '\0';
        }
        return OSMI_CAL_ERR_READ;
      }
    }
  }
  return OSMI_CAL_OK;
}

}  // namespace osmil1::cal
