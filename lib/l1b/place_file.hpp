// SPDX-License-Identifier: MIT
// Renaming a finished file into place, for every writer that stages its
// outputs beside their final names.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace osmi_l1b {

// Renames `from` to `to`. Without `overwrite` an existing `to` is never
// replaced: the rename fails with EEXIST (on a file system without
// no-replace renames, a hard link takes its place, since a link never
// replaces). Returns 0, or -1 with errno set.
inline int place_file(const char *from, const char *to, bool overwrite) {
  if (overwrite) return ::rename(from, to);
  int rc = ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
    rc = ::link(from, to);
    if (rc == 0) ::unlink(from);
  }
  return rc;
}

}  // namespace osmi_l1b
