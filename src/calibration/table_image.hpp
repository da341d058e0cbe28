// SPDX-License-Identifier: MIT
// The table as HDF4 is given it: one open of the caller's path, and a sealed
// copy in memory that every check reads and HDF4 opens by a name of its own.
#pragma once

namespace osmil1::cal {

// Opens `path` once, read-only, non-blocking and close-on-exec, and requires
// a regular file (a FIFO, a device or a directory is refused at once, before
// any read that could block). Its bytes are copied through that descriptor
// into an anonymous memory file, which is then sealed against every write,
// growth and shrinking, and the path is closed again. A file that changes
// while it is copied (its size, inode or modification time differ before and
// after) is copied again, and refused after a few tries. In a process whose
// files may not grow to the table's size (RLIMIT_FSIZE), the copy cannot be
// made: HDF4 is then given the descriptor of the open itself, which a rename
// of the path does not reach, though a rewrite of the file in place would.
//
// Every check of the table and every HDF4 call of the load see this copy,
// by name(): "/proc/self/fd/N" for the copy's descriptor N. Nothing that
// happens to the path afterwards (a rename, a rewrite, a truncation) reaches
// them. HDF4 keeps a record per file name and hands a record still open to
// the next Hopen of the same name; a load that fails inside HDF4 may leave
// such a record of its copy's name behind after the copy is closed (when it
// cannot be released). Before HDF4 is given the name, the table reader asks
// HDF4 whether it holds a record of it, and renumber() moves the copy to
// another descriptor until it does not (see TableFile). The copy is closed
// when the image goes, on every path.
class TableImage {
 public:
  explicit TableImage(const char* path) noexcept;
  ~TableImage();
  TableImage(const TableImage&) = delete;
  TableImage& operator=(const TableImage&) = delete;

  // 0 when the copy is made; -1 (OSMI_CAL_ERR_FILE) for a path that cannot
  // be opened, is not a regular file, cannot be read or keeps changing; -4
  // (OSMI_CAL_ERR_NO_MEMORY) when the memory file cannot be had.
  int status() const { return status_; }
  // The name under which HDF4 opens the copy.
  const char* name() const { return name_; }
  // Moves the copy to the lowest free descriptor above its own and closes
  // the old one; name() follows. 0, or -1 (OSMI_CAL_ERR_FILE) when the
  // process has no descriptor to spare (the copy then stays where it was).
  int renumber() noexcept;

 private:
  // Makes `fd` the copy's descriptor, and name() its name.
  void take(int fd) noexcept;

  int fd_ = -1;
  int status_ = -1;
  char name_[32] = {};
};

}  // namespace osmil1::cal
