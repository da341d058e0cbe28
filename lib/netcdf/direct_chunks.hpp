// SPDX-License-Identifier: MIT
// Whole chunks compressed ahead (deflate_chunks.hpp), written straight into
// their HDF5 datasets through HDF5's public direct chunk write
// (H5Dwrite_chunk) instead of its filter pipeline. Only datasets laid out
// exactly as the chunks were made for qualify (chunks of a block of lines
// over the whole of the other dimensions, shuffle then deflate at the
// chunks' level, the part of an edge chunk past the dataset filled with the
// dataset's fill value), so the file holds the stored bytes and filter masks
// of a standard shuffled, deflated dataset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chunks/deflate_chunks.hpp"

namespace osmi_nc {

class DirectChunks {
 public:
  DirectChunks() = default;
  // The datasets `names` (of elements of `sizes` bytes, filled with
  // `fills`, one element each) of the HDF5 file `file`, an identifier
  // borrowed from netCDF, in chunks of the shape `chunk` (lines first, then
  // the whole of each other dimension), compressed at `level`. Usable only
  // when every one qualifies; otherwise nothing stays open.
  DirectChunks(std::int64_t file, const std::vector<std::string> &names,
               const std::vector<std::size_t> &sizes,
               const std::vector<const unsigned char *> &fills,
               const std::vector<std::size_t> &chunk, unsigned level);
  DirectChunks(const DirectChunks &) = delete;
  DirectChunks &operator=(const DirectChunks &) = delete;
  DirectChunks(DirectChunks &&other) noexcept;
  DirectChunks &operator=(DirectChunks &&other) noexcept;
  ~DirectChunks();

  bool usable() const { return !datasets_.empty(); }
  // Writes `c`, the chunk of dataset `k` whose first line is `first_line`:
  // its zlib stream, or its shuffled bytes with deflate skipped when it did
  // not shrink. Returns false if HDF5 refuses the write.
  bool write(std::size_t k, std::size_t first_line, const osmi_chunks::CompressedChunk &c);
  // Closes the datasets (before netCDF closes the file).
  void close();

 private:
  std::vector<std::int64_t> datasets_;
  std::size_t rank_ = 0;
  unsigned level_ = 0;
};

}  // namespace osmi_nc
