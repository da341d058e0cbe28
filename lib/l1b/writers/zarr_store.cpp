// SPDX-License-Identifier: MIT
#include "l1b/writers/zarr_store.hpp"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "netcdf/nc_file.hpp"
#include "staging/staged_files.hpp"
#include "table/json_string.hpp"

namespace osmi_l1b {

namespace {

namespace fs = std::filesystem;

// Every failure in this file ends here as an Error whose text starts with the store's name. It
// never returns, so callers need no path after it.
[[noreturn]] void fail(const std::string &name, const std::string &reason) {
  throw Error(name + ": cannot write: " + reason);
}

// Reads to end of file in pieces of up to 64 KiB, so the size need not be known beforehand.
// O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
std::vector<unsigned char> read_file(const fs::path &path, const std::string &name) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fail(name, path.filename().string() + ": " + std::strerror(errno));
  std::vector<unsigned char> bytes;
  unsigned char buf[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    // A signal that interrupts the read is no failure; the same read is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Kept before the close, which may set errno itself and hide the reason for the failed read.
      const int err = errno;
      ::close(fd);
      fail(name, path.filename().string() + ": " + std::strerror(err));
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), buf, buf + got);
  }
  ::close(fd);
  return bytes;
}

// Replaces the file at `path`, in the store's own temporary folder, with
// `n` bytes of `data` (the staging syncs the whole store before it is put
// in place).
void write_file(const fs::path &path, const std::string &name, const void *data, std::size_t n) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) fail(name, path.filename().string() + ": " + std::strerror(errno));
  if (!osmi_staging::write_all(fd, data, n)) {
    const int err = errno;
    ::close(fd);
    fail(name, osmi_staging::write_error(err));
  }
  // Some file systems report a failed write only on close, so its result counts as much as that of
  // the writes.
  if (::close(fd) != 0) fail(name, osmi_staging::write_error(errno));
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};

}  // namespace

std::string zarr_url(const std::string &folder) {
  // The path percent-encoded, all but its unreserved characters and "/".
  std::string url = "file://";
  for (const char c : folder) {
    // Bytes of 0x80 and above may be negative as char, which std::isalnum does not accept and
    // which %02X would print with too many digits.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      url += c;
    } else {
      // Room for "%", two hex digits and the terminating null.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", u);
      url += buf;
    }
  }
  return url + "#mode=zarr,file";
}

namespace {

// Sizes {100, 512} give "[100, 512]"; an empty list, the shape of a scalar, gives "[]".
std::string json_sizes(const std::vector<std::size_t> &v) {
  std::string out = "[";
  for (std::size_t k = 0; k < v.size(); ++k) out += (k > 0 ? ", " : "") + std::to_string(v[k]);
  return out + "]";
}

std::string json_names(const std::vector<std::string> &v) {
  std::string out = "[";
  for (std::size_t k = 0; k < v.size(); ++k) out += (k > 0 ? ", " : "") + osmi_table::json_string(v[k]);
  return out + "]";
}

// A JSON object's text with `key` and `value` (JSON) added at its end.
std::string with_member(const std::string &object, const std::string &key, const std::string &value) {
  const std::size_t close = object.rfind('}');
  // The object is empty when the first character after "{" that is no space or newline is the
  // closing brace; no comma then goes before the new member. "{}" becomes "{"k": v}", and "{"a":
  // 1}" becomes "{"a": 1, "k": v}".
  const bool empty = object.find_first_not_of(" \n", object.find('{') + 1) == close;
  return object.substr(0, close) + (empty ? "" : ", ") + osmi_table::json_string(key) + ": " + value + "}";
}

// Compresses each of `chunks` in place with zlib at `level`, on `pool`
// (none: on the calling thread), each thread with a compressor of its own;
// the first failure is thrown once all have stopped.
void compress_chunk_files(const std::vector<fs::path> &chunks, const std::string &name, int level,
                          osmi_pool::Pool *pool) {
  const auto compress = [&](std::size_t k) {
    // One slot for each level from 0 to 9, so level must stay in that range. A libdeflate
    // compressor cannot serve two threads at once; being thread_local, each is made at its
    // thread's first chunk of that level and used again for later ones.
    thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressors[10];
    auto &compressor = compressors[level];
    if (!compressor) compressor.reset(libdeflate_alloc_compressor(level));
    if (!compressor) fail(name, "cannot make a zlib compressor");
    thread_local std::vector<unsigned char> out;
    // The whole chunk must be in memory before the write below, which truncates the same file.
    const std::vector<unsigned char> raw = read_file(chunks[k], name);
    // The bound is the largest stream this input can give, so the buffer has room even for data
    // that does not shrink.
    out.resize(libdeflate_zlib_compress_bound(compressor.get(), raw.size()));
    const std::size_t n =
        libdeflate_zlib_compress(compressor.get(), raw.data(), raw.size(), out.data(), out.size());
    if (n == 0) fail(name, chunks[k].string() + ": zlib gives no stream");
    write_file(chunks[k], name, out.data(), n);
  };
  if (pool != nullptr) {
    pool->for_each(chunks.size(), compress);
  } else {
    for (std::size_t k = 0; k < chunks.size(); ++k) compress(k);
  }
}

}  // namespace

