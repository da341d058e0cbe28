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
//  - HDF4 keeps an error stack and prints it only on request: nothing here
//    asks for it.
#include "calibration/hdf4_adapter.hpp"

#include "calibration/group_check.hpp"

#include <fcntl.h>
#include <hdf/hdf.h>
#include <hdf/mfhdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "osmil1.h"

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

// Big-endian integers, as HDF writes every number of its own structures.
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

// Block headers of the data-descriptor chain: a signed 16-bit descriptor
// count and the 32-bit offset of the next block, 0 ending the chain.
constexpr std::size_t kBlockHeader = 6;
constexpr std::size_t kDescriptor = 12;  // tag, reference, offset, length

// Reads the header of the block at `block`; false when it lies past the end.
bool block_header(int fd, std::uint64_t block, std::int32_t& count, std::uint64_t& next) {
  unsigned char header[kBlockHeader];
  if (!read_at(fd, block, header, sizeof header)) return false;
  count = static_cast<std::int16_t>(be16(header));
  next = be32(header + 2);
  return true;
}

// True when the chain of blocks from `first` ends, visiting no block twice:
// one walker goes a block at a time, another two, and they meet only in a
// loop. Reads block headers only.
bool chain_ends(int fd, std::uint64_t first) {
  std::int32_t count;
  std::uint64_t slow = first, fast = first;
  for (;;) {
    for (int step = 0; step < 2; ++step) {
      if (fast == 0) return true;
      if (!block_header(fd, fast, count, fast)) return false;
    }
    if (!block_header(fd, slow, count, slow)) return false;
    if (fast != 0 && fast == slow) return false;
  }
}

// The tag HDF4 files an element under: a special element (bit 14 set on a
// tag below 0x8000) shares its tag/reference pair with the plain tag.
constexpr std::uint16_t base_tag(std::uint16_t tag) {
  return (tag & 0x8000) == 0 ? static_cast<std::uint16_t>(tag & ~0x4000) : tag;
}

// A special element (bit 14 set on a tag below 0x8000) begins with a 16-bit
// code that says how its data is stored.
constexpr bool is_special(std::uint16_t tag) { return (tag & 0xc000) == 0x4000; }

// One data element of the file, as its descriptor gives it.
struct Element {
  std::uint32_t name;  // base tag << 16 | reference: what HDF4 files it under
  std::uint16_t tag;
  std::uint32_t offset;
  std::uint32_t length;
  bool operator<(const Element& other) const { return name < other.name; }
};

// The file's elements, sorted by name.
struct Elements {
  const Element* begin;
  const Element* end;
  const Element* find(std::uint16_t tag, std::uint16_t ref) const {
    const Element key{(std::uint32_t{tag} << 16) | ref, 0, 0, 0};
    const Element* e = std::lower_bound(begin, end, key);
    return e != end && e->name == key.name ? e : nullptr;
  }
};

constexpr std::uint32_t kNoData = 0xffffffffu;  // offset and length of an element without data

