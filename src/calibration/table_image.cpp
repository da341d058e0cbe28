// SPDX-License-Identifier: MIT
#include "calibration/table_image.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "osmil1.h"

namespace osmil1::cal {

namespace {

// True when both views of the file are the same file at the same state.
bool same_state(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Copies the whole of `from` to the start of `to`; false on a read or
// write error. The count of bytes copied goes to `copied`.
bool copy_all(int from, int to, off_t& copied) {
  char buf[1 << 14];
  copied = 0;
  for (;;) {
    const ssize_t got = ::pread(from, buf, sizeof buf, copied);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::pwrite(to, buf + done, static_cast<std::size_t>(got - done),
                                   copied + done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += put;
    }
    copied += got;
  }
}

}  // namespace

TableImage::TableImage(const char* path) noexcept {
  constexpr int kTries = 3;
  if (path == nullptr) return;
  const int in = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (in < 0) {
    status_ = errno == ENOMEM ? OSMI_CAL_ERR_NO_MEMORY : OSMI_CAL_ERR_FILE;
    return;
  }
  struct stat before;
  if (::fstat(in, &before) != 0 || !S_ISREG(before.st_mode)) {
    ::close(in);
    return;
  }
  // A process whose files may not grow to the table's size (RLIMIT_FSIZE)
  // cannot copy it, and a write past that limit would raise SIGXFSZ: HDF4
  // is then given the descriptor opened here instead, which a rename of the
  // path does not reach either.
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<std::uint64_t>(before.st_size) > limit.rlim_cur) {
    take(in);
    status_ = OSMI_CAL_OK;
    return;
  }
  int status = OSMI_CAL_ERR_FILE;
  for (int attempt = 0; attempt < kTries && status == OSMI_CAL_ERR_FILE; ++attempt) {
    const int copy = ::memfd_create("osmil1-table", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (copy < 0) {
      status = OSMI_CAL_ERR_NO_MEMORY;
      break;
    }
    off_t copied = 0;
    struct stat after;
    errno = 0;
    const bool whole = copy_all(in, copy, copied) && ::fstat(in, &after) == 0 &&
                       same_state(before, after) && copied == before.st_size;
    if (whole && ::fcntl(copy, F_ADD_SEALS,
                         F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0) {
      take(copy);
      status = OSMI_CAL_OK;
      break;
    }
    const bool out_of_memory = errno == ENOMEM || errno == ENOSPC;
    ::close(copy);
    if (out_of_memory) {
      status = OSMI_CAL_ERR_NO_MEMORY;
      break;
    }
    if (::fstat(in, &before) != 0) break;
  }
  ::close(in);
  status_ = status;
}

void TableImage::take(int fd) noexcept {
  fd_ = fd;
  std::snprintf(name_, sizeof name_, "/proc/self/fd/%d", fd_);
}

int TableImage::renumber() noexcept {
  if (fd_ < 0) return OSMI_CAL_ERR_FILE;
  const int moved = ::fcntl(fd_, F_DUPFD_CLOEXEC, fd_ + 1);
  if (moved < 0) return OSMI_CAL_ERR_FILE;
  ::close(fd_);
  take(moved);
  return OSMI_CAL_OK;
}

TableImage::~TableImage() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace osmil1::cal
