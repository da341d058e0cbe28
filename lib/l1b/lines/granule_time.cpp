// SPDX-License-Identifier: MIT
#include "l1b/lines/granule_time.hpp"

#include <osmil1.h>

#include <cstdio>
#include <ctime>

namespace osmi_l1b {

// Formats UTC times as fixed-width text. A day of the year goes through the library's getCalDay
// where month and day are wanted; now_text instead reads the system clock.
std::string time_text(int year, int day, long msec, bool yday) {
  // Each turn moves one whole day out of msec: 86400500 ms on day 365 of 2001 becomes 500 ms on
  // day 1 of 2002.
  while (msec >= 86400000) {
    msec -= 86400000;
    if (++day > daysInYear(year)) {
      day = 1;
      ++year;
    }
  }
  const int h = static_cast<int>(msec / 3600000), m = static_cast<int>(msec / 60000 % 60),
            sec = static_cast<int>(msec / 1000 % 60), ms = static_cast<int>(msec % 1000);
  char text[48];
  if (yday) {
    std::snprintf(text, sizeof text, "%04d-%03dT%02d:%02d:%02d.%03dZ", year, day, h, m, sec, ms);
  } else {
    int month = 0, mday = 0;
    getCalDay(year, day, &month, &mday);
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, mday, h,
                  m, sec, ms);
  }
  return text;
}

std::string now_text() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  // gmtime_r fills the caller's own tm, so threads share no static buffer.
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::string date_text(int year, int day) {
  int month = 0, mday = 0;
  getCalDay(year, day, &month, &mday);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, mday);
  return text;
}

}  // namespace osmi_l1b