// Expects the chunk files already in the arrays' folders, uncompressed. It writes each array's
// metadata while gathering its chunks, then compresses them all in place, then writes the
// consolidated metadata and the list of files. It must run once per store, since a second run
// would compress the compressed chunks again.
void finish_zarr_store(const std::string &folder, const std::string &name, int level, osmi_pool::Pool *pool,
                       const std::string &group_attributes, const std::vector<ZarrArray> &arrays) {
  const fs::path root(folder);
  // At level 0 the metadata says null and the chunk files stay as they are; the two must agree, or
  // readers would decode the chunks wrongly.
  const std::string compressor_json =
      level > 0 ? "{\"id\": \"zlib\", \"level\": " + std::to_string(level) + "}" : "null";

  const std::string zgroup = "{\"zarr_format\": 2}";
  write_file(root / ".zgroup", name, zgroup.data(), zgroup.size());
  write_file(root / ".zattrs", name, group_attributes.data(), group_attributes.size());
  std::string metadata = "{\"metadata\": {\".zattrs\": " + group_attributes + ", \".zgroup\": " + zgroup;
  std::vector<fs::path> chunks;
  std::error_code ec;
  for (const ZarrArray &a : arrays) {
    const fs::path dir = root / a.name;
    // A scalar has a single chunk, named "0". When none was put, its given bytes are written here,
    // before the folder is scanned, so that this chunk is compressed with the rest.
    if (!a.unwritten.empty() && a.shape.empty() && !fs::exists(dir / "0", ec))
      write_file(dir / "0", name, a.unwritten.data(), a.unwritten.size());
    for (const fs::directory_entry &chunk : fs::directory_iterator(dir, ec)) {
      const std::string chunk_name = chunk.path().filename().string();
      // Names that start with a dot are metadata, which must stay plain JSON.
      if (!chunk_name.empty() && chunk_name[0] != '.' && chunk.is_regular_file(ec))
        chunks.push_back(chunk.path());
    }
    if (ec) fail(name, a.name + ": " + ec.message());
    const std::string zarray = "{\"zarr_format\": 2, \"shape\": " + json_sizes(a.shape) +
                               ", \"chunks\": " + json_sizes(a.chunks) + ", \"dtype\": " +
                               osmi_table::json_string(a.dtype) + ", \"fill_value\": " + a.fill +
                               ", \"order\": \"C\", \"compressor\": " + compressor_json +
                               ", \"filters\": null}";
    // Zarr version 2 has no place for dimension names; xarray and netCDF read them from this
    // attribute.
    const std::string zattrs = with_member(a.attributes, "_ARRAY_DIMENSIONS", json_names(a.dims));
    write_file(dir / ".zarray", name, zarray.data(), zarray.size());
    write_file(dir / ".zattrs", name, zattrs.data(), zattrs.size());
    // The same JSON text goes into the array's own files and the consolidated copy, so the two
    // cannot differ.
    metadata += ", " + osmi_table::json_string(a.name + "/.zarray") + ": " + zarray + ", " +
                osmi_table::json_string(a.name + "/.zattrs") + ": " + zattrs;
  }
  // Done once for all arrays together, so the pool shares out the chunks of the whole store and
  // not of one array at a time.
  if (level > 0) compress_chunk_files(chunks, name, level, pool);
  metadata += "}, \"zarr_consolidated_format\": 1}\n";
  write_file(root / ".zmetadata", name, metadata.data(), metadata.size());

  // Last, the mark of a store this tool wrote: the list of its files, which
  // --force checks before it replaces the store.
  std::vector<std::string> files;
  // Walked after .zmetadata is written, so that file is listed too.
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(it->path().lexically_relative(root).string());
  }
  if (ec) fail(name, ec.message());
  // Directory order is unspecified; sorting makes the list the same for the same set of files.
  std::sort(files.begin(), files.end());
  std::string listed;
  for (const std::string &f : files) listed += f + "\n";
  write_file(root / kZarrMarker, name, listed.data(), listed.size());
}

}  // namespace osmi_l1b
