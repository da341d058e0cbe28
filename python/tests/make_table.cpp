// SPDX-License-Identifier: MIT
// Writes the calibration table of the Python tests: a closed entry for
// 2020-001 to 2025-365 and an open entry from 2026-001 on, with parameters in
// the ranges of real tables (long-term factor near 1, DC values of a few tens
// of counts), drawn from a fixed seed.
//   make_table PATH
#include <cstdio>
#include <random>

#include "table/table_builder.hpp"

namespace fx = osmi_table;

static fx::Entry entry(std::mt19937 &gen, std::int16_t syear, std::int16_t sday, std::int16_t eyear,
                       std::int16_t eday) {
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  fx::Entry e;
  e.syear = syear;
  e.sday = sday;
  e.eyear = eyear;
  e.eday = eday;
  e.emsec = eyear != 0 ? 86399999 : 0;
  e.eoffset = u(gen);
  for (int b = 0; b < fx::kBands; ++b) {
    e.egain[b] = 1.0f + u(gen);
    e.mirror[b] = 0.9f + 0.2f * u(gen);
    e.t_const[b] = 0.95f + 0.1f * u(gen);
    e.t_linear[b] = 1e-7f * (u(gen) - 0.5f);
    e.t_quadratic[b] = 1e-14f * (u(gen) - 0.5f);
    e.tempcorr[b] = 1e-3f * (u(gen) - 0.5f);
  }
  for (int i = 0; i < fx::kBands * fx::kPositions; ++i) {
    e.slopes[i] = 0.01f + 0.04f * u(gen);
    e.dcs[i] = 20.0f + 40.0f * u(gen);
  }
  for (int i = 0; i < fx::kScanModValues; ++i) e.scan_mod[i] = 1.0f + 0.01f * u(gen);
  return e;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_table PATH\n");
    return 2;
  }
  std::mt19937 gen(172);
  fx::Table table;
  table.entries.push_back(entry(gen, 2020, 1, 2025, 365));
  table.entries.push_back(entry(gen, 2026, 1, 0, 0));
  const std::string err = fx::build_table(table, argv[1]);
  if (!err.empty()) {
    std::fprintf(stderr, "make_table: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
