// SPDX-License-Identifier: MIT
// Small helpers over the netCDF C API: an owned file identifier, status
// checks that name the file and what failed, variables defined with their
// attributes. Outputs are written by netCDF into the staged file
// (staging/staged_files.hpp) through its name under /proc/self/fd. HDF5
// cannot be closed safely after a write of its failed (netCDF's handling
// leaves it with a file it can neither close nor forget, a crash when the
// process exits), so the writers make room for each write first
// (make_room): a full disk or the file-size limit is reported before
// anything is handed to HDF5.
#pragma once

#include <netcdf.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "staging/staged_files.hpp"

namespace osmi_nc {

// Throws Error "<file>: <what>: <netCDF's text>" unless status is NC_NOERR.
void check(int status, const std::string &file, const std::string &what);

// The step's Error for a file that cannot be staged or put in place, in the
// step's own words: "<file>: cannot write: <reason>", or the staging's
// message ("<file> exists; use --force to replace it").
Error staging_error(const osmi_staging::Error &e);

// Makes sure the file open as `fd` (named `name` in messages) can grow by
// `bytes`: within the process's file-size limit, and with that much disk
// space reserved beyond its end where the file system reserves space. Throws
// Error "<name>: cannot write: file too large (...)" or "...: No space left
// on device" otherwise, before anything fails inside HDF5.
void make_room(int fd, const std::string &name, std::size_t bytes);
// Gives back the space make_room reserved past the end of the file.
void release_room(int fd);

// netCDF's and HDF5's one-time setup in this process, done now (ahead of
// the first file, while another process works for the caller) rather than
// within the first create or open. A setup that fails is left for that
// create or open to report.
void start_libraries();

// The name of a netCDF type: "int16", "double", ...
std::string type_name(nc_type type);

// An open netCDF file, closed (or aborted) on destruction.
class File {
 public:
  File() = default;
  File(const File &) = delete;
  File &operator=(const File &) = delete;
  ~File();

  // Opens an existing file read-only.
  static File open(const std::string &path);
  // The same, named `name` in messages (for a path under /proc/self/fd).
  static File open(const std::string &path, const std::string &name);
  // Creates a netCDF-4 file at `path`, written as it is filled, so that
  // memory does not grow with the file; `name` names it in messages. HDF5
  // cannot be closed safely after a write of its failed: the caller makes
  // room ahead of each write (see make_room).
  static File create_streamed(const std::string &path, const std::string &name);

  // Creates a netCDF-4 file held in memory and never written out
  // (NC_DISKLESS): a definition another format is described from; `name`
  // names it in messages.
  static File create_in_memory(const std::string &name);

  int id() const { return id_; }
  // The HDF5 file under this netCDF file, an identifier borrowed from
  // netCDF while the file is open; -1 if HDF5 does not know it.
  std::int64_t hdf5_file() const;
  // The file's name in messages.
  const std::string &path() const { return name_; }
  // Closes the file; a failed write is reported here.
  void close();

  // The fill value of a variable, as nc_def_var_fill.
  template <class T>
  void def_fill(int var, const T &fill);

  // Global text and numeric attributes.
  void put_text(int var, const char *name, const std::string &text);
  template <class T>
  void put_att(int var, const char *name, nc_type type, const std::vector<T> &values);

  // A variable of `type` over the named dimensions, with "long_name" and
  // "units"; chunked by `chunk` (empty: contiguous) and, with deflate > 0,
  // compressed with shuffle and deflate.
  int def_var(const char *name, nc_type type, const std::vector<int> &dims,
              const std::string &long_name, const std::string &units,
              const std::vector<std::size_t> &chunk = {}, int deflate = 0);

 private:
  File(int id, std::string name, std::string created = "")
      : id_(id), name_(std::move(name)), created_(std::move(created)) {}
  int id_ = -1;
  std::string name_;
  // The path a file made was created under, as HDF5 names it.
  std::string created_;
};

// JSON text of numbers as exact as their type (of a string:
// osmi_table::json_string).
template <class T>
std::string json_values(const std::vector<T> &values);

}  // namespace osmi_nc
