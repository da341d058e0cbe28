// SPDX-License-Identifier: MIT
// The one table of what each kind of Error means to its callers: the exit
// status the command ends with and the exception class Python raises (a
// class of osmil1.errors, looked up by this name from the table the
// extension exports as osmil1._l1b.ERROR_KINDS). Nothing else decides
// either: a caller looks its Error's kind up here.
#pragma once

#include <cstddef>
#include <exception>
#include <iterator>

#include "error/error.hpp"

namespace osmi_l1 {

// The command's exit statuses a kind ends with (those of its --help).
inline constexpr int kStatusFailure = 1;  // a file cannot be read or written, or is refused
inline constexpr int kStatusUsage = 2;    // a bad argument

struct ErrorKindRow {
  ErrorKind kind;
  const char *name;          // the kind's name: Python's .kind of osmil1._l1b.Error
  int exit_status;           // the command's exit status
  const char *python_class;  // the class of osmil1.errors Python raises
};

// In the order of ErrorKind.
inline constexpr ErrorKindRow kErrorKinds[] = {
    {ErrorKind::kRefused, "refused", kStatusFailure, "L1BError"},
    {ErrorKind::kBadArgument, "bad_argument", kStatusUsage, "L1BError"},
    {ErrorKind::kNotFound, "not_found", kStatusFailure, "L1BFileNotFoundError"},
    {ErrorKind::kExists, "exists", kStatusFailure, "L1BFileExistsError"},
    {ErrorKind::kIsDirectory, "is_directory", kStatusFailure, "L1BIsADirectoryError"},
    {ErrorKind::kNotDirectory, "not_directory", kStatusFailure, "L1BNotADirectoryError"},
    {ErrorKind::kPermission, "permission", kStatusFailure, "L1BPermissionError"},
    {ErrorKind::kSystem, "system", kStatusFailure, "_L1BOSError"},
    {ErrorKind::kTimeLimit, "time_limit", kStatusFailure, "L1BError"},
    {ErrorKind::kReaderFailed, "reader_failed", kStatusFailure, "L1BError"},
};

constexpr const ErrorKindRow &error_kind_row(ErrorKind kind) {
  return kErrorKinds[static_cast<std::size_t>(kind)];
}

// Each row stands at its kind's place.
constexpr bool rows_in_order() {
  for (std::size_t k = 0; k < std::size(kErrorKinds); ++k)
    if (static_cast<std::size_t>(kErrorKinds[k].kind) != k) return false;
  return true;
}
static_assert(rows_in_order() &&
              std::size(kErrorKinds) == 1 + static_cast<std::size_t>(ErrorKind::kReaderFailed));

// The exit status a failure `e` ends the command with: its kind's for an
// Error, kStatusFailure for anything else (out of memory, an output refused
// by the staging before any step).
inline int exit_status(const std::exception &e) {
  if (const auto *error = dynamic_cast<const Error *>(&e))
    return error_kind_row(error->kind()).exit_status;
  return kStatusFailure;
}

}  // namespace osmi_l1
