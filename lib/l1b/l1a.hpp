// SPDX-License-Identifier: MIT
// The Level-1A granule in memory, its netCDF reader and writer
// (docs/l1a-format.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace osmi_l1b {

enum class Frame { kEarthFixed, kCelestialOfDate };

// The orbit:frame text of a frame: "earth-fixed" or "celestial-of-date".
const char *frame_name(Frame frame);

struct L1A {
  long lines = 0, pixels = 0;
  std::vector<std::int16_t> counts;     // lines x 8 x pixels
  std::vector<std::int32_t> scan_msec;  // lines
  std::vector<std::int32_t> pos_index;  // lines
  std::vector<std::int16_t> temperature;  // lines
  std::vector<double> orbit;            // lines x 6: x, y, z (m), vx, vy, vz (m/s)
  std::vector<double> attitude;         // lines x 3: pitch, roll, yaw (rad)
  std::vector<double> view_angles;      // pixels x 2 (rad)
  Frame frame = Frame::kEarthFixed;
  std::int16_t start_year = 0, start_day = 0, end_day = 0;
  std::int32_t start_msec = 0;
  std::string instrument = "OSMI";
  std::string calibration_table;  // a bare file name
};

// Reads a granule; throws Error naming the file and the first variable or
// attribute that is missing, of another type or of another shape.
L1A read_l1a(const std::string &path);
// The same for a granule read through `file` (a staged file's name under
// /proc/self/fd) and named `path` in messages.
L1A read_l1a(const std::string &file, const std::string &path);

// Writes a granule to `path`, which must not exist: it is staged and renamed
// into place without replacing anything, and a failure leaves no file.
// Throws Error on failure.
void write_l1a(const std::string &path, const L1A &granule);
// Writes a granule through the descriptor `fd` of a staged file (not
// closed); `path` names it in messages. Throws Error on failure.
void write_l1a(int fd, const std::string &path, const L1A &granule);

}  // namespace osmi_l1b
