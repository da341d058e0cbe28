// SPDX-License-Identifier: MIT
// The table input's own reader of the HDF file format: descriptors, elements
// and vdata records read as the format lays them out, with the answers
// HDF4 gives for the same file.
#include "calibration/hdf_file.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>

#include "calibration/big_endian.hpp"
#include "calibration/hdf_file_check.hpp"
#include "osmil1.h"

namespace osmil1::cal {

using namespace hdf_format;

namespace {

constexpr std::size_t kBlockHeader = 6;  // descriptor count (16 bits), next block (32 bits)
constexpr std::size_t kDescriptor = 12;  // tag, reference, offset, length
constexpr std::size_t kBatch = 64;       // descriptors read at a time
constexpr std::uint32_t kNoData = 0xffffffffu;

// The tag an element is filed under: a special element (bit 14 set on a
// tag below 0x8000) shares its tag/reference pair with the plain tag.
constexpr std::uint16_t base_tag(std::uint16_t tag) {
  return (tag & 0x8000) == 0 ? static_cast<std::uint16_t>(tag & ~0x4000) : tag;
}
constexpr bool is_special(std::uint16_t tag) { return (tag & 0xc000) == 0x4000; }
constexpr std::uint32_t name_of(std::uint16_t tag, std::uint16_t ref) {
  return (std::uint32_t{base_tag(tag)} << 16) | ref;
}

// Walks the chain of descriptor blocks, calling each(descriptor) for every
// descriptor in use, in file order. False when a block cannot be read.
template <typename Each>
bool walk_descriptors(FileBytes& fd, Each each) {
  unsigned char buf[kDescriptor * kBatch];
  for (std::uint64_t block = 4; block != 0;) {
    unsigned char header[kBlockHeader];
    if (!read_at(fd, block, header, sizeof header)) return false;
    const auto count = static_cast<std::int16_t>(be16(header));
    std::uint64_t at = block + kBlockHeader;
    for (std::int32_t left = count; left > 0;) {
      const std::int32_t n = left < static_cast<std::int32_t>(kBatch) ? left : kBatch;
      if (!read_at(fd, at, buf, static_cast<std::size_t>(n) * kDescriptor)) return false;
      for (std::int32_t i = 0; i < n; ++i) {
        const unsigned char* dd = buf + static_cast<std::size_t>(i) * kDescriptor;
        if (be16(dd) == kTagNull) continue;
        each(HdfFile::Descriptor{be16(dd), be16(dd + 2), be32(dd + 4), be32(dd + 8)});
      }
      left -= n;
      at += static_cast<std::uint64_t>(n) * kDescriptor;
    }
    block = be32(header + 2);
  }
  return true;
}

}  // namespace

HdfFile::HdfFile(FileBytes& file) noexcept : file_(file) {
  std::size_t count = 0, vdatas = 0;
  if (!walk_descriptors(file, [&](const Descriptor& d) {
        ++count;
        if (d.tag == kTagVh) ++vdatas;
      })) {
    return;
  }
  descriptors_.reset(new (std::nothrow) Descriptor[count]);
  by_name_.reset(new (std::nothrow) std::uint32_t[count]);
  named_.reset(new (std::nothrow) Named[vdatas]);
  if (!descriptors_ || !by_name_ || !named_) {
    status_ = OSMI_CAL_ERR_NO_MEMORY;
    return;
  }
  vdatas_ = vdatas;
  std::size_t n = 0;
  if (!walk_descriptors(file,
                        [&](const Descriptor& d) {
                          if (n < count) descriptors_[n++] = d;
                        }) ||
      n != count) {
    return;
  }
  count_ = n;
  for (std::size_t i = 0; i < n; ++i) by_name_[i] = static_cast<std::uint32_t>(i);
  const Descriptor* dds = descriptors_.get();
  std::sort(by_name_.get(), by_name_.get() + n, [dds](std::uint32_t a, std::uint32_t b) {
    return name_of(dds[a].tag, dds[a].ref) < name_of(dds[b].tag, dds[b].ref);
  });
  status_ = OSMI_CAL_OK;
}

const HdfFile::Descriptor* HdfFile::find(std::uint16_t tag, std::uint16_t ref) const {
  const std::uint32_t key = name_of(tag, ref);
  const Descriptor* dds = descriptors_.get();
  const std::uint32_t* end = by_name_.get() + count_;
  const std::uint32_t* begin = by_name_.get();
  const std::uint32_t* at = std::lower_bound(
      begin, end, key,
      [dds](std::uint32_t i, std::uint32_t k) { return name_of(dds[i].tag, dds[i].ref) < k; });
  return at != end && name_of(dds[*at].tag, dds[*at].ref) == key ? &dds[*at] : nullptr;
}

bool HdfFile::next(std::uint16_t tag, Cursor& at, std::uint16_t& ref, std::int32_t& length) const {
  // A search for a plain tag finds its special elements too.
  const std::uint16_t special = (tag & 0x8000) == 0 ? static_cast<std::uint16_t>(tag | 0x4000) : 0;
  for (; at.next < count_; ++at.next) {
    const Descriptor& d = descriptors_[at.next];
    if (d.tag != tag && (special == 0 || d.tag != special)) continue;
    ref = d.ref;
    length = static_cast<std::int32_t>(d.length);
    at.tag = d.tag;
    at.ref = d.ref;
    ++at.next;
    return true;
  }
  return false;
}

namespace {

// The code of a special element, or 0 when it cannot be read.
std::uint16_t special_code(FileBytes& fd, const HdfFile::Descriptor& d) {
  unsigned char code[2];
  if (d.offset == kNoData || d.length < sizeof code || !read_at(fd, d.offset, code, sizeof code))
    return 0;
  return be16(code);
}

}  // namespace

bool HdfFile::external(const Descriptor& d) const {
  return is_special(d.tag) && special_code(file_, d) == kSpecialExternal;
}

std::int32_t HdfFile::length(std::uint16_t tag, std::uint16_t ref) const {
  const Descriptor* d = find(tag, ref);
  if (d == nullptr) return -1;
  if (!is_special(d->tag)) return static_cast<std::int32_t>(d->length);
  // Linked blocks and external elements give the data's length after the
  // code, compressed data after the code and a version.
  unsigned char h[8];
  if (d->offset == kNoData || d->length < sizeof h || !read_at(file_, d->offset, h, sizeof h))
    return -1;
  switch (be16(h)) {
    case kSpecialLinked:
    case kSpecialExternal:
      return static_cast<std::int32_t>(be32(h + 2));
    case kSpecialCompressed:
      return static_cast<std::int32_t>(be32(h + 4));
    default:
      return -1;
  }
}

std::int32_t HdfFile::get(std::uint16_t tag, std::uint16_t ref, unsigned char* buf) const {
  const Descriptor* d = find(tag, ref);
  const std::int32_t n = d == nullptr ? -1 : length(tag, ref);
  if (n < 0) return -1;
  return read(*d, 0, static_cast<std::size_t>(n), buf) ? n : -1;
}

bool HdfFile::exists(std::uint16_t tag, std::uint16_t ref) const {
  return find(tag, ref) != nullptr;
}

bool HdfFile::read(const Descriptor& d, std::uint64_t at, std::size_t n, unsigned char* buf) const {
  if (is_special(d.tag)) {
    return special_code(file_, d) == kSpecialLinked && read_linked(d, at, n, buf);
  }
  if (d.offset == kNoData || at > d.length || n > d.length - at) return false;
  return n == 0 || read_at(file_, d.offset + at, buf, n);
}

// Linked blocks: the 16-byte header gives the code, the data's length, the
// length of a block, the number of blocks per link table and the reference
// of the first link table. Each link table (DFTAG_LINKED) holds the next
// table's reference and one block reference per block. The first block
// holds as much of the data as its own element is long, each later one a
// block's length.
bool HdfFile::read_linked(const Descriptor& d, std::uint64_t at, std::size_t n,
                          unsigned char* buf) const {
  unsigned char h[16];
  if (d.offset == kNoData || d.length != sizeof h || !read_at(file_, d.offset, h, sizeof h))
    return false;
  const std::uint64_t length = be32(h + 2);
  const std::uint64_t block_length = be32(h + 6);
  const std::uint64_t per_table = be32(h + 10);
  std::uint16_t table_ref = be16(h + 14);
  if (at > length || n > length - at) return false;
  if (n == 0) return true;
  if (block_length == 0 || per_table == 0) return false;
  const std::uint64_t end = at + n;
  std::uint64_t block_start = 0;  // where the next block's part of the data begins
  bool first = true;
  std::size_t tables = 0;
  unsigned char refs[2 * 64];
  while (table_ref != 0 && at < end) {
    const Descriptor* table = find(kTagLinked, table_ref);
    // A chain longer than the file's descriptors comes round again.
    if (table == nullptr || ++tables > count_ || table->offset == kNoData ||
        table->length != 2 + 2 * per_table) {
      return false;
    }
    std::uint16_t next = 0;
    const std::uint64_t table_length = table->length;
    for (std::uint64_t t = 0; t < table_length && at < end; t += sizeof refs) {
      const auto m =
          static_cast<std::size_t>(std::min<std::uint64_t>(sizeof refs, table_length - t));
      if (!read_at(file_, table->offset + t, refs, m)) return false;
      for (std::size_t i = 0; i < m && at < end; i += 2) {
        const std::uint16_t r = be16(refs + i);
        if (t + i == 0) {
          next = r;
          continue;
        }
        if (r == 0) return false;
        const Descriptor* block = find(kTagLinked, r);
        if (block == nullptr || block->offset == kNoData) return false;
        const std::uint64_t size = first ? block->length : block_length;
        first = false;
        const std::uint64_t block_end = block_start + size;
        if (at < block_end) {
          const std::uint64_t in_block = at - block_start;
          const std::uint64_t take = std::min(end, block_end) - at;
          if (in_block + take > block->length ||
              !read_at(file_, block->offset + in_block, buf, static_cast<std::size_t>(take))) {
            return false;
          }
          buf += take;
          at += take;
        }
        block_start = block_end;
      }
    }
    table_ref = next;
  }
  return at == end;
}

namespace {

// Number-type flags of a stored field: the machine's order (on this
// machine, little-endian) or little-endian; without either, big-endian.
constexpr std::uint16_t kNativeOrder = 0x1000, kLittleEndianOrder = 0x4000;
constexpr std::uint16_t kTypeMask = 0x0fff;

std::uint16_t type_code(table_format::FieldType type) {
  switch (type) {
    case table_format::FieldType::int16:
      return kNumberInt16;
    case table_format::FieldType::int32:
      return kNumberInt32;
    case table_format::FieldType::float32:
      return kNumberFloat32;
  }
  return 0;
}

}  // namespace

bool HdfFile::read_names() const {
  if (names_read_) return true;
  std::size_t n = 0;
  Cursor at;
  std::uint16_t ref = 0;
  std::int32_t length = 0;
  unsigned char small[4096];
  while (n < vdatas_ && next(kTagVh, at, ref, length)) {
    // The name follows the field table and the field names.
    Named& v = named_[n++];
    v.ref = ref;
    v.name[0] = '\0';
    const Descriptor* d = find(kTagVh, ref);
    if (d == nullptr) continue;
    std::unique_ptr<unsigned char[]> large;
    unsigned char* header = small;
    if (d->length > sizeof small) {
      large.reset(new (std::nothrow) unsigned char[d->length]);
      if (!large) return false;
      header = large.get();
    }
    if (!read(*d, 0, d->length, header)) continue;
    BigEndianReader r(header, d->length);
    r.skip(8);
    const std::uint16_t fields = r.u16();
    r.skip(8 * std::size_t{fields});
    for (std::size_t i = 0; i < fields && r.ok(); ++i) r.skip(r.u16());
    const std::uint16_t name_length = r.u16();
    const unsigned char* chars = r.bytes(name_length);
    if (!r.ok() || name_length > 64) continue;
    std::memcpy(v.name, chars, name_length);
    v.name[name_length] = '\0';
  }
  vdatas_ = n;
  names_read_ = true;
  return true;
}

std::uint16_t HdfFile::vdata_named(const char* name, bool& no_memory) const {
  if (!read_names()) {
    no_memory = true;
    return 0;
  }
  std::uint16_t best = 0;
  for (std::size_t i = 0; i < vdatas_; ++i) {
    const Named& v = named_[i];
    if ((best == 0 || v.ref < best) && std::strcmp(v.name, name) == 0) best = v.ref;
  }
  return best;
}

bool FileVdata::attach(const HdfFile& file, const char* name, bool& no_memory) noexcept {
  detach();
  no_memory = false;
  const std::uint16_t ref = file.vdata_named(name, no_memory);
  if (ref == 0) return false;
  const std::int32_t length = file.length(kTagVh, ref);
  if (length <= 0) return false;
  unsigned char* header = small_;
  if (static_cast<std::size_t>(length) > sizeof small_) {
    large_.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(length)]);
    if (!large_) {
      no_memory = true;
      return false;
    }
    header = large_.get();
  }
  if (file.get(kTagVh, ref, header) != length) return false;
  BigEndianReader r(header, static_cast<std::size_t>(length));
  const std::int16_t interlace = r.i16();
  records_ = static_cast<std::int32_t>(r.u32());
  record_size_ = r.u16();
  fields_ = r.i16();
  if (!r.ok() || fields_ < 0) return false;
  const auto n = static_cast<std::size_t>(fields_);
  types_ = r.bytes(2 * n);
  sizes_ = r.bytes(2 * n);
  offsets_ = r.bytes(2 * n);
  orders_ = r.bytes(2 * n);
  if (!r.ok() || n > std::size(name_at_)) return false;
  header_ = header;
  for (std::size_t i = 0; i < n; ++i) {
    name_at_[i] = static_cast<std::uint16_t>(r.at());
    by_name_[i] = static_cast<std::uint16_t>(i);
    r.skip(r.u16());
  }
  if (!r.ok()) return false;
  const auto name_of_field = [this](std::uint16_t i) {
    return std::string_view(reinterpret_cast<const char*>(header_ + name_at_[i] + 2),
                            be16(header_ + name_at_[i]));
  };
  std::sort(by_name_, by_name_ + n, [&](std::uint16_t a, std::uint16_t b) {
    const std::string_view x = name_of_field(a), y = name_of_field(b);
    return x < y || (x == y && a < b);
  });
  // Its records must be in the table itself (the library reads no other
  // file) and in full interlace (0).
  data_ = file.find(kTagVs, ref);
  if (data_ == nullptr || file.external(*data_) || interlace != 0) return false;
  file_ = &file;
  return true;
}

