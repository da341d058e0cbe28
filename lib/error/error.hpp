// SPDX-License-Identifier: MIT
// The error of the product path's rooms: a refused granule, table or output,
// thrown by the Level-1A reader and writer (l1a/), the netCDF helpers
// (netcdf/) and the Level-1B step (l1b/) alike, and caught by the command
// and the Python package. Uses nothing but the standard library.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace osmi_l1 {

// A refused granule, table or output. The message names the file and, where
// one is at fault, the variable or attribute: "<file>: variable \"counts\"
// ...". Where a path fails (a granule or table that cannot be opened, an
// output that exists or cannot be written), the error carries that path
// and the system's error number of the failure (ENOENT, EISDIR, EACCES,
// EEXIST for an output that exists without force...), for callers that
// report a path's failure by its kind (the Python package's OSErrors).
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string &message) : std::runtime_error(message) {}
  Error(const std::string &message, std::string path, int err)
      : std::runtime_error(message), path_(std::move(path)), err_(err) {}
  // The path at fault; empty when the failure is no path's.
  const std::string &path() const { return path_; }
  // Its error number; 0 when the failure is no path's or no system error.
  int err() const { return err_; }

 private:
  std::string path_;
  int err_ = 0;
};

}  // namespace osmi_l1

// The name each room throws it by.
namespace osmi_nc {
using osmi_l1::Error;
}
namespace osmi_l1a {
using osmi_l1::Error;
}
namespace osmi_l1b {
using osmi_l1::Error;
}
