// SPDX-License-Identifier: MIT
// What the block pipeline writes to: a Level-1B file or store that takes,
// in block order, each block's per-line values and lines, and its
// per-pixel variables' chunks compressed ahead (block_chunks, the same
// shuffled, deflated bytes for every format). Written from the calling
// thread only, as netCDF and HDF5 allow; an output whose chunks are files
// of their own takes them from any thread as they are compressed.
#pragma once

#include <cstddef>
#include <vector>

#include "chunks/deflate_chunks.hpp"
#include "l1b/lines/compute_lines.hpp"

namespace osmi_l1b {

class BlockWriter {
 public:
  virtual ~BlockWriter() = default;
  // The block of lines `out`, computed from `in`, whose chunks are
  // `compressed` (those block_chunks gives, compressed, in its order; empty
  // when the format takes none); `compressed` is left for the next block's
  // chunks.
  virtual void write(const LinesIn &in, const LinesOut &out,
                     std::vector<osmi_chunks::CompressedChunk> &compressed) = 0;
  // Whether the output takes each chunk as soon as it is compressed, from
  // any thread (put_chunk), instead of in write: a store's chunks are files
  // of their own; a netCDF file's go through HDF5, from one thread only.
  virtual bool puts_chunks() const { return false; }
  // Chunk `k` of block `out`, compressed; called from any thread, for
  // distinct chunks at once, once the output is defined.
  virtual void put_chunk(const LinesOut &out, std::size_t k, const osmi_chunks::CompressedChunk &chunk) {
    (void)out, (void)k, (void)chunk;
  }
  // Completes the file or store; a failed write is reported here.
  virtual void close() = 0;
};

}  // namespace osmi_l1b