void FileVdata::detach() noexcept {
  large_.reset();
  file_ = nullptr;
  data_ = nullptr;
  records_ = 0;
  fields_ = 0;
}

std::int32_t FileVdata::stored() const {
  return file_ == nullptr ? -1 : file_->length(kTagVs, data_->ref);
}

int FileVdata::field(const char* name, std::size_t length) const {
  // The first of the fields whose name is not below it, in name order.
  const std::string_view want(name, length);
  const auto name_of_field = [this](std::uint16_t i) {
    return std::string_view(reinterpret_cast<const char*>(header_ + name_at_[i] + 2),
                            be16(header_ + name_at_[i]));
  };
  const std::uint16_t* end = by_name_ + fields_;
  const std::uint16_t* at =
      std::lower_bound(by_name_, end, want,
                       [&](std::uint16_t i, std::string_view w) { return name_of_field(i) < w; });
  return at != end && name_of_field(*at) == want ? *at : -1;
}

std::int32_t FileVdata::field_size(const char* name, std::size_t length, FieldShape shape) const {
  if (file_ == nullptr) return -1;
  const int i = field(name, length);
  if (i < 0) return -1;
  const auto at = static_cast<std::size_t>(i) * 2;
  if ((be16(types_ + at) & kTypeMask) != type_code(shape.type) || be16(orders_ + at) != shape.order)
    return -1;
  const std::int32_t size = be16(sizes_ + at);
  return size == shape.order * table_format::value_bytes(shape.type) ? size : -1;
}

