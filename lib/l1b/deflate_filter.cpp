// SPDX-License-Identifier: MIT
#include "deflate_filter.hpp"

#include <dlfcn.h>
#include <hdf5.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <system_error>
#include <thread>
#include <memory>
#include <mutex>

#include "l1b.hpp"

namespace osmi_l1b {
namespace {

struct CompressorFree {
  void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};
struct DecompressorFree {
  void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

// One compressor per thread and level: allocating one costs more than
// compressing a small chunk.
libdeflate_compressor *compressor(int level) {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> cache[10];
  auto &c = cache[level];
  if (!c) c.reset(libdeflate_alloc_compressor(level));
  return c.get();
}

libdeflate_decompressor *decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(
      libdeflate_alloc_decompressor());
  return d.get();
}

// The chunks compressed ahead for this thread's filter calls.
thread_local std::vector<Compressed> kept;

// HDF5's shuffle: byte j of element i goes to j * count + i; the bytes past
// the last whole element stay where they are.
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

// The zlib stream of `bytes` bytes at `level` into `out` (at most `bytes`
// long); 0 if it does not fit or the compressor cannot be made.
std::size_t compress(const void *in, std::size_t bytes, unsigned level, void *out) {
  libdeflate_compressor *c = compressor(static_cast<int>(level));
  return c == nullptr ? 0 : libdeflate_zlib_compress(c, in, bytes, out, bytes);
}

bool replaced = false;

// The filter callback. The chunk comes in *buf (nbytes used of *buf_size);
// on success *buf is replaced by a buffer from HDF5's allocator and the
// number of bytes used is returned; 0 means failure and leaves *buf as it was.
std::size_t deflate_filter(unsigned flags, std::size_t cd_nelmts, const unsigned cd_values[],
                           std::size_t nbytes, std::size_t *buf_size, void **buf) {
  if (flags & H5Z_FLAG_REVERSE) {
    libdeflate_decompressor *d = decompressor();
    if (d == nullptr) return 0;
    // The decoded size is not stored with the chunk: grow until it fits.
    std::size_t cap = nbytes > 0 ? 4 * nbytes : 1024;
    if (*buf_size > cap) cap = *buf_size;
    for (;;) {
      void *out = H5allocate_memory(cap, false);
      if (out == nullptr) return 0;
      std::size_t in_used = 0, out_used = 0;
      const libdeflate_result r =
          libdeflate_zlib_decompress_ex(d, *buf, nbytes, out, cap, &in_used, &out_used);
      if (r == LIBDEFLATE_SUCCESS) {
        H5free_memory(*buf);
        *buf = out;
        *buf_size = cap;
        return out_used;
      }
      H5free_memory(out);
      if (r != LIBDEFLATE_INSUFFICIENT_SPACE || cap > (std::size_t{1} << 40)) return 0;
      cap *= 2;
    }
  }
  const unsigned level = cd_nelmts > 0 ? cd_values[0] : 6u;
  if (level > 9) return 0;
  // As HDF5's own filter: a chunk that would not shrink fails the filter,
  // and HDF5 stores it unfiltered (deflate is an optional filter).
  for (auto k = kept.begin(); k != kept.end(); ++k) {
    if (k->level != level || k->input.size() != nbytes ||
        std::memcmp(k->input.data(), *buf, nbytes) != 0)
      continue;
    const std::size_t n = k->output.size();
    void *out = n == 0 ? nullptr : H5allocate_memory(n, false);
    if (out != nullptr) std::memcpy(out, k->output.data(), n);
    kept.erase(k);
    if (out == nullptr) return 0;
    H5free_memory(*buf);
    *buf = out;
    *buf_size = n;
    return n;
  }
  void *out = H5allocate_memory(nbytes, false);
  if (out == nullptr) return 0;
  const std::size_t n = compress(*buf, nbytes, level, out);
  if (n == 0) {
    H5free_memory(out);
    return 0;
  }
  H5free_memory(*buf);
  *buf = out;
  *buf_size = nbytes;
  return n;
}

}  // namespace

bool use_fast_deflate() {
  static std::once_flag once;
  std::call_once(once, [] {
    // H5Zregister refuses the predefined filter ids, so the replacement goes
    // through the registration that H5Zregister itself ends in, which
    // replaces the class of an id already in the table. It is looked up at
    // run time: an HDF5 without it keeps its own deflate filter, whose
    // chunks are the same format, only slower to write.
    using Register = herr_t (*)(const H5Z_class2_t *);
    const auto reg = reinterpret_cast<Register>(::dlsym(RTLD_DEFAULT, "H5Z_register"));
    if (reg == nullptr || H5open() < 0) return;
    static const H5Z_class2_t cls = {
        H5Z_CLASS_T_VERS, H5Z_FILTER_DEFLATE, 1, 1, "deflate",
        nullptr,          nullptr,            deflate_filter};
    if (reg(&cls) < 0) throw Error("cannot register the deflate filter with HDF5");
    replaced = true;
  });
  return replaced;
}

bool compresses_ahead(int level) { return replaced && level >= 1 && level <= 9; }

void compress_chunk(const Chunk &chunk, int level, Compressed &k, bool keep_input) {
  // The chunk (filled out to its size), shuffled, and the compressor's
  // output, kept by the thread for its next chunks.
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
  if (keep_input || n == 0)
    k.input.assign(shuffled.begin(), shuffled.begin() + static_cast<std::ptrdiff_t>(bytes));
  else
    std::vector<unsigned char>().swap(k.input);
}

void compress_chunks(const std::vector<Chunk> &chunks, int level, int threads,
                     std::vector<Compressed> &done, bool keep_input) {
  if (!compresses_ahead(level) || chunks.empty()) {
    done.clear();
    return;
  }
  done.resize(chunks.size());
  const auto work = [&](std::size_t first, std::size_t step) {
    for (std::size_t i = first; i < chunks.size(); i += step)
      compress_chunk(chunks[i], level, done[i], keep_input);
  };
  const std::size_t n = std::min<std::size_t>(chunks.size(), static_cast<std::size_t>(std::max(1, threads)));
  std::vector<std::thread> pool;
  std::size_t step = n;
  try {
    for (std::size_t t = 1; t < n; ++t) pool.emplace_back(work, t, n);
  } catch (const std::system_error &) {
    // Fewer threads than asked: this thread takes the rest.
    step = 0;
  }
  if (step == 0) {
    for (std::size_t t = pool.size() + 1; t < n; ++t) work(t, n);
  }
  work(0, n);
  for (auto &t : pool) t.join();
}

void keep_compressed(std::vector<Compressed> &&chunks) {
  for (auto &k : chunks) kept.push_back(std::move(k));
  chunks.clear();
}

void forget_precompressed() { kept.clear(); }

}  // namespace osmi_l1b
