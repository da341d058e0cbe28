// SPDX-License-Identifier: MIT
// The simulated pass written as Level-1A granules, with the sample table they
// name: what `osmi-l1 simulate` writes and `osmi-l1 demo` starts from.
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "cli.hpp"

namespace osmi_cli {

struct SimulateOptions {
  int granules = 3;
  int lines = 200;  // per granule
  std::string start = "2026-06-21T10:00:00Z";
  std::string description;  // table description; empty: the bundled sample
  int pos_index = 17;
  int temperature = 25;
};

struct Simulated {
  std::vector<std::string> granules;  // file names of the Level-1A granules
  std::string table = "sample_table.hdf";
  std::string source;  // where the table's description came from
  std::size_t entries = 0;
  double inclination_rad = 0.0;
  int line_period_ms = 0, npix = 0;
};

// The options shared by simulate and demo.
void add_simulate_options(CLI::App *cmd, SimulateOptions &o);

// Stages the sample table and the granules in `staging`, as files of the
// folder `dir` (which exists); with `overwrite` they may replace files of
// the same names on commit.
Simulated simulate_pass(const SimulateOptions &o, Staging &staging,
                        const std::filesystem::path &dir, bool overwrite);

}  // namespace osmi_cli