bool FileVdata::read(const char* fields, std::int32_t first, std::int32_t count,
                     unsigned char* buf) const {
  if (file_ == nullptr || first < 0 || count < 0 || record_size_ == 0) return false;
  // The fields as the list names them: where each lies in a record, how
  // many values of how many bytes, and whether they are stored big-endian.
  struct Take {
    std::size_t offset, values, bytes;
    bool big_endian;
  };
  constexpr int kMaxTakes = 128;
  Take takes[kMaxTakes];
  int n = 0;
  for (const char* name = fields; *name != '\0';) {
    const char* end = std::strchr(name, ',');
    const std::size_t length = end ? static_cast<std::size_t>(end - name) : std::strlen(name);
    const int i = field(name, length);
    if (i < 0 || n == kMaxTakes) return false;
    const auto at = static_cast<std::size_t>(i) * 2;
    const std::uint16_t type = be16(types_ + at);
    const std::uint16_t order_flags = type & ~kTypeMask;
    const std::size_t size = be16(sizes_ + at);
    const std::size_t values = be16(orders_ + at);
    // Values in the machine's order or little-endian are taken as they are
    // stored, others are big-endian; no other order is converted.
    if (order_flags != 0 && order_flags != kNativeOrder && order_flags != kLittleEndianOrder)
      return false;
    if (values == 0 || size % values != 0 || be16(offsets_ + at) + size > record_size_)
      return false;
    takes[n++] = {be16(offsets_ + at), values, size / values, order_flags == 0};
    name += length + (end ? 1 : 0);
  }
  // Whole records, a run of them at a time.
  constexpr std::size_t kRun = 1 << 14;
  unsigned char small[kRun];
  std::unique_ptr<unsigned char[]> large;
  unsigned char* records = small;
  std::size_t per_run = kRun / record_size_;
  if (per_run == 0) {
    large.reset(new (std::nothrow) unsigned char[record_size_]);
    if (!large) return false;
    records = large.get();
    per_run = 1;
  }
  for (std::int64_t done = 0; done < count;) {
    const std::int64_t run =
        std::min<std::int64_t>(static_cast<std::int64_t>(per_run), count - done);
    if (!file_->read(*data_, static_cast<std::uint64_t>(first + done) * record_size_,
                     static_cast<std::size_t>(run) * record_size_, records)) {
      return false;
    }
    for (std::int64_t k = 0; k < run; ++k) {
      const unsigned char* record = records + static_cast<std::size_t>(k) * record_size_;
      for (int t = 0; t < n; ++t) {
        const Take& take = takes[t];
        const unsigned char* from = record + take.offset;
        for (std::size_t v = 0; v < take.values; ++v, from += take.bytes, buf += take.bytes) {
          if (take.bytes == 2) {
            const std::uint16_t u =
                take.big_endian ? be16(from) : static_cast<std::uint16_t>(from[0] | (from[1] << 8));
            std::memcpy(buf, &u, 2);
          } else if (take.bytes == 4) {
            const std::uint32_t u = take.big_endian
                                        ? be32(from)
                                        : std::uint32_t{from[0]} | (std::uint32_t{from[1]} << 8) |
                                              (std::uint32_t{from[2]} << 16) |
                                              (std::uint32_t{from[3]} << 24);
            std::memcpy(buf, &u, 4);
          } else {
            return false;
          }
        }
      }
    }
    done += run;
  }
  return true;
}

}  // namespace osmil1::cal
