// SPDX-License-Identifier: MIT
#include "nc_file.hpp"

#include <netcdf_mem.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "deflate_filter.hpp"
#include "l1b.hpp"
#include "staging/staged_files.hpp"

namespace osmi_l1b::nc {

void check(int status, const std::string &file, const std::string &what) {
  if (status != NC_NOERR) throw Error(file + ": " + what + ": " + nc_strerror(status));
}

// An empty reason marks an error whose what() is already the full message, so it is passed on
// unchanged.
Error staging_error(const osmi_staging::Error &e) {
  if (e.reason().empty()) return Error(e.what());
  return Error(e.path() + ": cannot write: " + e.reason());
}

std::string type_name(nc_type type) {
  switch (type) {
    case NC_BYTE: return "int8";
    case NC_UBYTE: return "uint8";
    case NC_CHAR: return "char";
    case NC_SHORT: return "int16";
    case NC_USHORT: return "uint16";
    case NC_INT: return "int32";
    case NC_UINT: return "uint32";
    case NC_INT64: return "int64";
    case NC_UINT64: return "uint64";
    case NC_FLOAT: return "float";
    case NC_DOUBLE: return "double";
    case NC_STRING: return "string";
    default: return "type " + std::to_string(type);
  }
}

// An id of -1 means nothing is open, as after close(). Otherwise the file is dropped: one made by
// create() is discarded from memory and nothing reaches its descriptor.
File::~File() {
  if (id_ >= 0) nc_abort(id_);
}

File File::open(const std::string &path) { return open(path, path); }

File File::open(const std::string &path, const std::string &name) {
  int id = -1;
  check(nc_open(path.c_str(), NC_NOWRITE, &id), name, "cannot open as netCDF");
  // File can be neither copied nor moved, so it must be returned as a temporary built directly in
  // the caller; returning a named local would not compile.
  return File(id, name, -1, false);
}

File File::create(int fd, const std::string &name) {
  use_fast_deflate();
  int id = -1;
  // The name creates nothing on disk here; 1 << 20 is the initial size of the memory buffer, 1
  // MiB.
  check(nc_create_mem(name.c_str(), NC_NETCDF4, 1 << 20, &id), name, "cannot create");
  return File(id, name, fd, true);
}

void File::close() {
  const int id = id_;
  // Cleared before the close, so that when a check below throws, the destructor does not abort an
  // id already given to netCDF.
  id_ = -1;
  if (!in_memory_) {
    check(nc_close(id), name_, "cannot close");
    return;
  }
  NC_memio memio{};
  check(nc_close_memio(id, &memio), name_, "cannot write");
  // nc_close_memio hands the buffer to the caller, to be released with free(); the owner does so
  // even when the write below throws.
  const std::unique_ptr<void, void (*)(void *)> owned(memio.memory, std::free);

  // The bytes, through the descriptor of the staged file.
  if (!osmi_staging::write_all(fd_, memio.memory, memio.size))
    throw Error(name_ + ": cannot write: " + std::strerror(errno));
}

void File::put_text(int var, const char *name, const std::string &text) {
  check(nc_put_att_text(id_, var, name, text.size(), text.c_str()), name_,
        std::string("cannot write attribute \"") + name + "\"");
}

// The type must match T, because netCDF receives an untyped pointer and a count of elements.
// NC_DOUBLE with a vector of three floats would read 24 bytes from a 12-byte buffer.
template <class T>
void File::put_att(int var, const char *name, nc_type type, const std::vector<T> &values) {
  check(nc_put_att(id_, var, name, type, values.size(), values.data()), name_,
        std::string("cannot write attribute \"") + name + "\"");
}
// The template's body is visible only in this source file, so a further element type needs its own
// line here or its callers will not link.
template void File::put_att(int, const char *, nc_type, const std::vector<std::int8_t> &);
template void File::put_att(int, const char *, nc_type, const std::vector<std::uint8_t> &);
template void File::put_att(int, const char *, nc_type, const std::vector<std::int16_t> &);
template void File::put_att(int, const char *, nc_type, const std::vector<std::int32_t> &);
template void File::put_att(int, const char *, nc_type, const std::vector<float> &);
template void File::put_att(int, const char *, nc_type, const std::vector<double> &);

int File::def_var(const char *name, nc_type type, const std::vector<int> &dims,
                  const std::string &long_name, const std::string &units,
                  const std::vector<std::size_t> &chunk, int deflate) {
  int var = -1;
  const std::string what = std::string("cannot define variable \"") + name + "\"";
  check(nc_def_var(id_, name, type, static_cast<int>(dims.size()), dims.data(), &var), name_,
        what);
  // The chunk needs one length per dimension, as netCDF reads that many. Without chunks, deflate
  // is ignored, since HDF5 filters work only on chunked data.
  if (!chunk.empty()) {
    check(nc_def_var_chunking(id_, var, NC_CHUNKED, chunk.data()), name_, what);
    if (deflate > 0) check(nc_def_var_deflate(id_, var, 1, 1, deflate), name_, what);
    // The smallest chunk cache, which netCDF widens to one chunk: the writer
    // writes whole chunks, and HDF5 filters each when the next write
    // displaces it rather than holding them all until the close.
    check(nc_set_var_chunk_cache(id_, var, 0, 1, 1.0f), name_, what);
  }
  put_text(var, "long_name", long_name);
  put_text(var, "units", units);
  return var;
}

}  // namespace osmi_l1b::nc
