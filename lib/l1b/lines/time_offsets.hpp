// SPDX-License-Identifier: MIT
// The time scales a granule's lines are computed in: TDT - UTC for the
// Sun's position and UT1 - UTC for the Earth's rotation, set in the library
// for the granule and recorded in its file.
#pragma once

#include <functional>
#include <limits>
#include <string>

namespace osmi_l1b {

// TDT - UTC and UT1 - UTC of a granule's lines, seconds, with where they
// come from. The file's global attributes "tdt_minus_utc", "ut1_minus_utc"
// and their "_source"s record them.
struct TimeOffsets {
  // TDT - UTC for every line; NaN: the library's default model (tconv),
  // recorded at the first line.
  double tdt_utc = std::numeric_limits<double>::quiet_NaN();
  // When set, gives TDT - UTC (seconds) for the UTC of the granule's first
  // line (reduced Julian date), for every line: a leap-second list's value.
  // It may throw; its Error is the granule's.
  std::function<double(double rjd_utc)> tdt_utc_at;
  // UT1 - UTC for every line.
  double ut1_utc = 0.0;
  // Where each comes from, for the file ("--tdt-utc", "leap-seconds.list:
  // ..."); empty: said by the step ("the library's default model",
  // "given", "none: UT1 = UTC").
  std::string tdt_utc_source, ut1_utc_source;
};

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
