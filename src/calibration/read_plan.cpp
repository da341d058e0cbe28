// SPDX-License-Identifier: MIT
// The plan of a table's copy: the file's descriptors and vdata headers read
// as the HDF file format lays them out, the "CalTime" records searched, and
// the parameter records no load of that entry reads left out.
#include "calibration/read_plan.hpp"

#include <cstring>

#include "calibration/big_endian.hpp"
#include "calibration/hdf_file_check.hpp"
#include "calibration/table_format.hpp"

namespace osmil1::cal {

namespace {

namespace fmt = table_format;

constexpr std::uint32_t kMagic = 0x0e031301;  // the first four bytes of an HDF file
constexpr std::size_t kBlockHeader = 6;       // descriptor count (16 bits), next block (32 bits)
constexpr std::size_t kDescriptor = 12;       // tag, reference, offset, length
constexpr int kMaxBlocks = 4096;
constexpr int kMaxVdatas = 64;                // of either kind; a table has eight
constexpr std::size_t kMaxHeader = 1 << 14;   // bytes of one vdata header
constexpr std::uint64_t kPage = 4096;
// Number-type flags: values stored in the machine's order (native) or
// little-endian; a custom order is not planned for.
constexpr std::uint16_t kNative = 0x1000, kCustom = 0x2000, kLittleEndian = 0x4000;
constexpr std::uint16_t kTypeMask = 0x0fff;

// An element as its descriptor gives it.
struct Place {
  std::uint16_t ref;
  std::uint64_t offset, length;
};

// The elements the plan needs: vdata headers and plain vdata records.
struct Directory {
  Place headers[kMaxVdatas];
  Place records[kMaxVdatas];
  int header_count = 0;
  int record_count = 0;
  const Place* records_of(std::uint16_t ref) const {
    for (int i = 0; i < record_count; ++i) {
      if (records[i].ref == ref) return &records[i];
    }
    return nullptr;
  }
};

// Reads the chain of descriptor blocks. False for a file that is not
// planned: not HDF, a chain that does not end within bounds, a vgroup, more
// vdatas than a table has room for.
bool read_directory(int fd, std::uint64_t size, Directory& dir) {
  unsigned char magic[4];
  if (!read_at(fd, 0, magic, sizeof magic) || be32(magic) != kMagic) return false;
  std::uint64_t block = 4;
  for (int blocks = 0; block != 0; ++blocks) {
    unsigned char header[kBlockHeader];
    if (blocks == kMaxBlocks || block > size || !read_at(fd, block, header, sizeof header))
      return false;
    const auto count = static_cast<std::int16_t>(be16(header));
    if (count <= 0) return false;
    unsigned char d[64 * kDescriptor];
    for (int first = 0; first < count; first += 64) {
      const int n = count - first < 64 ? count - first : 64;
      if (!read_at(fd, block + kBlockHeader + static_cast<std::uint64_t>(first) * kDescriptor, d,
                   static_cast<std::size_t>(n) * kDescriptor)) {
        return false;
      }
      for (int i = 0; i < n; ++i) {
        const unsigned char* p = d + static_cast<std::size_t>(i) * kDescriptor;
        const std::uint16_t tag = be16(p);
        const Place place{be16(p + 2), be32(p + 4), be32(p + 8)};
        if (tag == hdf_format::kTagVg) return false;
        Place* into = nullptr;
        if (tag == hdf_format::kTagVh) {
          if (dir.header_count == kMaxVdatas) return false;
          into = &dir.headers[dir.header_count++];
        } else if (tag == hdf_format::kTagVs) {
          if (dir.record_count == kMaxVdatas) return false;
          into = &dir.records[dir.record_count++];
        }
        if (into != nullptr) *into = place;
      }
    }
    block = be32(header + 2);
  }
  return true;
}

// A field of a vdata header: its number type, offset in the record and
// order.
struct Field {
  std::uint16_t type = 0;
  std::uint16_t offset = 0;
  std::uint16_t order = 0;
  bool found = false;
};

// What the plan takes from a vdata header.
struct Header {
  char name[65] = {};
  std::int16_t interlace = -1;
  std::int64_t records = 0;
  std::uint64_t record_size = 0;
  // The six "CalTime" fields the selection reads, by the format's order.
  Field time[6];
};

constexpr const char* kTimeFields[6] = {fmt::kSyear.stem, fmt::kSday.stem, fmt::kSmsec.stem,
                                        fmt::kEyear.stem, fmt::kEday.stem, fmt::kEmsec.stem};

// Reads the vdata header at `place`: interlace, record count and size,
// field count n, then n types, sizes, offsets and orders, n names (a 16-bit
// length and the characters each), then the vdata's name. False when it
// does not parse.
bool read_header(int fd, const Place& place, Header& h) {
  static_assert(sizeof(Header::name) == 65, "HDF4's 64 characters and a NUL");
  if (place.length < 10 || place.length > kMaxHeader) return false;
  unsigned char buf[kMaxHeader];
  const auto n = static_cast<std::size_t>(place.length);
  if (!read_at(fd, place.offset, buf, n)) return false;
  BigEndianReader r(buf, n);
  h.interlace = r.i16();
  h.records = static_cast<std::int32_t>(r.u32());
  h.record_size = r.u16();
  const std::int32_t fields = r.i16();
  if (!r.ok() || fields < 0 || fields > 256) return false;
  const std::size_t table_at = r.at();
  if (!r.skip(static_cast<std::size_t>(fields) * 8)) return false;
  for (std::int32_t i = 0; i < fields; ++i) {
    const std::uint16_t length = r.u16();
    const unsigned char* chars = r.bytes(length);
    if (chars == nullptr) return false;
    for (int k = 0; k < 6; ++k) {
      const std::size_t want = std::strlen(kTimeFields[k]);
      if (length != want || std::memcmp(chars, kTimeFields[k], want) != 0) continue;
      const auto at = [&](int column) {
        return be16(buf + table_at + static_cast<std::size_t>(column * fields + i) * 2);
      };
      h.time[k] = {at(0), at(2), at(3), true};
    }
  }
  const std::uint16_t length = r.u16();
  const unsigned char* chars = r.bytes(length);
  if (chars == nullptr || length > 64) return false;
  std::memcpy(h.name, chars, length);
  h.name[length] = '\0';  // a NUL inside ends the name, as in HDF4
  return true;
}

// The value of a "CalTime" field in one record, as HDF4 hands it over.
bool field_value(const unsigned char* record, std::uint64_t record_size, const Field& f,
                 fmt::FieldType type, std::int32_t& value) {
  const std::uint16_t base = f.type & kTypeMask;
  const std::uint64_t bytes = type == fmt::FieldType::int16 ? 2 : 4;
  const std::uint16_t want =
      type == fmt::FieldType::int16 ? hdf_format::kNumberInt16 : hdf_format::kNumberInt32;
  if (!f.found || base != want || f.order != 1 || (f.type & kCustom) != 0 ||
      f.offset + bytes > record_size) {
    return false;
  }
  const unsigned char* p = record + f.offset;
  const bool little = (f.type & (kNative | kLittleEndian)) != 0;
  std::uint32_t u = 0;
  for (std::uint64_t k = 0; k < bytes; ++k) {
    const std::uint64_t from = little ? bytes - 1 - k : k;
    u = (u << 8) | p[from];
  }
  value = bytes == 2 ? static_cast<std::int16_t>(u) : static_cast<std::int32_t>(u);
  return true;
}

// The entry get_index_osmi selects for t from these records, kNoRecords for
// none; false when the records cannot be read as it reads them.
bool select_from(int fd, const Header& h, const Place& data, const Instant& t,
                 std::int32_t& selected) {
  constexpr std::size_t kChunk = 1 << 14;
  const fmt::FieldType types[6] = {fmt::FieldType::int16, fmt::FieldType::int16,
                                   fmt::FieldType::int32, fmt::FieldType::int16,
                                   fmt::FieldType::int16, fmt::FieldType::int32};
  if (h.record_size == 0 || h.record_size > kChunk || h.records < 0 ||
      static_cast<std::uint64_t>(h.records) * h.record_size > data.length) {
    return false;
  }
  unsigned char buf[kChunk];
  const std::int64_t per_chunk = static_cast<std::int64_t>(kChunk / h.record_size);
  selected = kNoRecords;
  for (std::int64_t first = 0; first < h.records; first += per_chunk) {
    const std::int64_t n = h.records - first < per_chunk ? h.records - first : per_chunk;
    if (!read_at(fd, data.offset + static_cast<std::uint64_t>(first) * h.record_size, buf,
                 static_cast<std::size_t>(n) * h.record_size)) {
      return false;
    }
    for (std::int64_t i = 0; i < n; ++i) {
      const unsigned char* record = buf + static_cast<std::size_t>(i) * h.record_size;
      std::int32_t v[6];
      for (int k = 0; k < 6; ++k) {
        if (!field_value(record, h.record_size, h.time[k], types[k], v[k])) return false;
      }
      const Instant start{static_cast<std::int16_t>(v[0]), static_cast<std::int16_t>(v[1]), v[2]};
      const Instant end{static_cast<std::int16_t>(v[3]), static_cast<std::int16_t>(v[4]), v[5]};
      // The highest record that holds t wins.
      if (entry_holds(start, end, t)) selected = static_cast<std::int32_t>(first + i);
    }
  }
  return true;
}

// Adds [begin, end), shrunk to whole pages, to the plan's holes.
void add_hole(ReadPlan& plan, std::uint64_t begin, std::uint64_t end) {
  begin = (begin + kPage - 1) / kPage * kPage;
  end = end / kPage * kPage;
  if (begin < end && plan.holes < ReadPlan::kMaxHoles) plan.hole[plan.holes++] = {begin, end};
}

}  // namespace

ReadPlan plan_reads(int fd, std::uint64_t size, const Instant& t) noexcept {
  ReadPlan whole;
  Directory dir;
  if (!read_directory(fd, size, dir)) return whole;
  Header headers[kMaxVdatas];
  for (int i = 0; i < dir.header_count; ++i) {
    if (!read_header(fd, dir.headers[i], headers[i])) return whole;
  }
  // The one header of a name, or null.
  const auto only = [&](const char* name, int& index) {
    index = -1;
    for (int i = 0; i < dir.header_count; ++i) {
      if (std::strcmp(headers[i].name, name) != 0) continue;
      if (index >= 0) return false;
      index = i;
    }
    return index >= 0;
  };

  // The entry, from "CalTime".
  int caltime = -1;
  if (!only(fmt::kCalTime.name, caltime) || headers[caltime].interlace != 0) return whole;
  const Place* time_data = dir.records_of(dir.headers[caltime].ref);
  std::int32_t entry = kNoRecords;
  if (time_data == nullptr || !select_from(fd, headers[caltime], *time_data, t, entry))
    return whole;

  // Every parameter vdata's records but the entry's.
  ReadPlan plan;
  for (const fmt::VdataFormat* v : fmt::kVdatas) {
    int at = -1;
    if (v == &fmt::kCalTime || !only(v->name, at)) continue;
    const Header& h = headers[at];
    const Place* data = dir.records_of(dir.headers[at].ref);
    if (data == nullptr || h.interlace != 0 || h.record_size == 0 || h.records < 0 ||
        data->offset > size || data->length > size - data->offset) {
      continue;
    }
    const std::uint64_t end = data->offset + data->length;
    if (entry >= 0 && entry < h.records) {
      // The entry's record, inside the element: the holes never reach past
      // it.
      const std::uint64_t first =
          data->offset + static_cast<std::uint64_t>(entry) * h.record_size;
      const std::uint64_t begin = first < end ? first : end;
      const std::uint64_t last = begin + h.record_size < end ? begin + h.record_size : end;
      add_hole(plan, data->offset, begin);
      add_hole(plan, last, end);
    } else {
      add_hole(plan, data->offset, end);
    }
  }
  if (plan.holes == 0) return whole;
  plan.holds = entry;
  return plan;
}

}  // namespace osmil1::cal
