// SPDX-License-Identifier: MIT
#include "read_granule.hpp"

#include <filesystem>

namespace osmi_l1b {

std::string table_path(const std::string &l1a_path, const L1A &g, const Options &o) {
  if (!o.table.empty()) return o.table;
  const std::string &name = g.calibration_table;
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    throw Error(l1a_path + ": global attribute \"calibration_table\" is \"" + name +
                "\", not a file name in the granule's folder; give the table with --table");
  return (std::filesystem::path(l1a_path).parent_path() / name).string();
}

void read_lines(const L1A &g, std::size_t first, std::size_t n, LinesIn &block) {
  const auto P = static_cast<std::size_t>(g.pixels);
  const auto take = [&](const auto &all, auto &part, std::size_t per_line) {
    part.assign(all.begin() + static_cast<std::ptrdiff_t>(first * per_line),
                all.begin() + static_cast<std::ptrdiff_t>((first + n) * per_line));
  };
  block.first = first;
  block.lines = n;
  take(g.counts, block.counts, 8 * P);
  take(g.scan_msec, block.scan_msec, 1);
  take(g.pos_index, block.pos_index, 1);
  take(g.temperature, block.temperature, 1);
  take(g.orbit, block.orbit, 6);
  take(g.attitude, block.attitude, 3);
}

}  // namespace osmi_l1b
