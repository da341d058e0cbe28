// SPDX-License-Identifier: MIT
// The time scales a granule's lines are computed in: TDT - UTC for the
// Sun's position and UT1 - UTC for the Earth's rotation, set in the library
// for the granule and recorded in its file.
#pragma once

#include <string>

#include "l1b.hpp"

namespace osmi_l1b {

// What a granule was computed with, seconds, and where each came from.
struct OffsetsUsed {
  double tdt_utc = 0.0, ut1_utc = 0.0;
  std::string tdt_source, ut1_source;
};

// Sets the library's offsets (tcset) for a granule whose first line is at
// `rjd_first` (UTC, reduced Julian date) as `o` asks, and returns them; for
// the default model, its value at the first line to the microsecond. Throws
// Error naming `l1a_path` for an offset that is not finite or not within a
// day either way.
OffsetsUsed set_time_offsets(const TimeOffsets &o, double rjd_first, const std::string &l1a_path);

}  // namespace osmi_l1b
