// SPDX-License-Identifier: MIT
// The structure check of a table file before HDF4 opens it, and the numbers
// of the HDF file format it reads. Plain POSIX reads; no HDF4 header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace osmil1::cal {

// Tags and special-element codes of the HDF file format (the values of
// HDF4's DFTAG_* and SPECIAL_* names; the HDF4 adapter checks that they agree).
namespace hdf_format {
inline constexpr std::uint16_t kTagNull = 1;       // an unused descriptor
inline constexpr std::uint16_t kTagLinked = 20;    // a link table or block of linked blocks
inline constexpr std::uint16_t kTagCompressed = 40;  // compressed data
inline constexpr std::uint16_t kTagVersion = 30;   // the library version record
inline constexpr std::uint16_t kTagVh = 1962;      // a vdata header
inline constexpr std::uint16_t kTagVs = 1963;      // a vdata's records
inline constexpr std::uint16_t kTagVg = 1965;      // a vgroup
inline constexpr std::uint16_t kTagNt = 106;       // a number type
inline constexpr std::uint16_t kTagSdg = 700;      // first tag of the scientific-data elements
inline constexpr std::uint16_t kTagSd = 702;       // a data set's data
inline constexpr std::uint16_t kTagFv = 732;       // last tag of the scientific-data elements
inline constexpr std::uint16_t kSpecialLinked = 1;
inline constexpr std::uint16_t kSpecialExternal = 2;
inline constexpr std::uint16_t kSpecialCompressed = 3;
inline constexpr std::uint16_t kSpecialChunked = 5;
// Number types.
inline constexpr std::uint16_t kNumberUchar8 = 3;
inline constexpr std::uint16_t kNumberChar8 = 4;
inline constexpr std::uint16_t kNumberFloat32 = 5;
inline constexpr std::uint16_t kNumberFloat64 = 6;
inline constexpr std::uint16_t kNumberInt8 = 20;
inline constexpr std::uint16_t kNumberUint8 = 21;
inline constexpr std::uint16_t kNumberInt16 = 22;
inline constexpr std::uint16_t kNumberUint16 = 23;
inline constexpr std::uint16_t kNumberInt32 = 24;
inline constexpr std::uint16_t kNumberUint32 = 25;
// Coder types of compressed data.
inline constexpr std::uint16_t kCoderNone = 0;
inline constexpr std::uint16_t kCoderRunLength = 1;
inline constexpr std::uint16_t kCoderNbit = 2;
inline constexpr std::uint16_t kCoderSkippingHuffman = 3;
inline constexpr std::uint16_t kCoderDeflate = 4;
inline constexpr std::uint16_t kCoderSzip = 5;
}  // namespace hdf_format

// Reads exactly n bytes at `offset` of `fd`; false when the file ends first
// or a read fails.
bool read_at(int fd, std::uint64_t offset, unsigned char* buf, std::size_t n);

// The reads of one open file by the checks and the library's own reader,
// which read the same small parts (descriptor blocks, headers) several
// times: the last few blocks of 4 KiB read are kept, and a read that lies in
// them copies from there. Reads longer than two blocks go to the file at
// once. A FileBytes lives for one read of a file: what the file holds
// afterwards is never taken from it.
class FileBytes {
 public:
  // `fd` stays the caller's. ok() is false when the buffer cannot be had
  // (every read then goes to the file, but the callers take it as a
  // working buffer that cannot be allocated).
  explicit FileBytes(int fd) noexcept;
  bool ok() const { return blocks_ != nullptr; }
  ~FileBytes();
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  int fd() const { return fd_; }
  // As read_at.
  bool read(std::uint64_t offset, unsigned char* buf, std::size_t n) noexcept;

 private:
  static constexpr std::size_t kBlock = 4096;
  static constexpr int kSlots = 16;
  int fd_;
  unsigned char* blocks_ = nullptr;  // kSlots blocks
  std::uint64_t block_[kSlots] = {};  // the block number held, + 1 (0: none)
  std::size_t length_[kSlots] = {};   // its bytes (fewer at the end of the file)
  std::uint64_t used_[kSlots] = {};   // when it was last read, for the choice of a slot
  std::uint64_t clock_ = 0;
};

inline bool read_at(FileBytes& file, std::uint64_t offset, unsigned char* buf, std::size_t n) {
  return file.read(offset, buf, n);
}

// The chunk grids of a file's chunked data sets, as their headers give
// them: for the reference of each one's chunk table, the number of chunks
// along each dimension.
struct ChunkGrids {
  static constexpr int kMax = 16;  // data sets stored in chunks; a table has none
  struct Grid {
    std::uint16_t table = 0;
    std::uint32_t rank = 0;
    std::uint32_t chunks[32] = {};
  };
  int count = 0;
  Grid grid[kMax];
  // The grid of the data set whose chunk table is `table`, or null.
  const Grid* of(std::uint16_t table) const {
    for (int i = 0; i < count; ++i) {
      if (grid[i].table == table) return &grid[i];
    }
    return nullptr;
  }
};

// Checks that the file read by `file` has the structure HDF4 relies on when it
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
//    dimension record of HDF4's own is stored specially: HDF4 leaks when it
//    finds one), has a code of a kind that is stored in files, vdata
//    records one of the kinds the vdata interface writes, linked blocks a
//    chain of link tables that ends, over blocks that exist, and compressed
//    data a whole header of a model and coder HDF4 knows, over compressed
//    data that exists, and chunked data a whole header whose rank, lengths
//    and fill value agree with the element and each other, over a chunk
//    table of its rank, and no more of them than ChunkGrids holds (their
//    grids go to `grids`, unless null).
// HDF4 leaks memory on every Hopen that fails (on a truncated file, or on a
// tag/reference pair named twice), keeps a file open for good when its
// interfaces fail half-way on one, follows a looping chain for ever, and
// overruns its own stack on a longer version record: such a table is turned
// away before HDF4 sees it. Returns 0, -1 (OSMI_CAL_ERR_FILE) for a file that
// fails, -4 (OSMI_CAL_ERR_NO_MEMORY) when the list of its elements cannot be
// allocated.
int check_hdf_file(FileBytes& file, ChunkGrids* grids = nullptr);
// The same check of the file at `path`, opened for it; -1 when it cannot
// be opened.
int check_hdf_file(const char* path, ChunkGrids* grids = nullptr);

}  // namespace osmil1::cal
