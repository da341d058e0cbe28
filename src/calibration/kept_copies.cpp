// SPDX-License-Identifier: MIT
#include "calibration/kept_copies.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "calibration/read_plan.hpp"

namespace osmil1::cal {

namespace {

constexpr int kAllSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

// One kept copy: the state of the table file it was made from, its
// descriptor and the memory file that descriptor named when it was kept.
struct Slot {
  bool used = false;
  struct stat file {};
  int fd = -1;
  dev_t copy_dev = 0;
  ino_t copy_ino = 0;
  std::int32_t holds = kWholeFile;
  unsigned long long last_use = 0;
};

Slot slots[kKeptCopies];
unsigned long long uses = 0;

// True when `slot.fd` is still the sealed memory file that was kept: the
// host program may have closed it, and its number may name another file.
bool still_kept(const Slot& slot) {
  struct stat now;
  return ::fstat(slot.fd, &now) == 0 && now.st_dev == slot.copy_dev &&
         now.st_ino == slot.copy_ino && ::fcntl(slot.fd, F_GET_SEALS) == kAllSeals;
}

}  // namespace

bool same_file_state(const struct stat& a, const struct stat& b) noexcept {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

int KeptCopies::find(const struct stat& state, bool whole_only, std::int32_t& holds) noexcept {
  for (Slot& slot : slots) {
    if (!slot.used || !same_file_state(slot.file, state)) continue;
    if (whole_only && slot.holds != kWholeFile) continue;
    if (!still_kept(slot)) {
      // Not ours any more: forgotten, and left open for its owner.
      slot.used = false;
      return -1;
    }
    const int fd = ::fcntl(slot.fd, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) slot.last_use = ++uses;
    holds = slot.holds;
    return fd;
  }
  return -1;
}

void KeptCopies::keep(const struct stat& state, int copy, std::int32_t holds) noexcept {
  if (state.st_size > kLargestKeptCopy) return;
  // The slot to fill: the same file's copy of another entry or of an
  // earlier state (which no load finds again, as a file's status-change
  // time only grows), else a free slot, else the least recently used one.
  Slot* into = nullptr;
  for (Slot& slot : slots) {
    if (slot.used && same_file_state(slot.file, state) && slot.holds == kWholeFile) return;
    if (slot.used && slot.file.st_dev == state.st_dev && slot.file.st_ino == state.st_ino) {
      into = &slot;
      break;
    }
  }
  for (Slot& slot : slots) {
    if (into != nullptr) break;
    if (!slot.used) into = &slot;
  }
  if (into == nullptr) {
    into = &slots[0];
    for (Slot& slot : slots) {
      if (slot.last_use < into->last_use) into = &slot;
    }
  }
  struct stat copy_state;
  if (::fstat(copy, &copy_state) != 0) return;
  const int fd = ::fcntl(copy, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return;
  if (into->used && still_kept(*into)) ::close(into->fd);
  into->used = true;
  into->file = state;
  into->fd = fd;
  into->copy_dev = copy_state.st_dev;
  into->copy_ino = copy_state.st_ino;
  into->holds = holds;
  into->last_use = ++uses;
}

}  // namespace osmil1::cal
