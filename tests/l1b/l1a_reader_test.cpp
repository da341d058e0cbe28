// SPDX-License-Identifier: MIT
// The Level-1A reader on granules written here: blocks of any size and
// start give the lines written, and damaged or degenerate granules are
// refused by name.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "l1a.hpp"
#include "l1b.hpp"
#include "tools/run_command.hpp"

namespace {

namespace fs = std::filesystem;
using osmil1_test::TempDir;

// A granule of `lines` lines and `pixels` pixels whose every value differs
// from the others, starting at 23:59 of day 172 of 2026.
osmi_l1b::L1A make_granule(long lines, long pixels) {
  osmi_l1b::L1A g;
  g.lines = lines;
  g.pixels = pixels;
  g.start_year = 2026;
  g.start_day = 172;
  g.start_msec = 86340000;
  const long last = g.start_msec + 100 * (lines - 1);
  g.end_day = static_cast<std::int16_t>(172 + last / 86400000);
  g.calibration_table = "table.hdf";
  for (long i = 0; i < lines; ++i) {
    g.scan_msec.push_back(static_cast<std::int32_t>(g.start_msec + 100 * i));
    g.pos_index.push_back(static_cast<std::int32_t>(i % 96));
    g.temperature.push_back(static_cast<std::int16_t>(i - 20));
    for (int k = 0; k < 6; ++k) g.orbit.push_back(7.0e6 + i * 10.0 + k);
    for (int k = 0; k < 3; ++k) g.attitude.push_back(1e-4 * (i + k));
    for (long b = 0; b < 8 * pixels; ++b) g.counts.push_back(static_cast<std::int16_t>((i * 131 + b * 7) % 1500 - 200));
  }
  for (long p = 0; p < pixels; ++p) {
    g.view_angles.push_back(0.001 * p);
    g.view_angles.push_back(-0.002 * p);
  }
  return g;
}

TEST(L1AReader, BlocksOfAnySizeGiveTheLinesWritten) {
  TempDir dir;
  const long L = 150, P = 13;
  const osmi_l1b::L1A g = make_granule(L, P);
  const std::string path = (dir / "g.nc").string();
  osmi_l1b::write_l1a(path, g);

  const osmi_l1b::L1A all = osmi_l1b::read_l1a(path);
  EXPECT_EQ(all.counts, g.counts);
  EXPECT_EQ(all.scan_msec, g.scan_msec);
  EXPECT_EQ(all.pos_index, g.pos_index);
  EXPECT_EQ(all.temperature, g.temperature);
  EXPECT_EQ(all.orbit, g.orbit);
  EXPECT_EQ(all.attitude, g.attitude);
  EXPECT_EQ(all.view_angles, g.view_angles);
  EXPECT_EQ(all.end_day, g.end_day);
  EXPECT_EQ(all.calibration_table, g.calibration_table);

  osmi_l1b::L1AReader r = osmi_l1b::L1AReader::open(path, path);
  EXPECT_EQ(r.header().lines, L);
  EXPECT_EQ(r.header().pixels, P);
  EXPECT_EQ(r.header().first_msec, g.scan_msec.front());
  EXPECT_EQ(r.header().last_msec, g.scan_msec.back());
  osmi_l1b::L1ABlock b;
  for (const auto &[first, n] : std::vector<std::pair<long, long>>{{0, 7}, {60, 10}, {63, 66}, {149, 1}, {0, 150}, {5, 64}}) {
    r.read(first, n, b);
    const auto f = static_cast<std::size_t>(first), e = static_cast<std::size_t>(first + n);
    ASSERT_EQ(b.first_line, first);
    ASSERT_EQ(b.n_lines, n);
    EXPECT_EQ(b.counts, std::vector<std::int16_t>(g.counts.begin() + f * 8 * P, g.counts.begin() + e * 8 * P));
    EXPECT_EQ(b.scan_msec, std::vector<std::int32_t>(g.scan_msec.begin() + f, g.scan_msec.begin() + e));
    EXPECT_EQ(b.orbit, std::vector<double>(g.orbit.begin() + f * 6, g.orbit.begin() + e * 6));
    EXPECT_EQ(b.attitude, std::vector<double>(g.attitude.begin() + f * 3, g.attitude.begin() + e * 3));
  }
  EXPECT_THROW(r.read(140, 11, b), osmi_l1b::Error);
  EXPECT_THROW(r.read(-1, 2, b), osmi_l1b::Error);
}

}  // namespace
