// SPDX-License-Identifier: MIT
#include "chunks/deflate_chunks.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

namespace osmi_chunks {
namespace {

struct CompressorFree {
  void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};
// One compressor per thread and level: allocating one costs more than
// compressing a small chunk.
libdeflate_compressor *compressor(int level) {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> cache[10];
  auto &c = cache[level];
  if (!c) c.reset(libdeflate_alloc_compressor(level));
  return c.get();
}

// The zlib stream of `bytes` bytes at `level` into `out` (at most `bytes`
// long); 0 if it does not fit or the compressor cannot be made.
std::size_t compress(const void *in, std::size_t bytes, unsigned level, void *out) {
  libdeflate_compressor *c = compressor(static_cast<int>(level));
  return c == nullptr ? 0 : libdeflate_zlib_compress(c, in, bytes, out, bytes);
}

}  // namespace

void shuffle(const unsigned char *in, std::size_t bytes, std::size_t size, unsigned char *out) {
  if (size <= 1) {
    std::memcpy(out, in, bytes);
    return;
  }
  const std::size_t count = bytes / size;
  for (std::size_t j = 0; j < size; ++j)
    for (std::size_t i = 0; i < count; ++i) out[j * count + i] = in[i * size + j];
  std::memcpy(out + count * size, in + count * size, bytes - count * size);
}

void unshuffle(const unsigned char *in, std::size_t bytes, std::size_t size, unsigned char *out) {
  if (size <= 1) {
    std::memcpy(out, in, bytes);
    return;
  }
  const std::size_t count = bytes / size;
  for (std::size_t j = 0; j < size; ++j)
    for (std::size_t i = 0; i < count; ++i) out[i * size + j] = in[j * count + i];
  std::memcpy(out + count * size, in + count * size, bytes - count * size);
}

bool compresses(int level) { return level >= 1 && level <= 9; }

void compress_chunk(const Chunk &chunk, int level, CompressedChunk &k) {
  // The chunk (filled out to its size), shuffled, and the compressor's
  // output, kept by the thread for its next chunks. As HDF5's deflate
  // filter, a stream that would not be smaller than the chunk is not made.
  thread_local std::vector<unsigned char> whole, shuffled, out;
  const bool edge = chunk.full_bytes > chunk.bytes && chunk.fill != nullptr;
  const std::size_t bytes = edge ? chunk.full_bytes : chunk.bytes;
  const auto *data = static_cast<const unsigned char *>(chunk.data);
  k.level = static_cast<unsigned>(level);
  if (edge) {
    if (whole.size() < bytes) whole.resize(bytes);
    std::memcpy(whole.data(), data, chunk.bytes);
    for (std::size_t at = chunk.bytes; at + chunk.element_size <= bytes; at += chunk.element_size)
      std::memcpy(whole.data() + at, chunk.fill, chunk.element_size);
    data = whole.data();
  }
  if (shuffled.size() < bytes) shuffled.resize(bytes);
  if (out.size() < bytes) out.resize(bytes);
  shuffle(data, bytes, chunk.element_size, shuffled.data());
  const std::size_t n = compress(shuffled.data(), bytes, k.level, out.data());
  k.output.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
  if (n == 0)
    k.input.assign(shuffled.begin(), shuffled.begin() + static_cast<std::ptrdiff_t>(bytes));
  else
    std::vector<unsigned char>().swap(k.input);
}

void compress_chunks(const std::vector<Chunk> &chunks, int level, std::vector<CompressedChunk> &done) {
  if (!compresses(level)) {
    done.clear();
    return;
  }
  done.resize(chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) compress_chunk(chunks[i], level, done[i]);
}

}  // namespace osmi_chunks
