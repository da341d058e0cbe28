// SPDX-License-Identifier: MIT
#include "calibration/table_image.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "calibration/kept_copies.hpp"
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

// Copies the file `from` (`size` bytes) to the new, empty file `to` but for
// the plan's holes, which stay holes of `to`. False when a part cannot be
// copied whole.
bool copy_planned(int from, int to, std::uint64_t size, const ReadPlan& plan) {
  // The holes in order, overlaps merged.
  ReadPlan::Range holes[ReadPlan::kMaxHoles];
  int n = 0;
  for (int i = 0; i < plan.holes; ++i) {
    int at = n++;
    for (; at > 0 && holes[at - 1].begin > plan.hole[i].begin; --at) holes[at] = holes[at - 1];
    holes[at] = plan.hole[i];
  }
  if (::ftruncate(to, static_cast<off_t>(size)) != 0) return false;
  std::uint64_t pos = 0;
  for (int i = 0; i <= n; ++i) {
    const std::uint64_t end = i < n ? holes[i].begin : size;
    for (std::uint64_t at = pos; at < end;) {
      if (::lseek(to, static_cast<off_t>(at), SEEK_SET) < 0) return false;
      off_t from_at = static_cast<off_t>(at);
      const ssize_t sent = ::sendfile(to, from, &from_at, static_cast<std::size_t>(end - at));
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      at += static_cast<std::uint64_t>(sent);
    }
    if (i < n && holes[i].end > pos) pos = holes[i].end;
  }
  return true;
}

// The state of the open file, and whether it is settled: its status-change
// time lies before now by more than the granularity of the file's times,
// so that any change from now on gives it another status-change time. The
// clock is the coarse real-time clock the kernel stamps files from, read
// before the state. Times with no part of a second come from a file system
// that keeps whole seconds (or two, as FAT does): two seconds then.
bool observe(int fd, struct stat& state, bool& settled) {
  struct timespec now {}, tick {};
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0 ||
      ::clock_getres(CLOCK_REALTIME_COARSE, &tick) != 0) {
    now = {};
  }
  if (::fstat(fd, &state) != 0) return false;
  const bool whole_seconds = state.st_ctim.tv_nsec == 0 && state.st_mtim.tv_nsec == 0;
  constexpr std::int64_t kNano = 1000000000;
  const std::int64_t granularity =
      whole_seconds ? 2 * kNano : std::int64_t{tick.tv_sec} * kNano + tick.tv_nsec;
  const std::int64_t changed = std::int64_t{state.st_ctim.tv_sec} * kNano + state.st_ctim.tv_nsec;
  const std::int64_t began = std::int64_t{now.tv_sec} * kNano + now.tv_nsec;
  settled = now.tv_sec > 0 && changed + granularity < began;
  return true;
}

}  // namespace

TableImage::TableImage(const char* path, const Instant* searched, bool use_kept) noexcept {
  constexpr int kTries = 3;
  if (path == nullptr) return;
  const int in = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (in < 0) {
    status_ = errno == ENOMEM ? OSMI_CAL_ERR_NO_MEMORY : OSMI_CAL_ERR_FILE;
    return;
  }
  struct stat before;
  bool settled = false;
  if (!observe(in, before, settled) || !S_ISREG(before.st_mode)) {
    ::close(in);
    return;
  }
  // A copy of the file in this very state, checked by an earlier load.
  const int kept = use_kept ? KeptCopies::find(before, searched == nullptr, holds_) : -1;
  if (kept >= 0) {
    ::close(in);
    take(kept);
    checked_ = true;
    status_ = OSMI_CAL_OK;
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
    // What a load for `searched` reads, from the file as it is now; the
    // state compared after the copy covers the plan too.
    const auto size = static_cast<std::uint64_t>(before.st_size);
    const ReadPlan plan = searched != nullptr ? plan_reads(in, size, *searched) : ReadPlan{};
    off_t copied = 0;
    struct stat after;
    errno = 0;
    const bool copied_all =
        plan.holes > 0 ? copy_planned(in, copy, size, plan)
                       : copy_all(in, copy, copied) && copied == before.st_size;
    const bool whole = copied_all && ::fstat(in, &after) == 0 && same_file_state(before, after);
    if (whole && ::fcntl(copy, F_ADD_SEALS,
                         F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0) {
      take(copy);
      file_ = before;
      holds_ = plan.holds;
      keepable_ = settled;
      status = OSMI_CAL_OK;
      break;
    }
    const bool out_of_memory = errno == ENOMEM || errno == ENOSPC;
    ::close(copy);
    if (out_of_memory) {
      status = OSMI_CAL_ERR_NO_MEMORY;
      break;
    }
    if (!observe(in, before, settled)) break;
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

void TableImage::keep() noexcept {
  if (fd_ >= 0 && keepable_ && !checked_) KeptCopies::keep(file_, fd_, holds_);
  keepable_ = false;
}

TableImage::~TableImage() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace osmil1::cal