// True when the linked-block element at `header` describes data that HDF4
// can read. Its 16 bytes: the code; the data's length, the length of a block
// and the number of blocks per link table (32 bits each); the reference of
// the first link table. Each link table is a DFTAG_LINKED element of the
// next table's reference (0 for none) and one block reference per block (0
// for an unused one); every block is a DFTAG_LINKED element too. HDF4
// follows the chain of tables without a bound, taking memory at every step;
// allocates and divides by the numbers in the header (a block length of 0
// corrupts its heap, one past 2^31 keeps the file open for good); and leaks
// on a table or block that is not there.
bool sound_linked_blocks(int fd, const Element& header, const Elements& elements,
                         std::size_t linked_elements) {
  constexpr std::size_t kHeader = 16;
  constexpr std::uint64_t kInt32Max = 0x7fffffff;
  unsigned char h[kHeader];
  if (header.length != kHeader || !read_at(fd, header.offset, h, sizeof h)) return false;
  const std::uint64_t length = be32(h + 2);
  const std::uint64_t block_length = be32(h + 6);
  const std::uint64_t blocks = be32(h + 10);
  std::uint16_t ref = be16(h + 14);
  if (length > kInt32Max || block_length < 1 || block_length > kInt32Max || blocks < 1 ||
      blocks > (kInt32Max - 2) / 2 || ref == 0) {
    return false;
  }
  const std::uint64_t table_length = 2 + 2 * blocks;

  unsigned char refs[2 * 64];
  std::size_t tables = 0;
  while (ref != 0) {
    // A chain longer than the file's linked elements comes round again.
    const Element* table = elements.find(DFTAG_LINKED, ref);
    if (table == nullptr || ++tables > linked_elements || table->length != table_length ||
        table->offset == kNoData) {
      return false;
    }
    std::uint16_t next = 0;
    for (std::uint64_t at = 0; at < table_length; at += sizeof refs) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof refs, table_length - at));
      if (!read_at(fd, table->offset + at, refs, n)) return false;
      for (std::size_t i = 0; i < n; i += 2) {
        const std::uint16_t r = be16(refs + i);
        if (at + i == 0) {
          next = r;
          continue;
        }
        if (r == 0) continue;
        const Element* block = elements.find(DFTAG_LINKED, r);
        if (block == nullptr || block->offset == kNoData) return false;
      }
    }
    ref = next;
  }
  return true;
}

// True when the external-file element at `header` is whole: the code; the
// data's length and its offset in the external file (32 bits each); the
// length of the file's name (32 bits) and that many characters, which end the
// element. HDF4 reads it as it stands and leaks on one that is not.
bool sound_external(int fd, const Element& header) {
  constexpr std::size_t kFixed = 14;
  constexpr std::uint64_t kInt32Max = 0x7fffffff;
  unsigned char h[kFixed];
  if (header.length < kFixed || !read_at(fd, header.offset, h, sizeof h)) return false;
  const std::uint64_t name = be32(h + 10);
  return be32(h + 2) <= kInt32Max && be32(h + 6) <= kInt32Max && name >= 1 &&
         kFixed + name == header.length;
}

// True when the special element e has a code that HDF4 stores in files for
// it: linked blocks (whose chain must hold) or an external file for vdata
// records, and for other elements also compressed or chunked data. HDF4
// aborts on the codes of its in-memory kinds (buffered, compressed raster),
// leaks on codes it does not know, and keeps the file open for good after
// failing to read vdata records under a compressed or chunked code.
bool sound_special(int fd, const Element& e, const Elements& elements, std::size_t linked) {
  // Only data is stored specially: HDF4 writes its own headers, groups and
  // records of number types and dimensions as plain elements, and leaks
  // when it finds one of them stored in another way.
  switch (base_tag(e.tag)) {
    case DFTAG_VH:
    case DFTAG_VG:
    case DFTAG_NT:
    case DFTAG_VERSION:
    case DFTAG_LINKED:
      return false;
    default:
      if (base_tag(e.tag) >= DFTAG_SDG && base_tag(e.tag) <= DFTAG_FV &&
          base_tag(e.tag) != DFTAG_SD) {
        return false;
      }
  }
  unsigned char code[2];
  if (e.offset == kNoData || e.length < sizeof code || !read_at(fd, e.offset, code, sizeof code)) {
    return false;
  }
  switch (be16(code)) {
    case SPECIAL_LINKED:
      return sound_linked_blocks(fd, e, elements, linked);
    case SPECIAL_EXT:
      return sound_external(fd, e);
    case SPECIAL_COMP:
    case SPECIAL_CHUNKED:
      return base_tag(e.tag) != DFTAG_VS;
    default:
      return false;
  }
}

