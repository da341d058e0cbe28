// SPDX-License-Identifier: MIT
// The line computation of the Level-1B step: calibration, ground points,
// solar and sensor angles and quality flags of a block of lines. The result
// of a block depends only on the granule's context and the block's lines, so
// blocks can be computed in any order, each with a workspace of its own.
#pragma once

#include <osmil1.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "l1a/l1a.hpp"
#include "l1b/lines/calibration_entry.hpp"
#include "l1b/lines/l1b_variables.hpp"
#include "l1b/lines/uninitialized.hpp"

namespace osmi_l1b {

// What every line of a granule shares.
struct LineContext {
  std::string l1a_path;    // the granule, in messages
  std::string table;       // the table, in messages
  std::string table_file;  // the table, as the library opens it
  std::int16_t start_year = 0, start_day = 0, end_day = 0;
  std::int32_t start_msec = 0;
  osmi_l1a::Frame frame = osmi_l1a::Frame::kEarthFixed;
  std::size_t pixels = 0;
  std::vector<double> view_angles;  // pixels x 2 (rad)
  double rjd0 = 0.0;                // UTC of the start day's midnight, reduced Julian date
  // The valid range of each geolocated variable; lo > hi: none.
  float geo_lo[kGeoVars], geo_hi[kGeoVars];
};

// The context of granule `g`, whose table is read through `table_file`.
LineContext line_context(const std::string &l1a_path, const std::string &table,
                         const std::string &table_file, const osmi_l1a::L1AHeader &g);

// A block of Level-1A lines, as the reader gives it.
using LinesIn = osmi_l1a::L1ABlock;

// The same lines of the product, each variable lines x pixels, every value
// written by the computation of its line.
struct LinesOut {
  std::size_t first = 0, lines = 0;
  UninitializedVector<float> geo[kGeoVars];
  UninitializedVector<std::uint8_t> flags;
  UninitializedVector<float> bands[8];
  long no_ground = 0, clipped = 0;  // pixels so flagged
  long invalid_navigation = 0;
  double seconds_library = 0.0;     // in the library's routines
};

// What the lines of a part of a block flagged (compute_part).
struct LineCounts {
  long no_ground = 0, clipped = 0, invalid_navigation = 0;
  double seconds_library = 0.0;
};

// Scratch space of one computing thread: its calibration context and the
// per-line buffers. The context keeps the entry it loaded and gives the DC
// values the quality flags compare with, at each line's position.
class Workspace {
 public:
  Workspace();
  // A workspace whose context is a copy of `loaded` (osmi_cal_context_copy):
  // the entry another workspace loaded, without a load of its own.
  explicit Workspace(const osmi_cal_context *loaded);
  Workspace(const Workspace &) = delete;
  Workspace &operator=(const Workspace &) = delete;
  ~Workspace();
  // Its calibration context (null when it could not be allocated), for the
  // granule's first load (select_entry).
  osmi_cal_context *context() { return ctx_; }

 private:
  friend void compute_part(const LineContext &, const LinesIn &, std::size_t, std::size_t, Workspace &,
                           LinesOut &, LineCounts &);
  osmi_cal_context *ctx_ = nullptr;
  std::vector<float> calibrated_;
  std::vector<double> points_, ground_, geo_, sun_topo_, sc_topo_;
  std::vector<int> status_;
  std::vector<std::size_t> located_;
};

// Computes the product's lines of `in` into `out` (resized as needed).
// Throws Error naming the granule or the table and the line at fault.
void compute_lines(const LineContext &c, const LinesIn &in, Workspace &w, LinesOut &out);

// The same in parts, for several threads at once on one block: size_lines
// makes `out` ready for the lines of `in`; each compute_part then computes
// lines k0 .. k1 - 1 of the block (indices within it) into `out`, with a
// workspace of its own, and adds what it flagged to `counts` (its own),
// which add_counts then puts into `out`. The parts' lines are those
// compute_lines gives; a part throws at its first line at fault.
void size_lines(const LineContext &c, const LinesIn &in, LinesOut &out);
void compute_part(const LineContext &c, const LinesIn &in, std::size_t k0, std::size_t k1, Workspace &w,
                  LinesOut &out, LineCounts &counts);
void add_counts(const LineCounts &counts, LinesOut &out);

}  // namespace osmi_l1b
