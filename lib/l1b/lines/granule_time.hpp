// SPDX-License-Identifier: MIT
// Times of a granule as text: a line's time from the start day's year, day
// and millisecond, and the time of writing.
#pragma once

#include <string>

namespace osmi_l1b {

// A time given as year, day of the year and millisecond of that day (carried
// past midnight), as "YYYY-MM-DDTHH:MM:SS.sssZ" or, with `yday`, as
// "YYYY-DDDTHH:MM:SS.sssZ".
std::string time_text(int year, int day, long msec, bool yday);

// The UTC time now, "YYYY-MM-DDTHH:MM:SSZ".
std::string now_text();

// The calendar date of day `day` of `year`, "YYYY-MM-DD".
std::string date_text(int year, int day);

}  // namespace osmi_l1b
