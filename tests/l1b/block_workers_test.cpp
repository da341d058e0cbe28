// SPDX-License-Identifier: MIT
// A block whose lines all fail, computed by many threads in parts: the
// error is the one of its first line, as one thread computing the lines in
// order reports it, whichever part fails first; and the threads go on with
// the next block. In the threads suite, so that ThreadSanitizer watches the
// parts and the pieces of compression.
#include "l1b/block_workers.hpp"

#include <gtest/gtest.h>

#include <string>

#include "l1b/l1b.hpp"

namespace {

using osmi_l1b::BlockJob;
using osmi_l1b::BlockWorkers;

TEST(BlockWorkers, ABlockAtFaultReportsItsFirstLineWhateverPartFailsFirst) {
  osmi_l1b::LineContext c;
  c.l1a_path = "g.nc";
  c.table = c.table_file = "/proc/self/no_such_table.hdf";
  c.start_year = 2026;
  c.start_day = 172;
  c.end_day = 172;
  c.pixels = 4;
  c.view_angles.assign(2 * c.pixels, 0.0);
  osmi_l1b::GranuleHeader h;
  h.lines = 128;
  h.pixels = c.pixels;
  h.block_lines = 64;
  h.deflate_level = 1;

  osmi_l1b::Workspace first;
  BlockWorkers workers(c, h, 8, first);
  BlockJob jobs[2];
  for (int j = 0; j < 2; ++j) {
    osmi_l1b::LinesIn &in = jobs[j].in;
    in.first_line = 64 * j;
    in.n_lines = 64;
    in.counts.assign(64 * 8 * c.pixels, 100);
    in.scan_msec.assign(64, 0);
    in.pos_index.assign(64, 17);
    in.temperature.assign(64, 20);
    in.orbit.assign(64 * 6, 0.0);
    in.attitude.assign(64 * 3, 0.0);
    jobs[j].order = static_cast<std::size_t>(j);
  }
  for (int round = 0; round < 3; ++round) {
    for (auto &job : jobs) workers.submit(&job);
    for (int j = 0; j < 2; ++j) {
      try {
        workers.wait(&jobs[j]);
        ADD_FAILURE() << "block " << j << " computed without its table";
      } catch (const osmi_l1b::Error &e) {
        const std::string want = "calibration of line " + std::to_string(64 * j) + " of g.nc fails";
        EXPECT_NE(std::string(e.what()).find(want), std::string::npos) << e.what();
      }
      workers.release(&jobs[j]);
    }
  }
}

}  // namespace
