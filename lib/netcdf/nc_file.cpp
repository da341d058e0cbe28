// SPDX-License-Identifier: MIT
#include "netcdf/nc_file.hpp"

#include <fcntl.h>
#include <hdf5.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <type_traits>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "error/error.hpp"
#include "staging/staged_files.hpp"

namespace osmi_nc {

void check(int status, const std::string &file, const std::string &what) {
  if (status != NC_NOERR) throw Error(file + ": " + what + ": " + nc_strerror(status));
}

Error staging_error(const osmi_staging::Error &e) {
  if (e.reason().empty() || e.path() == "-") return Error(e.what(), e.path(), e.err());
  return Error(e.path() + ": cannot write: " + e.reason(), e.path(), e.err());
}

namespace {

// The HDF5 file that netCDF made under `name` in this process, or -1. netCDF
// keeps it; the caller only borrows the identifier.
hid_t hdf5_file_named(const std::string &name) {
  const ssize_t count = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_FILE);
  if (count <= 0) return -1;
  std::vector<hid_t> ids(static_cast<std::size_t>(count));
  const ssize_t n = H5Fget_obj_ids(H5F_OBJ_ALL, H5F_OBJ_FILE, ids.size(), ids.data());
  for (ssize_t k = 0; k < n; ++k) {
    const ssize_t length = H5Fget_name(ids[k], nullptr, 0);
    if (length <= 0) continue;
    std::string found(static_cast<std::size_t>(length) + 1, '\0');
    if (H5Fget_name(ids[k], found.data(), found.size()) != length) continue;
    found.resize(static_cast<std::size_t>(length));
    if (found == name) return ids[k];
  }
  return -1;
}

}  // namespace

void make_room(int fd, const std::string &name, std::size_t bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    throw Error(name + ": cannot write: " + std::strerror(err), name, err);
  }
  const auto want = static_cast<std::uintmax_t>(st.st_size) + bytes;
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      want > static_cast<std::uintmax_t>(limit.rlim_cur))
    throw Error(name + ": cannot write: " + osmi_staging::write_error(EFBIG), name, EFBIG);
  // Space reserved past the end, the file's size unchanged; a file system
  // that reserves nothing (EOPNOTSUPP) is written as it comes.
  int rc;
  while ((rc = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, st.st_size, static_cast<off_t>(bytes))) != 0 &&
         errno == EINTR) {
  }
  if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
    const int err = errno;
    throw Error(name + ": cannot write: " + osmi_staging::write_error(err), name, err);
  }
}

void start_libraries() { nc_initialize(); }

void release_room(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  // A file system frees the blocks past the end when the file shrinks to
  // its size: from one byte more, which the first truncation adds as a hole.
  if (::ftruncate(fd, st.st_size + 1) == 0 && ::ftruncate(fd, st.st_size) != 0) {
  }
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

File::~File() {
  if (id_ >= 0) nc_abort(id_);
}

File File::open(const std::string &path) { return open(path, path); }

namespace {

// Whether the file at `path` begins as an HDF4 file does, which netCDF does
// not read.
bool hdf4_file(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char magic[4] = {};
  const bool hdf4 = ::read(fd, magic, sizeof magic) == 4 && magic[0] == 0x0e &&
                    magic[1] == 0x03 && magic[2] == 0x13 && magic[3] == 0x01;
  ::close(fd);
  return hdf4;
}

}  // namespace

File File::open(const std::string &path, const std::string &name) {
  int id = -1;
  const int status = nc_open(path.c_str(), NC_NOWRITE, &id);
  if (status != NC_NOERR && hdf4_file(path))
    throw Error(name + ": cannot open as netCDF: an HDF4 file (a calibration table?), not netCDF");
  // netCDF gives an error of the system as its positive number.
  if (status > 0) throw Error(name + ": cannot read: " + std::strerror(status), name, status);
  check(status, name, "cannot open as netCDF");
  return File(id, name);
}

namespace {

// Runs `create` (a netCDF creation, returning its status) with the process's
// chunk cache at its smallest, so that the file's own cache is: netCDF's
// default would hold tens of megabytes of chunks until the close, each
// variable's cache being as small (see def_var). The process's default is
// put back at once.
template <class Create>
int with_smallest_chunk_cache(Create create) {
  size_t cache_size = 0, cache_elems = 0;
  float cache_preemption = 0.0f;
  nc_get_chunk_cache(&cache_size, &cache_elems, &cache_preemption);
  nc_set_chunk_cache(0, 1, 1.0f);
  const int status = create();
  nc_set_chunk_cache(cache_size, cache_elems, cache_preemption);
  return status;
}

}  // namespace

File File::create_streamed(const std::string &path, const std::string &name) {
  int id = -1;
  check(with_smallest_chunk_cache([&] { return nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &id); }),
        name, "cannot create");
  return File(id, name, path);
}

