// SPDX-License-Identifier: MIT
// The table as HDF4 is given it: one open of the caller's path, and a sealed
// copy in memory that every check reads and HDF4 opens by a name of its own.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "calibration/read_plan.hpp"
#include "calibration/selection.hpp"

namespace osmil1::cal {

// Opens `path` once, read-only, non-blocking and close-on-exec, and requires
// a regular file (a FIFO, a device or a directory is refused at once, before
// any read that could block). When the process keeps a checked copy of the
// file in its present state (KeptCopies), the image is a new descriptor of
// that copy and checked() is true. Otherwise the file's bytes are copied
// through that descriptor into an anonymous memory file, which is then
// sealed against every write, growth and shrinking. For a load that
// searches for an instant, the copy may leave out (as holes that read as
// zeros) the parameter records of every entry but the one the load will
// select (ReadPlan); holds() says which entries a load can read from it. A file that changes
// while it is copied (its size, inode, modification or status-change time
// differ before and after) is copied again, and refused after a few tries.
// The path is closed again either way. In a process whose files may not
// grow to the table's size (RLIMIT_FSIZE), no copy can be made: HDF4 is
// then given the descriptor of the open itself, which a rename of the path
// does not reach, though a rewrite of the file in place would.
//
// Every check of the table and every HDF4 call of the load see this image,
// by name(): "/proc/self/fd/N" for its descriptor N. Nothing that happens
// to the path afterwards (a rename, a rewrite, a truncation) reaches them.
// HDF4 keeps a record per file name and hands a record still open to the
// next Hopen of the same name; a load that fails inside HDF4 may leave such
// a record of its image's name behind after the image is closed (when it
// cannot be released). Before HDF4 is given the name, the table reader asks
// HDF4 whether it holds a record of it, and renumber() moves the image to
// another descriptor until it does not (see TableFile). The image's
// descriptor is closed when the image goes, on every path; keep() hands the
// process a descriptor of its own of a copy whose checks passed.
class TableImage {
 public:
  // `searched`: the instant a load searches for, or null for a copy of the
  // whole file. `use_kept`: a kept copy may serve.
  TableImage(const char* path, const Instant* searched, bool use_kept) noexcept;
  ~TableImage();
  TableImage(const TableImage&) = delete;
  TableImage& operator=(const TableImage&) = delete;

  // 0 when the image is had; -1 (OSMI_CAL_ERR_FILE) for a path that cannot
  // be opened, is not a regular file, cannot be read or keeps changing; -4
  // (OSMI_CAL_ERR_NO_MEMORY) when the memory file cannot be had.
  int status() const { return status_; }
  // The name under which HDF4 opens the image.
  const char* name() const { return name_; }
  // True when the image is a kept copy whose checks all passed when it was
  // made: it need not be checked again.
  bool checked() const { return checked_; }
  // True when a load can read entry `entry`'s parameter records from the
  // image: it holds the whole file, or that entry's records.
  bool holds(std::int32_t entry) const { return holds_ == kWholeFile || holds_ == entry; }
  // Moves the image to the lowest free descriptor above its own and closes
  // the old one; name() follows. 0, or -1 (OSMI_CAL_ERR_FILE) when the
  // process has no descriptor to spare (the image then stays where it was).
  int renumber() noexcept;
  // Called once every check of a new copy has passed and HDF4 has read it
  // and closed it again: the process keeps the copy for later loads of the
  // same file in the same state (KeptCopies), unless the file may still
  // change within the granularity of its times. A kept copy, or the
  // descriptor of the open itself, is not kept again.
  void keep() noexcept;

 private:
  // Makes `fd` the image's descriptor, and name() its name.
  void take(int fd) noexcept;

  int fd_ = -1;
  int status_ = -1;
  bool checked_ = false;
  std::int32_t holds_ = kWholeFile;
  // True for a sealed copy of a file whose last change lies before the
  // copy was begun by more than the granularity of the file's times: any
  // later change gives the file another state.
  bool keepable_ = false;
  struct stat file_ {};
  char name_[32] = {};
};

}  // namespace osmil1::cal
