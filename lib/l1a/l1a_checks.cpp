// SPDX-License-Identifier: MIT
#include "l1a/l1a_checks.hpp"

#include <osmil1.h>

#include <cstdio>

#include "error/error.hpp"

namespace osmi_l1a {

namespace {
// Takes an unsigned char so that bytes from 0x80 up, such as those of UTF-8 text, compare as large
// values and do not count as control characters.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }
}  // namespace

std::string quoted(const std::string &name) { return "\"" + name + "\""; }

bool has_control(const std::string &text) {
  for (const char c : text)
    if (is_control(static_cast<unsigned char>(c))) return true;
  return false;
}

std::string printable(const std::string &text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (!is_control(u)) {
      out += c;
      continue;
    }
    // The high half of the byte comes first, then the low: 0x1b becomes the four characters \x1b.
    out += "\\x";
    out += kHex[u >> 4];
    out += kHex[u & 15];
  }
  return out;
}

const char *frame_name(Frame frame) {
  return frame == Frame::kEarthFixed ? "earth-fixed" : "celestial-of-date";
}

void check_dimensions(long lines, long pixels, const std::string &path, const L1ALimits &limits) {
  if (lines < 1 || pixels < 1)
    throw Error(path + ": variable \"counts\" is empty (" + std::to_string(lines) + " lines, " +
                std::to_string(pixels) + " pixels)");
  // A length equal to the limit is accepted.
  if (lines > limits.max_lines)
    throw Error(path + ": dimension \"line\" has length " + std::to_string(lines) + ", more than the " +
                std::to_string(limits.max_lines) + " lines a granule may have");
  if (pixels > limits.max_pixels)
    throw Error(path + ": dimension \"pixel\" has length " + std::to_string(pixels) + ", more than the " +
                std::to_string(limits.max_pixels) + " pixels a line may have");
}

// The order of the checks matters: the year is bounded before daysInYear is asked about it, and
// the start day and scan times are known to be in range before the end day is worked out from
// them. The first failure is thrown.
void check_header(const L1AHeader &h, const std::string &path, const L1ALimits &limits) {
  check_dimensions(h.lines, h.pixels, path, limits);
  if (h.view_angles.size() != static_cast<std::size_t>(h.pixels) * 2)
    throw Error(path + ": variable \"view_angles\" has " + std::to_string(h.view_angles.size()) +
                " values for " + std::to_string(h.pixels) + " pixels");
  // The years whose days the library's time routines count: 1859 (the first
  // whole year of their calendar) to 9999.
  if (h.start_year < 1859 || h.start_year > 9999)
    throw Error(path + ": global attribute \"start_year\" is " + std::to_string(h.start_year) +
                ", outside 1859..9999");
  const int year_days = daysInYear(h.start_year);
  if (h.start_day < 1 || h.start_day > year_days)
    throw Error(path + ": global attribute \"start_day\" is " + std::to_string(h.start_day) + ", outside 1.." +
                std::to_string(year_days) + " of " + std::to_string(h.start_year));
  if (h.start_msec < 0 || h.start_msec > 86399999)
    throw Error(path + ": global attribute \"start_msec\" is " + std::to_string(h.start_msec) +
                ", outside 0..86399999");
  // Only a coarse range, whatever the year; the exact day is compared further down.
  if (h.end_day < 1 || h.end_day > 366)
    throw Error(path + ": global attribute \"end_day\" is " + std::to_string(h.end_day) + ", outside 1..366");
  // scan_msec counts from midnight of the start day and runs on past 86399999 on later days, so it
  // compares directly with start_msec.
  if (h.first_msec < h.start_msec)
    throw Error(path + ": the first line (scan_msec " + std::to_string(h.first_msec) +
                ") is before the start (global attribute \"start_msec\" " + std::to_string(h.start_msec) + ")");
  if (h.last_msec < h.first_msec)
    throw Error(path + ": the last line (scan_msec " + std::to_string(h.last_msec) + ") is before the first (" +
                std::to_string(h.first_msec) + ")");
  // The end day is the last line's day of the year, from the start day and
  // the milliseconds carried past each midnight.
  long end_day = h.start_day + h.last_msec / 86400000L;
  // For a start on day 365 of 2001 and last_msec 90000000, end_day is first 365 + 1 = 366; the
  // year has 365 days, so the loop leaves day 1 of 2002. An int32 of milliseconds spans under 25
  // days, so at most one year end is crossed.
  int end_year = h.start_year;
  while (end_day > daysInYear(end_year)) end_day -= daysInYear(end_year++);
  if (h.end_day != end_day) {
    const std::string text = path + ": global attribute \"end_day\" is " + std::to_string(h.end_day);
    // An end day below the start day is normal when the granule crosses into a new year, so this
    // message is kept for granules that stay within one.
    if (h.end_day < h.start_day && end_year == h.start_year)
      throw Error(text + ", before \"start_day\" " + std::to_string(h.start_day) + ": the start is after the end");
    throw Error(text + ", but the last line (scan_msec " + std::to_string(h.last_msec) + ") is on day " +
                std::to_string(end_day) + (end_year != h.start_year ? " of " + std::to_string(end_year) : ""));
  }
  for (const std::string *s : {&h.instrument, &h.calibration_table})
    if (s->size() > 4096) throw Error(path + ": a global attribute is longer than 4096 characters");
  // The instrument's name goes into the product as it stands: only
  // printable ASCII is taken. HDF5 gives the text of some damaged
  // attributes as whatever its buffer held, different from one read to
  // the next.
  std::string shown;
  // The loop goes on after a bad character, so that the message shows the whole name with each
  // such byte escaped. Unlike printable, it also escapes bytes from 0x80 up.
  bool ascii = true;
  for (const char c : h.instrument) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) {
      shown += c;
      continue;
    }
    static const char kHex[] = "0123456789abcdef";
    shown += {'\\', 'x', kHex[u >> 4], kHex[u & 15]};
    ascii = false;
  }
  if (!ascii)
    throw Error(path + ": global attribute \"instrument\" is \"" + shown + "\", not printable ASCII text");
}