// Checks that the file at `path` has the structure HDF4 relies on when it
// opens a file and reads vdata records, because HDF4 itself trusts it:
//  - it starts with the HDF magic number;
//  - its data descriptors lie in a chain of blocks that ends and visits no
//    block twice; each block lies inside the file and holds at least one
//    descriptor;
//  - every descriptor in use names its element by a tag and a reference
//    other than 0, and no two name the same one;
//  - every data element lies inside the file, at an offset and with a length
//    that HDF4's signed 32-bit arithmetic holds;
//  - the version record is no longer than the 92 bytes HDF4 reads it into;
//  - every special element holds data (no header, group, number type or
//    dimension record of HDF4's own is stored specially), has a code of a
//    kind that is stored in files, vdata records one of the kinds the vdata
//    interface writes, and linked
//    blocks a chain of link tables that ends, over blocks that exist.
// HDF4 leaks memory on every Hopen that fails (on a truncated file, or on a
// tag/reference pair named twice), keeps a file open for good when its
// interfaces fail half-way on one, follows a looping chain for ever, and
// overruns its own stack on a longer version record: such a table is turned
// away before HDF4 sees it. Returns 0, -1 (OSMI_CAL_ERR_FILE) for a file that
// fails, -4 (OSMI_CAL_ERR_NO_MEMORY) when the list of its elements cannot be
// allocated.
int check_hdf_file(const char* path) {
  constexpr unsigned char kMagic[4] = {0x0e, 0x03, 0x13, 0x01};
  constexpr std::size_t kBatch = 64;              // descriptors read at a time
  constexpr std::uint16_t kNullTag = DFTAG_NULL;  // an unused descriptor
  constexpr std::uint16_t kVersionTag = DFTAG_VERSION;
  constexpr std::uint32_t kVersionBytes = 92;     // major, minor, release, 80 characters
  constexpr std::uint64_t kInt32Max = 0x7fffffff;

  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return OSMI_CAL_ERR_FILE;
  struct stat st;
  unsigned char magic[4];
  bool sound = ::fstat(fd, &st) == 0 && read_at(fd, 0, magic, sizeof magic) &&
               std::memcmp(magic, kMagic, sizeof magic) == 0 && chain_ends(fd, sizeof magic);
  const auto size = static_cast<std::uint64_t>(sound ? st.st_size : 0);

  // 1. Every block lies inside the file; count the descriptors.
  std::uint64_t descriptors = 0;
  for (std::uint64_t block = sizeof magic; sound && block != 0;) {
    std::int32_t count = 0;
    std::uint64_t next = 0;
    if (!block_header(fd, block, count, next) || count < 1 ||
        block + kBlockHeader + std::uint64_t(count) * kDescriptor > size) {
      sound = false;
    }
    descriptors += static_cast<std::uint64_t>(count);
    block = next;
  }

  // 2. Every descriptor in use: a reference, its element inside the file.
  std::unique_ptr<Element[]> elements;
  if (sound) {
    elements.reset(new (std::nothrow) Element[descriptors]);
    if (!elements) {
      ::close(fd);
      return OSMI_CAL_ERR_NO_MEMORY;
    }
  }
  std::size_t used = 0;
  std::size_t linked = 0;  // DFTAG_LINKED elements
  unsigned char buf[kDescriptor * kBatch];
  for (std::uint64_t block = sizeof magic; sound && block != 0;) {
    std::int32_t count = 0;
    std::uint64_t next = 0;
    block_header(fd, block, count, next);
    std::uint64_t at = block + kBlockHeader;
    for (std::uint64_t left = std::uint64_t(count); sound && left > 0;) {
      const std::uint64_t n = left < kBatch ? left : kBatch;
      if (!read_at(fd, at, buf, static_cast<std::size_t>(n * kDescriptor))) {
        sound = false;
        break;
      }
      for (std::uint64_t i = 0; i < n; ++i) {
        const unsigned char* dd = buf + i * kDescriptor;
        const Element e{(std::uint32_t{base_tag(be16(dd))} << 16) | be16(dd + 2), be16(dd),
                        be32(dd + 4), be32(dd + 8)};
        if (e.tag == kNullTag) continue;
        elements[used++] = e;
        if (e.tag == DFTAG_LINKED) ++linked;
        if ((e.name & 0xffff) == 0) sound = false;
        if (e.offset == kNoData && e.length == kNoData) continue;
        if (e.offset > kInt32Max || e.length > kInt32Max ||
            std::uint64_t{e.offset} + std::uint64_t{e.length} > size ||
            (e.tag == kVersionTag && e.length > kVersionBytes)) {
          sound = false;
        }
      }
      left -= n;
      at += n * kDescriptor;
    }
    block = next;
  }

  // 3. No tag/reference pair named twice.
  const Elements all{elements.get(), elements.get() + used};
  if (sound) {
    std::sort(elements.get(), elements.get() + used);
    sound = std::adjacent_find(all.begin, all.end, [](const Element& a, const Element& b) {
              return a.name == b.name;
            }) == all.end;
  }

  // 4. Special elements of the kinds HDF4 can read.
  for (const Element* e = all.begin; sound && e != all.end; ++e) {
    if (is_special(e->tag)) sound = sound_special(fd, *e, all, linked);
  }
  ::close(fd);
  return sound ? OSMI_CAL_OK : OSMI_CAL_ERR_FILE;
}

