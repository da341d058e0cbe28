// SPDX-License-Identifier: MIT
#include "zarr/store.hpp"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "chunks/deflate_chunks.hpp"
#include "netcdf/nc_file.hpp"
#include "table/json_string.hpp"
#include "staging/staged_files.hpp"

namespace osmi_zarr {

struct Store::Array {
  int dir = -1;
  std::vector<std::size_t> grid;  // chunks along each dimension
  // Whether each chunk (in C order of the grid) was put; one byte each, so
  // that threads putting distinct chunks touch distinct bytes.
  std::vector<unsigned char> put;
};

// The threads of put_chunks: each takes part in every batch, taking its
// chunks one at a time, and reports when it has finished the batch.
struct Store::Pool {
  std::mutex mutex;
  std::condition_variable start, done;
  const std::vector<Put> *batch = nullptr;
  std::size_t generation = 0, finished = 0;
  std::size_t count = 0;  // threads started
  std::atomic<std::size_t> next{0};
  std::exception_ptr error;
  bool quit = false;
  std::vector<std::thread> threads;
};

namespace {

// Blosc's frame: a header of 16 bytes, the start of its one block (4), the
// length of the block's one stream (4); the flags of a byte-shuffled block
// not split into streams, compressed by zlib.
constexpr std::size_t kBloscHead = 24;
constexpr unsigned char kBloscShuffle = 0x01, kBloscDontSplit = 0x10, kBloscZlib = 3 << 5;

std::string ascii(const std::string &json);
std::string json_string(const std::string &s) { return ascii(osmi_table::json_string(s)); }

std::string json_sizes(const std::vector<std::size_t> &v) {
  std::string out = "[";
  for (std::size_t k = 0; k < v.size(); ++k) out += (k > 0 ? ", " : "") + std::to_string(v[k]);
  return out + "]";
}

std::string json_names(const std::vector<std::string> &v, const char *prefix = "") {
  std::string out = "[";
  for (std::size_t k = 0; k < v.size(); ++k) out += (k > 0 ? ", " : "") + json_string(prefix + v[k]);
  return out + "]";
}

// An array's name is a folder of the store: no path, nothing hidden.
bool usable_name(const std::string &n) {
  return !n.empty() && n[0] != '.' && n.find('/') == std::string::npos && n.find('\0') == std::string::npos;
}

// The attributes as a JSON object, with xarray's dimensions (for arrays)
// and NCZarr's type of each attribute, as NCZarr writes them.
std::string zattrs(const std::vector<Attribute> &attributes, const std::vector<std::string> *dims) {
  std::string out = "{", types = "{";
  for (const Attribute &a : attributes) {
    out += (out.size() > 1 ? ", " : "") + json_string(a.name) + ": " + ascii(a.json);
    types += (types.size() > 1 ? ", " : "") + json_string(a.name) + ": " +
             json_string(nczarr_attribute_type(a.type));
  }
  if (dims != nullptr)
    out += (out.size() > 1 ? ", " : "") + std::string("\"_ARRAY_DIMENSIONS\": ") + json_names(*dims);
  return out + (out.size() > 1 ? ", " : "") + "\"_NCZARR_ATTR\": {\"types\": " + types + "}}}";
}

// JSON text in ASCII alone, every other character escaped (as \uXXXX, a
// surrogate pair past the first plane): zarr reads metadata as ASCII. The
// text is UTF-8 (json_string escapes the bytes that are not).
std::string ascii(const std::string &json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t k = 0; k < json.size();) {
    const auto c = static_cast<unsigned char>(json[k]);
    if (c < 0x80) {
      out += json[k++];
      continue;
    }
    const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    unsigned long cp = c & (n == 4 ? 0x07u : n == 3 ? 0x0Fu : 0x1Fu);
    for (std::size_t j = 1; j < n && k + j < json.size(); ++j)
      cp = (cp << 6) | (static_cast<unsigned char>(json[k + j]) & 0x3Fu);
    k += n;
    char buf[32];
    if (cp >= 0x10000) {
      cp -= 0x10000;
      std::snprintf(buf, sizeof buf, "\\u%04lx\\u%04lx", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
    } else {
      std::snprintf(buf, sizeof buf, "\\u%04lx", cp);
    }
    out += buf;
  }
  return out;
}

struct CompressorFree {
  void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};
struct DecompressorFree {
  void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

Store::Store(const std::string &folder, const std::string &name, StoreSpec spec, int level,
             int threads, Codec codec)
    : name_(name), spec_(std::move(spec)), level_(level), codec_(codec) {
  if (level_ != 0 && !osmi_chunks::compresses(level_))
    throw Error(name_ + ": cannot write: no zlib level " + std::to_string(level_));
  // The folder as named, the staged folder's descriptor under
  // /proc/self/fd included; everything in it is reached from it, and never
  // through a link.
  root_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_ < 0) throw Error(name_ + ": cannot write: " + std::strerror(errno));
  try {
    for (const ArraySpec &s : spec_.arrays) {
      const std::string what = name_ + ": cannot write array \"" + s.name + "\": ";
      if (!usable_name(s.name)) throw Error(what + "its name cannot name a folder of the store");
      if (s.chunks.size() != s.shape.size() || s.dims.size() != s.shape.size() || s.element_size == 0 ||
          s.fill.size() != s.element_size)
        throw Error(what + "its description is inconsistent");
      Array a;
      std::size_t count = 1;
      for (std::size_t d = 0; d < s.shape.size(); ++d) {
        if (s.chunks[d] == 0) throw Error(what + "a chunk of no element");
        a.grid.push_back(std::max<std::size_t>(1, (s.shape[d] + s.chunks[d] - 1) / s.chunks[d]));
        count *= a.grid.back();
      }
      a.put.assign(count, 0);
      if (::mkdirat(root_, s.name.c_str(), 0777) != 0) throw Error(what + std::strerror(errno));
      a.dir = ::openat(root_, s.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (a.dir < 0) throw Error(what + std::strerror(errno));
      arrays_.push_back(std::move(a));
    }
  } catch (...) {
    for (const Array &a : arrays_) ::close(a.dir);
    ::close(root_);
    throw;
  }
  if (threads > 1) {
    pool_ = std::make_unique<Pool>();
    Pool &p = *pool_;
    // Fewer threads than asked when the system gives fewer: the caller's
    // thread writes whatever the others do not.
    try {
      for (int t = 1; t < threads; ++t) {
        const std::lock_guard<std::mutex> lock(p.mutex);
        p.threads.emplace_back([this, &p] {
          for (std::size_t seen = 0;;) {
            const std::vector<Put> *batch;
            {
              std::unique_lock<std::mutex> lock(p.mutex);
              p.start.wait(lock, [&] { return p.quit || p.generation != seen; });
              if (p.quit) return;
              seen = p.generation;
              batch = p.batch;
            }
            put_all(*batch);
            const std::lock_guard<std::mutex> lock(p.mutex);
            if (++p.finished == p.count) p.done.notify_all();
          }
        });
        ++p.count;
      }
    } catch (const std::system_error &) {
    }
  }
}

void Store::put_all(const std::vector<Put> &puts) {
  Pool &p = *pool_;
  for (std::size_t k; (k = p.next++) < puts.size();) {
    try {
      put_chunk(puts[k].array, puts[k].at, *puts[k].chunk);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(p.mutex);
      if (!p.error) p.error = std::current_exception();
      p.next = puts.size();
    }
  }
}

void Store::put_chunks(const std::vector<Put> &puts) {
  if (!pool_ || pool_->count == 0 || puts.size() < 2) {
    for (const Put &put : puts) put_chunk(put.array, put.at, *put.chunk);
    return;
  }
  Pool &p = *pool_;
  {
    const std::lock_guard<std::mutex> lock(p.mutex);
    p.batch = &puts;
    p.next = 0;
    p.finished = 0;
    p.error = nullptr;
    ++p.generation;
  }
  p.start.notify_all();
  put_all(puts);
  std::unique_lock<std::mutex> lock(p.mutex);
  p.done.wait(lock, [&] { return p.finished == p.count; });
  p.batch = nullptr;
  if (p.error) std::rethrow_exception(p.error);
}

Store::~Store() {
  if (pool_) {
    {
      const std::lock_guard<std::mutex> lock(pool_->mutex);
      pool_->quit = true;
    }
    pool_->start.notify_all();
    for (std::thread &t : pool_->threads) t.join();
  }
  for (const Array &a : arrays_) ::close(a.dir);
  if (root_ >= 0) ::close(root_);
}

std::size_t Store::array(const std::string &name) const {
  for (std::size_t k = 0; k < spec_.arrays.size(); ++k) {
    if (spec_.arrays[k].name == name) return k;
  }
  throw Error(name_ + ": the store has no array \"" + name + "\"");
}

void Store::write_file(int dir, const std::string &file, const void *data, std::size_t n, bool start_sync,
                       const void *head, std::size_t head_n) {
  // Exclusive: the folder is the store's own, and no file is written twice.
  const int fd = ::openat(dir, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) throw Error(name_ + ": cannot write: " + file + ": " + std::strerror(errno));
  if (!osmi_staging::write_all(fd, head, head_n) || !osmi_staging::write_all(fd, data, n)) {
    const int err = errno;
    ::close(fd);
    throw Error(name_ + ": cannot write: " + osmi_staging::write_error(err));
  }
  // The chunk's pages start on their way to the disk now, while the next
  // are computed; the staging's commit waits for them all at once.
  if (start_sync) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (::close(fd) != 0) throw Error(name_ + ": cannot write: " + osmi_staging::write_error(errno));
}

void Store::put_encoded(std::size_t a, const std::vector<std::size_t> &at, const void *data,
                        std::size_t n, bool shuffled) {
  if (a >= arrays_.size()) throw Error(name_ + ": the store has no array " + std::to_string(a));
  Array &arr = arrays_[a];
  const std::string what = name_ + ": cannot write array \"" + spec_.arrays[a].name + "\": ";
  if (at.size() != arr.grid.size()) throw Error(what + "a chunk of another rank");
  std::size_t index = 0;
  std::string key;
  for (std::size_t d = 0; d < at.size(); ++d) {
    if (at[d] >= arr.grid[d]) throw Error(what + "a chunk past its end");
    index = index * arr.grid[d] + at[d];
    key += (d > 0 ? "." : "") + std::to_string(at[d]);
  }
  if (key.empty()) key = "0";
  if (arr.put[index] != 0) throw Error(what + "chunk " + key + " written twice");
  arr.put[index] = 1;
  if (level_ == 0 || codec_ == Codec::kShuffleZlib) return write_file(arr.dir, key, data, n, true);
  // Blosc's frame (version 2, one block, not split) around the zlib stream
  // of the shuffled chunk: its header, where its one block starts, and the
  // stream's length, all little-endian. Blosc takes a stream as long as
  // its block for the block's bytes stored as they are: a stream that did
  // not shrink the chunk is replaced by the shuffled bytes it holds.
  const ArraySpec &s = spec_.arrays[a];
  std::size_t bytes = s.element_size;
  for (const std::size_t c : s.chunks) bytes *= c;
  thread_local std::vector<unsigned char> stored;
  if (!shuffled && n >= bytes) {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor;
    if (!decompressor) decompressor.reset(libdeflate_alloc_decompressor());
    stored.resize(bytes);
    if (!decompressor || libdeflate_zlib_decompress(decompressor.get(), data, n, stored.data(), bytes,
                                                    nullptr) != LIBDEFLATE_SUCCESS)
      throw Error(what + "chunk " + key + " is not the zlib stream of a whole chunk");
    data = stored.data();
    n = bytes;
  } else if (shuffled && n != bytes) {
    throw Error(what + "chunk " + key + " is not a whole chunk");
  }
  const std::size_t total = kBloscHead + n;
  if (bytes > 0x7FFFFFF0u || total > 0x7FFFFFF0u || s.element_size > 255)
    throw Error(what + "a chunk too large for blosc");
  unsigned char head[kBloscHead] = {2, 1, kBloscShuffle | kBloscDontSplit | kBloscZlib,
                                    static_cast<unsigned char>(s.element_size)};
  const auto put32 = [&](std::size_t at, std::size_t v) {
    for (std::size_t b = 0; b < 4; ++b) head[at + b] = static_cast<unsigned char>(v >> (8 * b));
  };
  put32(4, bytes);         // the chunk's bytes
  put32(8, bytes);         // its block's
  put32(12, total);        // the frame's
  put32(16, 20);           // where the block starts
  put32(20, n);            // its stream's length
  write_file(arr.dir, key, data, n, true, head, sizeof head);
}

void Store::put_chunk(std::size_t a, const std::vector<std::size_t> &at, const void *data,
                      std::size_t n) {
  put_encoded(a, at, data, n);
}

void Store::put_chunk(std::size_t a, const std::vector<std::size_t> &at,
                      const osmi_chunks::CompressedChunk &c) {
  if (level_ == 0) throw Error(name_ + ": cannot write: a compressed chunk in a store without compression");
  if (!c.output.empty()) return put_encoded(a, at, c.output.data(), c.output.size());
  if (codec_ == Codec::kBloscZlib) return put_encoded(a, at, c.input.data(), c.input.size(), true);
  // A chunk that deflate did not shrink: its shuffled bytes, compressed
  // here into a stream longer than they are.
  thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor;
  thread_local int compressor_level = 0;
  if (!compressor || compressor_level != level_) {
    compressor.reset(libdeflate_alloc_compressor(level_));
    compressor_level = level_;
  }
  if (!compressor) throw Error(name_ + ": cannot write: cannot make a zlib compressor");
  thread_local std::vector<unsigned char> out;
  out.resize(libdeflate_zlib_compress_bound(compressor.get(), c.input.size()));
  const std::size_t n =
      libdeflate_zlib_compress(compressor.get(), c.input.data(), c.input.size(), out.data(), out.size());
  if (n == 0) throw Error(name_ + ": cannot write: zlib gives no stream");
  put_encoded(a, at, out.data(), n);
}

void Store::put_array(std::size_t a, const void *values, std::size_t bytes) {
  if (a >= arrays_.size()) throw Error(name_ + ": the store has no array " + std::to_string(a));
  const ArraySpec &s = spec_.arrays[a];
  const Array &arr = arrays_[a];
  const std::size_t rank = s.shape.size(), size = s.element_size;
  std::size_t elements = 1, chunk_elements = 1;
  for (std::size_t d = 0; d < rank; ++d) {
    elements *= s.shape[d];
    chunk_elements *= s.chunks[d];
  }
  if (bytes != elements * size)
    throw Error(name_ + ": cannot write array \"" + s.name + "\": " + std::to_string(bytes) +
                " bytes for " + std::to_string(elements) + " values");
  const auto *in = static_cast<const unsigned char *>(values);
  // Each chunk gathered whole, its part past the array's end filled, then
  // encoded as the pipeline encodes the large arrays' chunks.
  std::vector<unsigned char> chunk(chunk_elements * size);
  osmi_chunks::CompressedChunk encoded;
  std::vector<std::size_t> at(rank, 0);
  const std::size_t row = rank == 0 ? 1 : s.chunks[rank - 1];
  for (std::size_t c = 0, count = arr.put.size(); c < count; ++c) {
    for (std::size_t k = 0; k < chunk_elements; ++k) std::memcpy(&chunk[k * size], s.fill.data(), size);
    // Every row of the chunk along the last dimension: its index within
    // the chunk, in C order over the outer dimensions.
    const std::size_t rows = chunk_elements / row;
    std::vector<std::size_t> pos(rank, 0);
    for (std::size_t r = 0; r < rows; ++r) {
      // The position in the array of the row's first element; rows wholly
      // past the array's end keep the fill.
      std::size_t rest = r, first = 0;
      bool outside = false;
      for (std::size_t d = rank - 1; rank > 0 && d-- > 0;) {
        pos[d] = at[d] * s.chunks[d] + rest % s.chunks[d];
        rest /= s.chunks[d];
        outside = outside || pos[d] >= s.shape[d];
      }
      if (outside) continue;
      if (rank > 0) pos[rank - 1] = at[rank - 1] * s.chunks[rank - 1];
      for (std::size_t d = 0; d < rank; ++d) first = first * s.shape[d] + pos[d];
      const std::size_t n = rank == 0 ? 1 : std::min(row, s.shape[rank - 1] - pos[rank - 1]);
      std::memcpy(&chunk[r * row * size], in + first * size, n * size);
    }
    if (level_ == 0) {
      put_encoded(a, at, chunk.data(), chunk.size());
    } else {
      osmi_chunks::compress_chunk(osmi_chunks::Chunk{chunk.data(), chunk.size(), size}, level_, encoded);
      put_chunk(a, at, encoded);
    }
    // The next chunk in C order.
    for (std::size_t d = rank; d-- > 0;) {
      if (++at[d] < arr.grid[d]) break;
      at[d] = 0;
    }
  }
}

void Store::update_attributes(int ncid, const std::string &nc_name) {
  spec_.attributes = describe_attributes(ncid, NC_GLOBAL, nc_name);
  for (ArraySpec &s : spec_.arrays) {
    int varid = -1;
    if (nc_inq_varid(ncid, s.name.c_str(), &varid) != NC_NOERR)
      throw Error(nc_name + ": no variable \"" + s.name + "\" to take attributes from");
    s.attributes = describe_attributes(ncid, varid, nc_name);
  }
}

void Store::finish(const std::string &marker) {
  // A scalar never written reads as netCDF reads it: its fill.
  for (std::size_t a = 0; a < arrays_.size(); ++a) {
    if (spec_.arrays[a].shape.empty() && arrays_[a].put[0] == 0)
      put_array(a, spec_.arrays[a].fill.data(), spec_.arrays[a].fill.size());
  }
  const std::string zlib =
      level_ > 0 ? "{\"id\": \"zlib\", \"level\": " + std::to_string(level_) + "}" : "null";
  std::string dims = "{", vars = "[";
  for (const auto &[dim, length] : spec_.dims)
    dims += (dims.size() > 1 ? ", " : "") + json_string(dim) + ": " + std::to_string(length);
  for (const ArraySpec &s : spec_.arrays) vars += (vars.size() > 1 ? ", " : "") + json_string(s.name);
  const std::string zgroup = "{\"zarr_format\": 2, \"_NCZARR_SUPERBLOCK\": {\"version\": \"2.0.0\"}, "
                             "\"_NCZARR_GROUP\": {\"dims\": " + dims + "}, \"vars\": " + vars +
                             "], \"groups\": []}}";
  const std::string group_attributes = zattrs(spec_.attributes, nullptr);
  write_file(root_, ".zgroup", zgroup.data(), zgroup.size(), false);
  write_file(root_, ".zattrs", group_attributes.data(), group_attributes.size(), false);
  std::string metadata = "{\"metadata\": {\".zattrs\": " + group_attributes + ", \".zgroup\": " + zgroup;
  std::vector<std::string> files = {".zattrs", ".zgroup", ".zmetadata"};
  for (std::size_t a = 0; a < arrays_.size(); ++a) {
    const ArraySpec &s = spec_.arrays[a];
    const bool blosc = level_ > 0 && codec_ == Codec::kBloscZlib;
    const std::string filters =
        level_ > 0 && !blosc ? "[{\"id\": \"shuffle\", \"elementsize\": " + std::to_string(s.element_size) + "}]"
                             : "null";
    const std::string compressor =
        blosc ? "{\"id\": \"blosc\", \"cname\": \"zlib\", \"clevel\": " + std::to_string(level_) +
                    ", \"shuffle\": 1, \"blocksize\": 0}"
              : zlib;
    const std::string zarray =
        "{\"zarr_format\": 2, \"shape\": " + json_sizes(s.shape) + ", \"dtype\": " + json_string(s.dtype) +
        ", \"chunks\": " + json_sizes(s.chunks) + ", \"fill_value\": " + s.fill_value +
        ", \"order\": \"C\", \"compressor\": " + compressor + ", \"filters\": " + filters +
        ", \"_NCZARR_ARRAY\": {\"dimrefs\": " + json_names(s.dims, "/") + ", \"storage\": " +
        (s.shape.empty() ? "\"scalar\"" : "\"chunked\"") + "}}";
    const std::string attributes = zattrs(s.attributes, &s.dims);
    write_file(arrays_[a].dir, ".zarray", zarray.data(), zarray.size(), false);
    write_file(arrays_[a].dir, ".zattrs", attributes.data(), attributes.size(), false);
    metadata += ", " + json_string(s.name + "/.zarray") + ": " + zarray + ", " +
                json_string(s.name + "/.zattrs") + ": " + attributes;
    files.push_back(s.name + "/.zarray");
    files.push_back(s.name + "/.zattrs");
    std::vector<std::size_t> at(arrays_[a].grid.size(), 0);
    for (std::size_t c = 0; c < arrays_[a].put.size(); ++c) {
      if (arrays_[a].put[c] != 0) {
        std::string key;
        for (std::size_t d = 0; d < at.size(); ++d) key += (d > 0 ? "." : "") + std::to_string(at[d]);
        files.push_back(s.name + "/" + (key.empty() ? "0" : key));
      }
      for (std::size_t d = at.size(); d-- > 0;) {
        if (++at[d] < arrays_[a].grid[d]) break;
        at[d] = 0;
      }
    }
  }
  metadata += "}, \"zarr_consolidated_format\": 1}\n";
  write_file(root_, ".zmetadata", metadata.data(), metadata.size(), false);
  if (!marker.empty()) {
    std::sort(files.begin(), files.end());
    std::string listed;
    for (const std::string &f : files) listed += f + "\n";
    write_file(root_, marker, listed.data(), listed.size(), false);
  }
}

}  // namespace osmi_zarr
