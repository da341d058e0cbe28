// SPDX-License-Identifier: MIT
// The checked copies of tables that the process keeps, so that a load of a
// table it has already checked, unchanged since, reads the copy it checked
// and neither copies nor checks the file again.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace osmil1::cal {

// How many checked copies the process keeps at most, and the largest copy
// it keeps (bytes): the least recently used copy gives way to a new one.
inline constexpr int kKeptCopies = 4;
inline constexpr long long kLargestKeptCopy = 256LL << 20;

// The kept copies. A copy is a sealed memory file (see TableImage) whose
// checks all passed, filed under the state of the table file it was made
// from: device, inode, size, modification and status-change times. Any
// change to the file (a write, a truncation, a rename of another file over
// the path, a change of its times) changes that state, so the copy is never
// found for it again. Every function expects the caller to hold the HDF4
// lock, which serialises every load.
class KeptCopies {
 public:
  // A new descriptor (close-on-exec) of the copy kept for the file in
  // `state`, or -1 when there is none. A kept descriptor that does not
  // hold its sealed copy (the host program closed the descriptor and its
  // number names another file) is forgotten and not closed.
  // `holds` receives what the copy holds (kWholeFile, or the one entry
  // whose parameter records it holds: see ReadPlan); with `whole_only`, only
  // a copy of the whole file is found.
  static int find(const struct stat& state, bool whole_only, std::int32_t& holds) noexcept;
  // Keeps a new descriptor of `copy`, the sealed copy of the file in
  // `state` whose checks all passed, holding `holds`. It takes the place of
  // a copy of the same file in another state or holding another entry; a
  // kept copy of the whole file in this state stays as it is.
  static void keep(const struct stat& state, int copy, std::int32_t holds) noexcept;
};

// True when two states of a file are the same file in the same state:
// device, inode, size, modification and status-change times.
bool same_file_state(const struct stat& a, const struct stat& b) noexcept;

}  // namespace osmil1::cal