// A bounded reader of a vdata header's big-endian fields: every read past the
// end fails, and so does every later one.
class HeaderReader {
 public:
  HeaderReader(const unsigned char* p, std::size_t n) : p_(p), n_(n) {}
  bool ok() const { return ok_; }
  std::int32_t i16() { return static_cast<std::int16_t>(take(2) ? be16(p_ + at_ - 2) : 0); }
  std::int32_t u16() { return take(2) ? be16(p_ + at_ - 2) : 0; }
  std::uint32_t u32() { return take(4) ? be32(p_ + at_ - 4) : 0; }
  bool skip(std::size_t n) { return take(n); }
  std::size_t left() const { return ok_ ? n_ - at_ : 0; }

 private:
  bool take(std::size_t n) {
    if (!ok_ || n > n_ - at_) {
      ok_ = false;
      return false;
    }
    at_ += n;
    return true;
  }
  const unsigned char* p_;
  std::size_t n_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// True when the raw vdata header in h[0..n) can be taken as HDF4 takes it,
// with its record count and size in `layout`: every part of it lies inside
// its n bytes, the record count is not negative, the vdata's name and class fit
// HDF4's 64 characters, every field's type is a number type with a size, and
// the record it describes is laid out without gaps or overlaps: each field's
// size is its order times its type's size, each field lies inside the record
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
// The records a vdata header describes: how many, and the bytes of each.
struct RecordLayout {
  std::int64_t records = 0;
  std::int64_t record_size = 0;
};

bool sound_vdata_header(const unsigned char* h, std::size_t n, RecordLayout& layout) {
  constexpr std::int32_t kMaxFields = VSFIELDMAX;
  constexpr std::int32_t kMaxName = VSNAMELENMAX;
  constexpr std::int32_t kFirstVersion = 3;  // VSET_VERSION; older ones use other type codes
  constexpr std::int32_t kAttributesVersion = VSET_NEW_VERSION;
  constexpr std::size_t kTrailer = 5;

  HeaderReader r(h, n);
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
  for (std::int32_t i = 0; i < fields; ++i) {
    const std::int32_t length = r.i16();
    if (length < 0 || !r.skip(static_cast<std::size_t>(length))) return false;
  }
  for (int text = 0; text < 2; ++text) {  // name, class
    const std::int32_t length = r.i16();
    if (length < 0 || length > kMaxName || !r.skip(static_cast<std::size_t>(length))) return false;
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
    const std::int32_t type_size = DFKNTsize(type[i] | DFNT_NATIVE);
    if (type_size <= 0 || size[i] != order[i] * type_size || offset[i] + size[i] > record_size) {
      return false;
    }
    total += size[i];
  }
  layout = {records, record_size};
  return total == record_size;
}

}  // namespace

