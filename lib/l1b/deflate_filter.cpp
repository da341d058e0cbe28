// SPDX-License-Identifier: MIT
#include "deflate_filter.hpp"

#include <dlfcn.h>
#include <hdf5.h>
#include <libdeflate.h>

#include <cstddef>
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
  libdeflate_compressor *c = compressor(static_cast<int>(level));
  if (c == nullptr) return 0;
  // As HDF5's own filter: a chunk that would not shrink fails the filter,
  // and HDF5 stores it unfiltered (deflate is an optional filter).
  void *out = H5allocate_memory(nbytes, false);
  if (out == nullptr) return 0;
  const std::size_t n = libdeflate_zlib_compress(c, *buf, nbytes, out, nbytes);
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

void use_fast_deflate() {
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
        H5Z_CLASS_T_VERS, H5Z_FILTER_DEFLATE, 1, 1, "deflate (libdeflate)",
        nullptr,          nullptr,            deflate_filter};
    if (reg(&cls) < 0) throw Error("cannot register the deflate filter with HDF5");
  });
}

}  // namespace osmi_l1b
