// SPDX-License-Identifier: MIT
// Whole chunks compressed ahead, written straight into their HDF5 datasets
// (H5Dwrite_chunk) instead of through HDF5's filter pipeline, where the
// writing thread would copy each chunk, shuffle it again and look up its
// compressed form. Only datasets laid out exactly as the chunks were made
// for qualify (chunks of a block's lines, shuffle then deflate at the
// chunks' level, the part of an edge chunk past the dataset filled with the
// dataset's fill value), so the file holds the bytes and filter masks the
// pipeline would have written for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "deflate_filter.hpp"

namespace osmi_l1b {

class DirectChunks {
 public:
  DirectChunks() = default;
  // The datasets `names` (of elements of `sizes` bytes, filled with
  // `fills`, one element each) of the HDF5 file `file`, an identifier
  // borrowed from netCDF, in chunks of `chunk_lines` x `pixels`, compressed
  // at `level`. Usable only when every one qualifies; otherwise nothing
  // stays open and the pipeline writes.
  DirectChunks(std::int64_t file, const std::vector<std::string> &names,
               const std::vector<std::size_t> &sizes,
               const std::vector<const unsigned char *> &fills, std::size_t chunk_lines,
               std::size_t pixels, unsigned level);
  DirectChunks(const DirectChunks &) = delete;
  DirectChunks &operator=(const DirectChunks &) = delete;
  DirectChunks(DirectChunks &&other) noexcept;
  DirectChunks &operator=(DirectChunks &&other) noexcept;
  ~DirectChunks();

  bool usable() const { return !datasets_.empty(); }
  // Writes `c`, the chunk of dataset `k` whose first line is `first_line`:
  // its zlib stream, or its shuffled bytes with deflate skipped when it did
  // not shrink. Returns false if HDF5 refuses the write.
  bool write(std::size_t k, std::size_t first_line, const Compressed &c);
  // Closes the datasets (before netCDF closes the file).
  void close();

 private:
  std::vector<std::int64_t> datasets_;
  unsigned level_ = 0;
};

}  // namespace osmi_l1b
