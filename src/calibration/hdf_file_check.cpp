// SPDX-License-Identifier: MIT
// The structure check of a table file before HDF4 opens it: the magic number,
// the chain of data-descriptor blocks, every element's place in the file and
// the special elements, read with plain POSIX reads. Nothing here calls HDF4.
#include "calibration/hdf_file_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <iterator>
#include <new>
#include <string_view>

#include "calibration/big_endian.hpp"
#include "osmil1.h"

namespace osmil1::cal {

using namespace hdf_format;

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

FileBytes::FileBytes(int fd) noexcept : fd_(fd) {
  blocks_ = new (std::nothrow) unsigned char[kSlots * kBlock];
}

FileBytes::~FileBytes() { delete[] blocks_; }

bool FileBytes::read(std::uint64_t offset, unsigned char* buf, std::size_t n) noexcept {
  if (blocks_ == nullptr || n > 2 * kBlock) return read_at(fd_, offset, buf, n);
  while (n > 0) {
    const std::uint64_t block = offset / kBlock;
    int slot = -1, oldest = 0;
    for (int i = 0; i < kSlots; ++i) {
      if (block_[i] == block + 1) slot = i;
      if (used_[i] < used_[oldest]) oldest = i;
    }
    unsigned char* data = nullptr;
    if (slot < 0) {
      // The block, or as much of it as the file holds.
      slot = oldest;
      data = blocks_ + static_cast<std::size_t>(slot) * kBlock;
      block_[slot] = 0;
      std::size_t got = 0;
      while (got < kBlock) {
        const ssize_t r = ::pread(fd_, data + got, kBlock - got,
                                  static_cast<off_t>(block * kBlock + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
      }
      if (got == 0 && n > 0) return false;
      block_[slot] = block + 1;
      length_[slot] = got;
    }
    data = blocks_ + static_cast<std::size_t>(slot) * kBlock;
    used_[slot] = ++clock_;
    const std::size_t at = static_cast<std::size_t>(offset - block * kBlock);
    if (at >= length_[slot]) return false;
    const std::size_t take = std::min(n, length_[slot] - at);
    std::memcpy(buf, data + at, take);
    buf += take;
    n -= take;
    offset += take;
    if (n > 0 && length_[slot] < kBlock) return false;  // the file ends here
  }
  return true;
}

namespace {

// Block headers of the data-descriptor chain: a signed 16-bit descriptor
// count and the 32-bit offset of the next block, 0 ending the chain.
constexpr std::size_t kBlockHeader = 6;
constexpr std::size_t kDescriptor = 12;  // tag, reference, offset, length

// Reads the header of the block at `block`; false when it lies past the end.
bool block_header(FileBytes& fd, std::uint64_t block, std::int32_t& count, std::uint64_t& next) {
  unsigned char header[kBlockHeader];
  if (!read_at(fd, block, header, sizeof header)) return false;
  count = static_cast<std::int16_t>(be16(header));
  next = be32(header + 2);
  return true;
}

// True when the chain of blocks from `first` ends, visiting no block twice:
// one walker goes a block at a time, another two, and they meet only in a
// loop. Reads block headers only.
bool chain_ends(FileBytes& fd, std::uint64_t first) {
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
// for an unused one); every block is a DFTAG_LINKED element too, and the
// blocks the data's length reaches are used and hold their part. HDF4
// follows the chain of tables without a bound, taking memory at every step;
// allocates and divides by the numbers in the header (a block length of 0
// corrupts its heap, one past 2^31 keeps the file open for good); and leaks
// on a table or block that is not there.
bool sound_linked_blocks(FileBytes& fd, const Element& header, const Elements& elements,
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

  // The data lies in the blocks in the order the tables name them: the
  // first holds as much as its element's length, each later one up to a
  // block's length. Each block the data reaches must be used and hold its
  // part: HDF4 loses its records when a read meets one that does not.
  std::uint64_t unplaced = length;
  bool first_block = true;
  unsigned char refs[2 * 64];
  std::size_t tables = 0;
  while (ref != 0) {
    // A chain longer than the file's linked elements comes round again.
    const Element* table = elements.find(kTagLinked, ref);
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
        if (r == 0) {
          if (unplaced > 0) return false;
          continue;
        }
        const Element* block = elements.find(kTagLinked, r);
        if (block == nullptr || block->offset == kNoData) return false;
        const std::uint64_t part =
            std::min<std::uint64_t>(unplaced, first_block ? block->length : block_length);
        if (block->length < part) return false;
        unplaced -= part;
        first_block = false;
      }
    }
    ref = next;
  }
  return unplaced == 0;
}

// True when the external-file element at `header` is whole: the code; the
// data's length and its offset in the external file (32 bits each); the
// length of the file's name (32 bits) and that many characters, which end the
// element. HDF4 reads it as it stands and leaks on one that is not.
bool sound_external(FileBytes& fd, const Element& header) {
  constexpr std::size_t kFixed = 14;
  constexpr std::uint64_t kInt32Max = 0x7fffffff;
  unsigned char h[kFixed];
  if (header.length < kFixed || !read_at(fd, header.offset, h, sizeof h)) return false;
  const std::uint64_t name = be32(h + 10);
  return be32(h + 2) <= kInt32Max && be32(h + 6) <= kInt32Max && name >= 1 &&
         kFixed + name == header.length;
}

// True when the n-bit parameters at `at` describe bits of a value HDF4 can
// hold: the number type (32 bits) of one it knows; sign and fill flags (16
// bits each); the highest bit kept (32 bits), inside the value; the number
// of bits kept (32 bits), from 1 down to bit 0. HDF4 indexes its masks by
// these numbers as they stand.
bool sound_nbit(FileBytes& fd, std::uint64_t at) {
  unsigned char p[16];
  if (!read_at(fd, at, p, sizeof p)) return false;
  std::uint64_t bits = 0;
  switch (be32(p)) {
    case kNumberChar8:
    case kNumberUchar8:
    case kNumberInt8:
    case kNumberUint8:
      bits = 8;
      break;
    case kNumberInt16:
    case kNumberUint16:
      bits = 16;
      break;
    case kNumberInt32:
    case kNumberUint32:
    case kNumberFloat32:
      bits = 32;
      break;
    case kNumberFloat64:
      bits = 64;
      break;
    default:
      return false;
  }
  const std::uint64_t highest = be32(p + 8);
  const std::uint64_t count = be32(p + 12);
  return highest < bits && count >= 1 && count <= highest + 1;
}

// True when the compressed-data element at `header` is whole and names
// data HDF4 can read: the code; the header's version (16 bits); the length
// of the data uncompressed (32 bits); the reference of the compressed data, a
// DFTAG_COMPRESSED element of the file; the model type (16 bits), only the
// standard one (0); the coder type (16 bits), one that HDF4 writes (none,
// run-length, n-bit, skipping Huffman, deflate, szip); then the coder's
// parameters: 16 bytes for n-bit (number type, sign and fill flags, first
// bit, bit count), 8 for skipping Huffman, 2 for deflate (the level, 0 to
// 9). HDF4 starts reading the data set's data as the scientific-data
// interface starts, and leaks its access record on a model, coder or level
// it does not know, on parameters cut short, and keeps the file open for
// good when the compressed data is not there.
bool sound_compressed(FileBytes& fd, const Element& header, const Elements& elements) {
  constexpr std::size_t kFixed = 14;
  constexpr std::uint16_t kModelStandard = 0;
  unsigned char h[kFixed];
  if (header.length < kFixed || !read_at(fd, header.offset, h, sizeof h)) return false;
  const std::uint16_t ref = be16(h + 8);
  if (be32(h + 4) > 0x7fffffffu || ref == 0 || be16(h + 10) != kModelStandard) return false;
  std::size_t parameters = 0;
  switch (be16(h + 12)) {
    case kCoderNone:
    case kCoderRunLength:
    case kCoderSzip:
      break;
    case kCoderNbit:
      parameters = 16;
      break;
    case kCoderSkippingHuffman:
      parameters = 8;
      break;
    case kCoderDeflate:
      parameters = 2;
      break;
    default:
      return false;
  }
  if (header.length < kFixed + parameters) return false;
  if (be16(h + 12) == kCoderNbit && !sound_nbit(fd, header.offset + kFixed)) return false;
  if (be16(h + 12) == kCoderSkippingHuffman) {
    // The size of the values whose bytes it interleaves: one of a number
    // type's, 1 to 8.
    constexpr std::uint32_t kMaxValueSize = 8;
    unsigned char size[4];
    if (!read_at(fd, header.offset + kFixed, size, sizeof size) || be32(size) < 1 ||
        be32(size) > kMaxValueSize) {
      return false;
    }
  }
  if (be16(h + 12) == kCoderDeflate) {
    // zlib's levels, 0 to 9.
    constexpr std::uint16_t kMaxLevel = 9;
    unsigned char level[2];
    if (!read_at(fd, header.offset + kFixed, level, sizeof level) || be16(level) > kMaxLevel) {
      return false;
    }
  }
  const Element* data = elements.find(kTagCompressed, ref);
  return data != nullptr && data->offset != kNoData;
}

// True when the vdata header `table` describes a chunk table of `rank`
// dimensions, as HDF4 writes it: in full interlace, of the class
// "_HDF_CHK_TBL_0" (version 0 of the chunk tables' class, the one HDF4
// reads) and the fields "origin" (one int32 per dimension), "chk_tag" and
// "chk_ref" (one uint16 each). The
// header: interlace (16 bits), record count (32), record size (16), field
// count (16), then per field its type, size, offset and order (16 bits
// each, each kind together), the fields' names, the vdata's name and its
// class (each a 16-bit length and its characters).
bool chunk_table(FileBytes& fd, const Element& table, std::uint64_t rank) {
  // Far more than the three names, the table's name and class take.
  constexpr std::size_t kMaxHeader = 4096;
  constexpr std::string_view kClass = "_HDF_CHK_TBL_0";
  unsigned char h[kMaxHeader];
  if (table.offset == kNoData || table.length > kMaxHeader ||
      !read_at(fd, table.offset, h, table.length)) {
    return false;
  }
  BigEndianReader r(h, table.length);
  // Full interlace (0), as HDF4 writes every chunk table: HDF4 reads one
  // stored otherwise as it starts the scientific-data interface, and loses
  // the link tables of records in linked blocks as it does.
  const std::uint16_t interlace = r.u16();
  r.skip(6);
  const std::uint16_t fields = r.u16();
  const unsigned char* types = r.bytes(2 * std::size_t{fields});
  r.skip(4 * std::size_t{fields});  // sizes, offsets
  const unsigned char* orders = r.bytes(2 * std::size_t{fields});
  // HDF4 reads the table's fields by name.
  static constexpr std::string_view kFields[] = {"origin", "chk_tag", "chk_ref"};
  if (!r.ok() || fields != std::size(kFields)) return false;
  for (const std::string_view field : kFields) {
    const std::uint16_t length = r.u16();
    const unsigned char* name = r.bytes(length);
    if (!r.ok() || std::string_view(reinterpret_cast<const char*>(name), length) != field) {
      return false;
    }
  }
  r.skip(r.u16());  // the vdata's name
  const std::uint16_t class_length = r.u16();
  const unsigned char* cls = r.bytes(class_length);
  return r.ok() && interlace == 0 && be16(types) == kNumberInt32 && be16(orders) == rank &&
         be16(types + 2) == kNumberUint16 && be16(orders + 2) == 1 &&
         be16(types + 4) == kNumberUint16 && be16(orders + 4) == 1 &&
         std::string_view(reinterpret_cast<const char*>(cls), class_length) == kClass;
}

// True when the chunked-data element at `header` is whole and consistent:
// the code; the length of the rest (32 bits), which ends the element; the
// version (8 bits, 0); flags (32 bits: 0, or 3 for compressed chunks, as
// HDF4 writes them; HDF4 keeps the file open for good after reading other
// flags as the scientific-data interface starts); the data's length in
// values and a chunk's (32 bits each); the size of one value in bytes (32
// bits: 1, 2, 4 or 8); the tag and reference of the chunk table, a vdata of the file; the
// tag and reference of a special kind of the chunks (16 bits each); the rank
// (32 bits, 1 to 32); per dimension its flags, its length and its chunk's
// length (32 bits each); then the length of the fill value (32 bits), one
// value, and the value; what follows belongs to the chunks' compression.
// The chunk table is a vdata of chunk origins of that rank (see
// chunk_table). Every length HDF4's signed arithmetic holds, and a chunk's
// bytes as well; every chunk length at least 1; every dimension but the
// first (which may be unlimited, and grow) at least 1 long and no shorter
// than its chunk; at most 2^20 chunks in all. HDF4 reads this header as the
// scientific-data interface starts and allocates, divides and indexes by its
// numbers as they stand (a record for each chunk among them): a
// rank or fill-value length that does not fit the element overruns its
// buffers, a chunk length of 0 crashes it, and a chunk table that is not
// there makes it lose its records.
bool sound_chunked(FileBytes& fd, const Element& header, const Elements& elements,
                   ChunkGrids& grids) {
  constexpr std::size_t kFixed = 35;  // up to and with the rank
  // HDF4 keeps a record of every chunk the dimensions make room for, stored
  // or not, as it opens the element: a header of a few bytes could claim
  // billions. A calibration table's data sets, if it has any, have far
  // fewer.
  constexpr std::uint64_t kMaxChunks = std::uint64_t{1} << 20;
  constexpr std::uint64_t kMaxRank = 32;
  constexpr std::uint64_t kInt32Max = 0x7fffffff;
  constexpr std::size_t kMaxHeader = kFixed + 12 * kMaxRank + 4 + 8;
  unsigned char h[kMaxHeader];
  if (header.length < kFixed || !read_at(fd, header.offset, h, kFixed)) return false;
  const std::uint64_t value_size = be32(h + 19);
  const std::uint64_t rank = be32(h + 31);
  const std::uint32_t flags = be32(h + 7);
  if (6 + std::uint64_t{be32(h + 2)} != header.length || h[6] != 0 ||
      (flags != 0 && flags != kSpecialCompressed) ||
      (value_size != 1 && value_size != 2 && value_size != 4 && value_size != 8) ||
      be16(h + 23) != kTagVh || rank < 1 || rank > kMaxRank) {
    return false;
  }
  const Element* table = elements.find(kTagVh, be16(h + 25));
  if (table == nullptr || !chunk_table(fd, *table, rank) || grids.count == ChunkGrids::kMax)
    return false;
  ChunkGrids::Grid& grid = grids.grid[grids.count];
  grid.table = be16(h + 25);
  grid.rank = static_cast<std::uint32_t>(rank);
  const std::size_t fill_at = kFixed + 12 * static_cast<std::size_t>(rank);
  const std::size_t end = fill_at + 4 + static_cast<std::size_t>(value_size);
  if (header.length < end || !read_at(fd, header.offset, h, end)) return false;
  if (be32(h + fill_at) != value_size) return false;
  std::uint64_t chunk_bytes = value_size, chunks = 1;
  for (std::size_t i = 0; i < rank; ++i) {
    const std::uint64_t length = be32(h + kFixed + 12 * i + 4);
    const std::uint64_t chunk = be32(h + kFixed + 12 * i + 8);
    if (length > kInt32Max || chunk < 1 || chunk > kInt32Max ||
        (i > 0 && (length < 1 || chunk > length))) {
      return false;
    }
    chunk_bytes *= chunk;
    if (chunk_bytes > kInt32Max) return false;
    const std::uint64_t along = std::max<std::uint64_t>(1, (length + chunk - 1) / chunk);
    grid.chunks[i] = static_cast<std::uint32_t>(along);
    chunks *= along;
    if (chunks > kMaxChunks) return false;
  }
  ++grids.count;
  return true;
}

// True when the special element e has a code that HDF4 stores in files for
// it: linked blocks (whose chain must hold) or an external file for vdata
// records, and for other elements also compressed or chunked data. HDF4
// aborts on the codes of its in-memory kinds (buffered, compressed raster),
// leaks on codes it does not know, and keeps the file open for good after
// failing to read vdata records under a compressed or chunked code.
bool sound_special(FileBytes& fd, const Element& e, const Elements& elements, std::size_t linked,
                   ChunkGrids& grids) {
  // Only data is stored specially: HDF4 writes its own headers, groups,
  // number types and dimension records as plain elements.
  const std::uint16_t tag = base_tag(e.tag);
  if (tag == kTagVh || tag == kTagVg || tag == kTagNt || tag == kTagVersion ||
      tag == kTagLinked || (tag >= kTagSdg && tag <= kTagFv && tag != kTagSd)) {
    return false;
  }
  unsigned char code[2];
  if (e.offset == kNoData || e.length < sizeof code || !read_at(fd, e.offset, code, sizeof code)) {
    return false;
  }
  switch (be16(code)) {
    case kSpecialLinked:
      return sound_linked_blocks(fd, e, elements, linked);
    case kSpecialExternal:
      return sound_external(fd, e);
    case kSpecialCompressed:
      return base_tag(e.tag) != kTagVs && sound_compressed(fd, e, elements);
    case kSpecialChunked:
      return base_tag(e.tag) != kTagVs && sound_chunked(fd, e, elements, grids);
    default:
      return false;
  }
}

}  // namespace

int check_hdf_file(FileBytes& fd, ChunkGrids* grids) {
  ChunkGrids own;
  ChunkGrids& found = grids != nullptr ? *grids : own;
  found.count = 0;
  constexpr unsigned char kMagic[4] = {0x0e, 0x03, 0x13, 0x01};
  constexpr std::size_t kBatch = 64;              // descriptors read at a time
  constexpr std::uint16_t kNullTag = kTagNull;  // an unused descriptor
  constexpr std::uint16_t kVersionTag = kTagVersion;
  constexpr std::uint32_t kVersionBytes = 92;     // major, minor, release, 80 characters
  constexpr std::uint64_t kInt32Max = 0x7fffffff;

  struct stat st;
  unsigned char magic[4];
  bool sound = ::fstat(fd.fd(), &st) == 0 && read_at(fd, 0, magic, sizeof magic) &&
               std::memcmp(magic, kMagic, sizeof magic) == 0 && chain_ends(fd, sizeof magic);
  const auto size = static_cast<std::uint64_t>(sound ? st.st_size : 0);

  // Every descriptor block lies inside the file; count the descriptors.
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

  // Every descriptor in use has a reference and its element inside the file.
  std::unique_ptr<Element[]> elements;
  if (sound) {
    elements.reset(new (std::nothrow) Element[descriptors]);
    if (!elements) return OSMI_CAL_ERR_NO_MEMORY;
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
        if (e.tag == kTagLinked) ++linked;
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

  // No tag/reference pair is named twice.
  const Elements all{elements.get(), elements.get() + used};
  if (sound) {
    std::sort(elements.get(), elements.get() + used);
    sound = std::adjacent_find(all.begin, all.end, [](const Element& a, const Element& b) {
              return a.name == b.name;
            }) == all.end;
  }

  // Special elements are of the kinds HDF4 can read.
  for (const Element* e = all.begin; sound && e != all.end; ++e) {
    if (is_special(e->tag)) sound = sound_special(fd, *e, all, linked, found);
  }
  return sound ? OSMI_CAL_OK : OSMI_CAL_ERR_FILE;
}

int check_hdf_file(const char* path, ChunkGrids* grids) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return OSMI_CAL_ERR_FILE;
  int status = OSMI_CAL_ERR_FILE;
  {
    FileBytes file(fd);
    status = file.ok() ? check_hdf_file(file, grids) : OSMI_CAL_ERR_NO_MEMORY;
  }
  ::close(fd);
  return status;
}

}  // namespace osmil1::cal
