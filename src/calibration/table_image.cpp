// SPDX-License-Identifier: MIT
#include "calibration/table_image.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "osmil1.h"

namespace osmil1::cal {

namespace {

// Copies the whole of `from` to the start of `to` by reads and writes; false
// on a read or write error. The count of bytes copied goes to `copied`.
bool copy_by_reads(int from, int to, off_t& copied) {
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

// Copies the whole of `from` to the start of the new, empty file `to`: in
// the kernel, from the page cache into the memory file's pages with no
// pass through a buffer here, or by reads and writes where the kernel
// cannot send between the two files.
bool copy_all(int from, int to, off_t& copied) {
  copied = 0;
  for (;;) {
    off_t at = copied;
    const ssize_t sent = ::sendfile(to, from, &at, std::size_t{1} << 30);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && copied == 0 && (errno == EINVAL || errno == ENOSYS)) {
      return copy_by_reads(from, to, copied);
    }
    if (sent < 0) return false;
    if (sent == 0) return true;
    copied += sent;
  }
}

}  // namespace

bool same_file_state(const struct stat& a, const struct stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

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
    const bool whole = copy_all(in, copy, copied) && copied == before.st_size &&
                       ::fstat(in, &after) == 0 && same_file_state(before, after);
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
  // The images made so far in the process, counted from 1: the count's bits,
  // lowest first, as "/." for a 1 and "//" for a 0, up to its highest 1.
  static std::atomic<std::uint64_t> images{0};
  std::uint64_t count = ++images;
  fd_ = fd;
  char* p = name_;
  std::memcpy(p, "/proc/self/fd", 13);
  p += 13;
  for (; count != 0; count >>= 1) {
    *p++ = '/';
    *p++ = (count & 1) != 0 ? '.' : '/';
  }
  std::snprintf(p, sizeof name_ - static_cast<std::size_t>(p - name_), "/%d", fd_);
}

TableImage::~TableImage() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace osmil1::cal
