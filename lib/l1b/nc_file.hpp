// SPDX-License-Identifier: MIT
// Small helpers over the netCDF C API: an owned file identifier, status
// checks that name the file and what failed, variables defined with their
// attributes, and the exclusive temporary file an output is written to.
// Outputs are built in memory and written out by the step itself: netCDF's
// own handling of a failed write to disk crashes, whereas a failed write of
// ours is reported and cleaned up like any other error.
#pragma once

#include <netcdf.h>

#include <cstddef>
#include <string>
#include <vector>

namespace osmi_l1b::nc {

// Throws Error "<file>: <what>: <netCDF's text>" unless status is NC_NOERR.
void check(int status, const std::string &file, const std::string &what);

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
  // Creates a netCDF-4 file in memory, written to `path` by close(); `name`
  // names it in messages.
  static File create(const std::string &path, const std::string &name);

  int id() const { return id_; }
  // The file's name in messages.
  const std::string &path() const { return name_; }
  // Closes the file. One made by create() is then written to its path,
  // which must not exist (it is created exclusively); a full disk or any
  // other failed write is reported here, and the partial file removed.
  void close();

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
  File(int id, std::string path, std::string name, bool in_memory)
      : id_(id), path_(std::move(path)), name_(std::move(name)), in_memory_(in_memory) {}
  int id_ = -1;
  std::string path_, name_;
  bool in_memory_ = false;
};

// A temporary file name in `final_path`'s folder that no file holds, reserved
// by creating it exclusively and removing it again, so that File::close
// (exclusive too) makes it. Removed on destruction unless released by
// commit(), which renames it to the final path: over an existing file only
// when `overwrite`.
class Temporary {
 public:
  explicit Temporary(const std::string &final_path);
  Temporary(const Temporary &) = delete;
  Temporary &operator=(const Temporary &) = delete;
  ~Temporary();
  const std::string &path() const { return temp_; }
  void commit(bool overwrite);

 private:
  std::string final_, temp_;
  bool done_ = false;
};

}  // namespace osmi_l1b::nc