File File::create_in_memory(const std::string &name) {
  int id = -1;
  check(nc_create(name.c_str(), NC_NETCDF4 | NC_DISKLESS | NC_CLOBBER, &id), name, "cannot create");
  return File(id, name);
}

std::int64_t File::hdf5_file() const {
  if (id_ < 0 || created_.empty()) return -1;
  return hdf5_file_named(created_);
}

void File::close() {
  const int id = id_;
  id_ = -1;
  check(nc_close(id), name_, "cannot close");
}

namespace {

// A number as JSON: integers as they are, floating point as the shortest
// text that reads back as the same double (a float widened exactly), with a
// fraction or an exponent always: a reader of Zarr types an attribute by its
// JSON text alone, so 865 would come back an integer (and netCDF, which
// types [0, 360] by its first value, an unsigned byte that 360 overflows).
template <class T>
std::string json_number(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    const double d = static_cast<double>(v);
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string text(buf, r.ptr);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
  } else {
    return std::to_string(static_cast<long long>(v));
  }
}

}  // namespace

template <class T>
std::string json_values(const std::vector<T> &values) {
  if (values.size() == 1) return json_number(values[0]);
  std::string out = "[";
  for (std::size_t k = 0; k < values.size(); ++k) out += (k > 0 ? ", " : "") + json_number(values[k]);
  return out + "]";
}
template std::string json_values(const std::vector<std::int8_t> &);
template std::string json_values(const std::vector<std::uint8_t> &);
template std::string json_values(const std::vector<std::int16_t> &);
template std::string json_values(const std::vector<std::int32_t> &);
template std::string json_values(const std::vector<float> &);
template std::string json_values(const std::vector<double> &);

template <class T>
void File::def_fill(int var, const T &fill) {
  char name[NC_MAX_NAME + 1] = {};
  nc_inq_varname(id_, var, name);
  check(nc_def_var_fill(id_, var, NC_FILL, &fill), name_,
        std::string("cannot define variable \"") + name + "\"");
}
template void File::def_fill(int, const float &);
template void File::def_fill(int, const std::uint8_t &);

void File::put_text(int var, const char *name, const std::string &text) {
  check(nc_put_att_text(id_, var, name, text.size(), text.c_str()), name_,
        std::string("cannot write attribute \"") + name + "\"");
}

template <class T>
void File::put_att(int var, const char *name, nc_type type, const std::vector<T> &values) {
  check(nc_put_att(id_, var, name, type, values.size(), values.data()), name_,
        std::string("cannot write attribute \"") + name + "\"");
}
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
  if (!chunk.empty()) {
    check(nc_def_var_chunking(id_, var, NC_CHUNKED, chunk.data()), name_, what);
    if (deflate > 0) check(nc_def_var_deflate(id_, var, 1, 1, deflate), name_, what);
    // The smallest chunk cache, which netCDF widens to one chunk: a chunk
    // written through netCDF is whole, and HDF5 writes each when the next
    // write displaces it rather than holding them all until the close.
    check(nc_set_var_chunk_cache(id_, var, 0, 1, 1.0f), name_, what);
  }
  put_text(var, "long_name", long_name);
  put_text(var, "units", units);
  return var;
}

}  // namespace osmi_nc