void check_lines(const std::int32_t *scan_msec, const std::int32_t *pos_index, long first_line, long n,
                 std::int32_t &previous, const std::string &path) {
  for (long i = 0; i < n; ++i) {
    // Called only when a check fails, so good lines build no text.
    const auto at = [&](const char *var, std::int32_t value) {
      return path + ": variable \"" + var + "\" at line " + std::to_string(first_line + i) + " is " +
             std::to_string(value);
    };
    if (pos_index[i] < 0 || pos_index[i] > 95) throw Error(at("pos_index", pos_index[i]) + ", outside 0..95");
    if (scan_msec[i] < 0) throw Error(at("scan_msec", scan_msec[i]) + ", negative");
    // Equal times on neighbouring lines are accepted; only a step back is refused.
    if (scan_msec[i] < previous)
      throw Error(at("scan_msec", scan_msec[i]) + ", earlier than " + std::to_string(previous) +
                  " before it: the lines are out of time order");
    // Carries the time order across blocks: passing the same variable for the next block compares
    // its first line with this block's last.
    previous = scan_msec[i];
  }
}

void check_time(const double *time, const std::int32_t *scan_msec, long first_line, long n,
                const std::string &path) {
  for (long i = 0; i < n; ++i) {
    // An int32 is exact in a double, so plain equality is right here and no tolerance is needed. A
    // NaN equals nothing and is refused as well.
    if (time[i] == static_cast<double>(scan_msec[i])) continue;
    char text[32];
    // 17 significant digits tell any two doubles apart, so a value off by its last bit does not
    // print as the scan_msec it failed to match.
    std::snprintf(text, sizeof text, "%.17g", time[i]);
    throw Error(path + ": variable \"time\" at line " + std::to_string(first_line + i) + " is " +
                text + ", not its \"scan_msec\" " + std::to_string(scan_msec[i]) +
                ": the two must be equal");
  }
}

void check_time_units(const std::string &units, const L1AHeader &h, const std::string &path) {
  int month = 0, mday = 0;
  // Turns the day of the year into month and day: day 60 of 2001 gives 2001-03-01. This relies on
  // check_header having accepted the year and day.
  getCalDay(h.start_year, h.start_day, &month, &mday);
  char want[64];
  std::snprintf(want, sizeof want, "milliseconds since %04d-%02d-%02d 00:00:00",
                static_cast<int>(h.start_year), month, mday);
  // The match is exact, spacing and zero padding included. The text comes from the file, hence
  // printable in the message.
  if (units != want)
    throw Error(path + ": attribute \"units\" of variable \"time\" is \"" + printable(units) +
                "\", must be \"" + want + "\" (the start day)");
}

void size_block(const L1AHeader &h, long first_line, long n, L1ABlock &b, const std::string &path) {
  if (first_line < 0 || n < 1 || first_line > h.lines - n)
    throw Error(path + ": lines " + std::to_string(first_line) + " to " + std::to_string(first_line + n - 1) +
                " are outside the granule's " + std::to_string(h.lines));
  const auto N = static_cast<std::size_t>(n), P = static_cast<std::size_t>(h.pixels);
  // decode_lines places frames by these two fields, so they must match the sizes set below.
  // Resizing does not clear elements a reused block already had; they keep old values until lines
  // are copied in.
  b.first_line = first_line;
  b.n_lines = n;
  b.counts.resize(N * 8 * P);
  b.scan_msec.resize(N);
  b.pos_index.resize(N);
  b.temperature.resize(N);
  b.orbit.resize(N * 6);
  b.attitude.resize(N * 3);
}

}  // namespace osmi_l1a
