// SPDX-License-Identifier: MIT
// Chunks of HDF5 datasets filtered as HDF5's shuffle then deflate filters
// (ids 2 and 1) filter them, compressed here with libdeflate, ahead of the
// writer, in the threads that ask, for a writer that places them in the
// file as they are (direct_chunks.hpp). The zlib streams are standard:
// every reader of deflate chunks decodes them.
#pragma once

#include <cstddef>
#include <vector>

namespace osmi_chunks {

// One chunk of a dataset: `bytes` bytes of elements of `element_size`
// bytes, filtered with shuffle then deflate at a level. A chunk at the edge
// of its dataset holds fewer elements than its size; HDF5 fills the rest
// with the dataset's fill value before filtering it, and so does
// compress_chunk given `full_bytes` and `fill` (one element).
struct Chunk {
  const void *data;
  std::size_t bytes;
  std::size_t element_size;
  std::size_t full_bytes = 0;         // the chunk's size when above `bytes`
  const unsigned char *fill = nullptr;  // element_size bytes
};

// A chunk compressed: its zlib stream at `level`, or, when the stream would
// not be smaller than the chunk, the chunk's shuffled bytes in `input` and
// `output` empty (stored with deflate skipped, as HDF5 stores a chunk its
// optional deflate filter does not shrink).
struct CompressedChunk {
  unsigned level = 0;
  std::vector<unsigned char> input, output;
};

// HDF5's shuffle of `bytes` bytes of elements of `size` bytes: byte j of
// element i goes to j * count + i; the bytes past the last whole element
// stay where they are. unshuffle undoes it.
void shuffle(const unsigned char *in, std::size_t bytes, std::size_t size, unsigned char *out);
void unshuffle(const unsigned char *in, std::size_t bytes, std::size_t size, unsigned char *out);

// Whether chunks are compressed at `level`: one of deflate's, 1 to 9.
bool compresses(int level);

// Shuffles and deflates the chunks into `done`, whose storage is reused;
// `done` is empty when `level` is not one of deflate's.
void compress_chunks(const std::vector<Chunk> &chunks, int level, std::vector<CompressedChunk> &done);

// One chunk shuffled and deflated into `k` (its storage reused), as
// compress_chunks does each; callable from any thread: a thread compressing
// chunk after chunk allocates nothing once its buffers have grown.
void compress_chunk(const Chunk &chunk, int level, CompressedChunk &k);

}  // namespace osmi_chunks
