// SPDX-License-Identifier: MIT
// HDF5's deflate filter (filter id 1), encoded and decoded with libdeflate.
#pragma once

#include <cstddef>
#include <vector>

namespace osmi_l1b {

// Replaces, once per process, the deflate filter of the HDF5 library that
// netCDF writes through with one backed by libdeflate. The chunks it writes
// are standard zlib streams at the level the variable asks for, so every
// reader of deflate chunks decodes them; it decodes any zlib stream too.
// Where HDF5 offers no way to replace it, HDF5's own filter stays. Throws
// Error if HDF5 refuses the registration.
// Returns whether the replacement is in place.
bool use_fast_deflate();

// One chunk as the writer hands it to netCDF: `bytes` bytes of elements of
// `element_size` bytes, filtered with shuffle then deflate at `level`.
// A chunk at the edge of its dataset holds fewer elements than its size;
// HDF5 fills the rest with the dataset's fill value before filtering it,
// and so does compress_chunk given `full_bytes` and `fill` (one element).
struct Chunk {
  const void *data;
  std::size_t bytes;
  std::size_t element_size;
  std::size_t full_bytes = 0;         // the chunk's size when above `bytes`
  const unsigned char *fill = nullptr;  // element_size bytes
};

// A chunk compressed ahead: the bytes the filter will be given (shuffled)
// and the zlib stream, empty when the chunk does not shrink.
struct Compressed {
  unsigned level = 0;
  std::vector<unsigned char> input, output;
};

// Shuffles and deflates the chunks in up to `threads` threads into `done`,
// whose storage is reused: a thread compressing block after block into the
// same vector allocates nothing once it has grown. Callable from any
// thread; `done` is empty when the replacement is not in place or `level`
// is 0. Without `keep_input`, a chunk's shuffled bytes are kept only when it
// does not shrink (all a direct write of the chunk needs).
void compress_chunks(const std::vector<Chunk> &chunks, int level, int threads,
                     std::vector<Compressed> &done, bool keep_input);

// Whether chunks are compressed ahead at `level`: the replacement is in
// place and the level one of deflate's.
bool compresses_ahead(int level);
// One chunk shuffled and deflated into `k` (its storage reused), as
// compress_chunks does each; callable from any thread.
void compress_chunk(const Chunk &chunk, int level, Compressed &k, bool keep_input);

// Keeps chunks compressed ahead (by compress_chunks, in any thread) for the
// deflate filter called from this thread: when it is given exactly the
// bytes of one of them, it returns the kept result instead of compressing
// again. Any other input is compressed as usual, so the file is the same
// whether or not a chunk was kept.
void keep_compressed(std::vector<Compressed> &&chunks);

// Drops what keep_compressed kept and the filter has not used; call it once
// the file is closed. Until then what is kept is what HDF5 has not yet
// filtered.
void forget_precompressed();

}  // namespace osmi_l1b
