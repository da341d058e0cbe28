// SPDX-License-Identifier: MIT
// What of a table file one load reads, worked out before the file is copied:
// the copy can then leave out the records of the parameter vdatas that the
// load does not read. Plain POSIX reads of the caller's file; no HDF4 header.
#pragma once

#include <cstdint>

#include "calibration/selection.hpp"

namespace osmil1::cal {

// What a copy of a table holds: the whole file, or all of it but the
// records of parameter vdatas other than those of one entry.
inline constexpr std::int32_t kWholeFile = -1;  // every record
inline constexpr std::int32_t kNoRecords = -2;  // no parameter record (no entry holds the time)

// The parts of a table file a copy for one load may leave out.
struct ReadPlan {
  struct Range {
    std::uint64_t begin, end;
  };
  static constexpr int kMaxHoles = 14;  // two a parameter vdata
  // kWholeFile (the copy holds everything; no holes), kNoRecords, or the
  // entry whose records the copy holds.
  std::int32_t holds = kWholeFile;
  int holes = 0;
  Range hole[kMaxHoles] = {};
};

// Plans the copy of the table open at `fd` (`size` bytes) for a load that
// searches for `t`. From the file's descriptors and vdata headers it finds
// "CalTime" and the seven parameter vdatas, selects the entry for `t` from
// the "CalTime" records as get_index_osmi does, and leaves out the records of
// each parameter vdata but that entry's (whole 4 KiB pages only). Only a
// file of plain structure is planned: one vdata of each name, full
// interlace, records stored in one piece in the file, the "CalTime" fields
// of the format's types, no vgroup (whose members the scientific-data
// interface may read). Anything else, and every read that fails, gives the
// whole file. The file is hostile and unchecked here: every number is
// bounded before use, and a wrong plan costs a load only a second copy
// (the reader compares the entry HDF4 selects with `holds`), never a wrong
// value, as the checks and HDF4 see the copy, not the file.
ReadPlan plan_reads(int fd, std::uint64_t size, const Instant& t) noexcept;

}  // namespace osmil1::cal
