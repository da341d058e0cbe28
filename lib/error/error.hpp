// SPDX-License-Identifier: MIT
// The error of the product path's rooms: a refused granule, table or output,
// thrown by the Level-1A reader and writer (l1a/), the netCDF helpers
// (netcdf/) and the Level-1B step (l1b/) alike, and caught by the command
// and the Python package. Each carries its kind, the path at fault and the
// system's error number, set where it is thrown; what a caller makes of a
// kind (the command's exit status, Python's exception class) is the table
// of error_kinds.hpp. Uses nothing but the standard library.
#pragma once

#include <cerrno>
#include <stdexcept>
#include <string>
#include <utility>

namespace osmi_l1 {

// What failed, as far as any caller tells failures apart. The kinds of a
// path are those of the failing call's error number (kind_of_errno).
enum class ErrorKind {
  kRefused,       // a granule, table or output not as the step takes it
  kBadArgument,   // an option's value outside its limits
  kNotFound,      // a path that does not exist (ENOENT)
  kExists,        // an output that exists, without force (EEXIST)
  kIsDirectory,   // a path that is a directory (EISDIR)
  kNotDirectory,  // a folder of a path that is not a folder (ENOTDIR)
  kPermission,    // a path that may not be read or written (EACCES, EPERM)
  kSystem,        // a path that failed with another error number (ENOSPC, EROFS...)
  kTimeLimit,     // the Level-1A reader gave no answer within its limits
  kReaderFailed,  // the Level-1A reader crashed, failed or answered out of turn
};

// The kind of a path's failure with error number `err`; kRefused for 0.
constexpr ErrorKind kind_of_errno(int err) {
  switch (err) {
    case 0:
      return ErrorKind::kRefused;
    case ENOENT:
      return ErrorKind::kNotFound;
    case EEXIST:
      return ErrorKind::kExists;
    case EISDIR:
      return ErrorKind::kIsDirectory;
    case ENOTDIR:
      return ErrorKind::kNotDirectory;
    case EACCES:
    case EPERM:
      return ErrorKind::kPermission;
    default:
      return ErrorKind::kSystem;
  }
}

// A refused granule, table or output. The message names the file and, where
// one is at fault, the variable or attribute: "<file>: variable \"counts\"
// ...". Where a path fails (a granule or table that cannot be opened, an
// output that exists or cannot be written), the error carries that path
// and the system's error number of the failing call (ENOENT, EISDIR,
// EACCES, EEXIST for an output that exists without force...), and its kind
// is that number's.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string &message, ErrorKind kind = ErrorKind::kRefused)
      : std::runtime_error(message), kind_(kind) {}
  Error(const std::string &message, std::string path, int err)
      : std::runtime_error(message), kind_(kind_of_errno(err)), path_(std::move(path)), err_(err) {}
  ErrorKind kind() const { return kind_; }
  // The path at fault; empty when the failure is no path's.
  const std::string &path() const { return path_; }
  // Its error number; 0 when the failure is no path's or no system error.
  int err() const { return err_; }

 private:
  ErrorKind kind_;
  std::string path_;
  int err_ = 0;
};

}  // namespace osmi_l1

// The name each room throws it by.
namespace osmi_nc {
using osmi_l1::Error;
using osmi_l1::ErrorKind;
}
namespace osmi_l1a {
using osmi_l1::Error;
using osmi_l1::ErrorKind;
}
namespace osmi_l1b {
using osmi_l1::Error;
using osmi_l1::ErrorKind;
}
