// SPDX-License-Identifier: MIT
// The rule by which get_index_osmi selects a table entry for a scan: the
// instant it searches for, and when an entry's span holds it. The reader
// selects by it, and 'osmi-l1 table select' explains a selection by it.
// Header-only, like the table format beside it, and not installed.
#pragma once

#include <cstdint>
#include <tuple>

namespace osmil1::cal {

// A point in time (year, day of the year, millisecond of the day), compared
// year first, then day, then millisecond, as signed integers.
using Instant = std::tuple<std::int16_t, std::int16_t, std::int32_t>;

// Last millisecond of the first half of a day: a scan at or before it of a
// data set that spans two days lies on the end day.
inline constexpr std::int32_t kLastMsecBeforeNoon = 43199999;

// Roll-over: a scan before 12:00 of a data set that spans two days lies on
// end_day, and in the next year when the days crossed a year's end.
constexpr Instant search_instant(std::int16_t start_year, std::int16_t start_day,
                                 std::int16_t end_day, std::int32_t scan_msec) {
  std::int16_t year = start_year;
  std::int16_t day = start_day;
  if (end_day != start_day && scan_msec <= kLastMsecBeforeNoon) {
    day = end_day;
    if (start_day > end_day) year = static_cast<std::int16_t>(start_year + 1);
  }
  return Instant{year, day, scan_msec};
}

// True when an entry from `start` to `end` holds t: both bounds inclusive;
// an open entry (end year 0) has no end.
constexpr bool entry_holds(const Instant& start, const Instant& end, const Instant& t) {
  if (!(start <= t)) return false;
  return std::get<0>(end) == 0 || t <= end;
}

}  // namespace osmil1::cal