Hdf4Lock::Hdf4Lock() { hdf4_mutex.lock(); }
Hdf4Lock::~Hdf4Lock() { hdf4_mutex.unlock(); }

int check_vdata_headers(std::int32_t file_id) {
  // The longest header sets the size of the one buffer they are read into.
  std::size_t longest = 0;
  uint16 tag = DFTAG_WILDCARD, ref = DFREF_WILDCARD;
  int32 offset = 0, length = 0;
  for (int32 found = Hfind(file_id, DFTAG_VH, DFREF_WILDCARD, &tag, &ref, &offset, &length,
                           DF_FORWARD);
       found == SUCCEED;
       found = Hfind(file_id, DFTAG_VH, DFREF_WILDCARD, &tag, &ref, &offset, &length, DF_FORWARD)) {
    // An empty header is no header: HDF4 fails on it half-way.
    if (length <= 0) return OSMI_CAL_ERR_READ;
    longest = std::max(longest, static_cast<std::size_t>(length));
  }
  if (longest == 0) return OSMI_CAL_OK;  // no vdata at all
  const std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[longest]);
  if (!buf) return OSMI_CAL_ERR_NO_MEMORY;

  tag = DFTAG_WILDCARD;
  ref = DFREF_WILDCARD;
  for (int32 found = Hfind(file_id, DFTAG_VH, DFREF_WILDCARD, &tag, &ref, &offset, &length,
                           DF_FORWARD);
       found == SUCCEED;
       found = Hfind(file_id, DFTAG_VH, DFREF_WILDCARD, &tag, &ref, &offset, &length, DF_FORWARD)) {
    if (length < 0 || static_cast<std::size_t>(length) > longest) return OSMI_CAL_ERR_READ;
    const int32 got = Hgetelement(file_id, DFTAG_VH, ref, buf.get());
    RecordLayout layout;
    if (got != length || !sound_vdata_header(buf.get(), static_cast<std::size_t>(got), layout)) {
      return OSMI_CAL_ERR_READ;
    }
    // The records are stored under the header's reference, and all of them
    // must be there: HDF4 seeks into them by the header's numbers, and a
    // seek past the stored data leaves the file open for good.
    if (layout.records > 0) {
      const int32 stored = Hlength(file_id, DFTAG_VS, ref);
      if (stored < 0 || layout.records * layout.record_size > stored) return OSMI_CAL_ERR_READ;
    }
  }
  return OSMI_CAL_OK;
}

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

TableFile::TableFile(const char* path) : image_(path) {
  open_status_ = image_.status();
  if (open_status_ != OSMI_CAL_OK) return;
  // A file without the structure of an HDF file is a table that cannot be
  // opened.
  open_status_ = check_hdf_file(image_.name());
  if (open_status_ != OSMI_CAL_OK) return;
  file_id_ = Hopen(image_.name(), DFACC_READ, 0);
  if (file_id_ < 0) {
    file_id_ = -1;
    open_status_ = hdf4_failure(OSMI_CAL_ERR_FILE);
    image_.retire();
    return;
  }
  // The scientific-data interface reads vdata headers, vgroups and its own
  // elements as it starts, and so do the vdata functions: all are checked
  // first.
  open_status_ = check_vdata_headers(file_id_);
  if (open_status_ == OSMI_CAL_OK) open_status_ = check_groups(file_id_);
  if (open_status_ != OSMI_CAL_OK) {
    if (Hclose(file_id_) == FAIL) image_.retire();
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
    image_.retire();
    return;
  }
  if (Vinitialize(file_id_) == FAIL) {
    open_status_ = hdf4_failure(OSMI_CAL_ERR_FILE);
    close();
    image_.retire();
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
  // HDF4 may keep a record of the copy's name after a failed close.
  if (status != 0) image_.retire();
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
