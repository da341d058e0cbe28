// SPDX-License-Identifier: MIT
// The table as HDF4 is given it for an inspection: one open of the caller's
// path, and a sealed copy in memory that every check reads and HDF4 opens by
// a name of its own.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace osmil1::cal {

// Opens `path` once, read-only, non-blocking and close-on-exec, and requires
// a regular file (a FIFO, a device or a directory is refused at once, before
// any read that could block). The file's bytes are copied through that
// descriptor into an anonymous memory file, which is then sealed against
// every write, growth and shrinking. A file that changes while it is copied
// (its size, inode, modification or status-change time differ before and
// after) is copied again, and refused after a few tries. The path is closed
// again either way. In a process whose files may not grow to the table's
// size (RLIMIT_FSIZE), no copy can be made: HDF4 is then given the
// descriptor of the open itself, which a rename of the path does not reach,
// though a rewrite of the file in place would.
//
// Every check of the table and every HDF4 call of the inspection see this
// image, by name(): a name of "/proc/self/fd/N" for its descriptor N that no
// image of the process had before. HDF4 keeps a record per file name and
// hands a record still open to the next Hopen of the same name; an open
// that fails inside HDF4 may leave such a record behind, which HDF4 offers
// no public call to find or end. The names differ in the empty steps ("/."
// and "//") between "/proc/self/fd" and N, which spell a count of the
// images made, so no image is ever handed such a record, nor one of a name
// the host program opened. The image's descriptor is closed when the image
// goes, on every path.
class TableImage {
 public:
  explicit TableImage(const char* path) noexcept;
  ~TableImage();
  TableImage(const TableImage&) = delete;
  TableImage& operator=(const TableImage&) = delete;

  // 0 when the image is had; -1 (OSMI_CAL_ERR_FILE) for a path that cannot
  // be opened, is not a regular file, cannot be read or keeps changing; -4
  // (OSMI_CAL_ERR_NO_MEMORY) when the memory file cannot be had.
  int status() const { return status_; }
  // The name under which HDF4 opens the image.
  const char* name() const { return name_; }

 private:
  // Makes `fd` the image's descriptor, and name() a new name of it.
  void take(int fd) noexcept;

  int fd_ = -1;
  int status_ = -1;
  // "/proc/self/fd", two characters for each bit of a 64-bit count, "/"
  // and a descriptor number.
  char name_[13 + 128 + 16] = {};
};

// True when two states of a file are the same file in the same state:
// device, inode, size, modification and status-change times.
bool same_file_state(const struct stat& a, const struct stat& b) noexcept;

}  // namespace osmil1::cal
