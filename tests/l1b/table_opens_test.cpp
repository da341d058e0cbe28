// SPDX-License-Identifier: MIT
// The Level-1B step opens its calibration table once per granule: the real
// command run under strace, every open of the table's path and every sealed
// copy of it counted, and the selected entry's span (which the calibration
// context gives) in the step's summary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tools/run_command.hpp"

namespace {

using osmil1_test::run_osmi_l1;
using osmil1_test::TempDir;

struct Calls {
  int table_opens = 0;  // opens of the table's own path
  int copies = 0;       // memory files made for sealed copies
};

Calls count_calls(const std::filesystem::path &trace, const std::string &table) {
  Calls c;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if ((line.find("openat(") != std::string::npos || line.find("open(") != std::string::npos) &&
        line.find("\"" + table + "\"") != std::string::npos)
      ++c.table_opens;
    if (line.find("memfd_create(") != std::string::npos) ++c.copies;
  }
  return c;
}

// Granules of `lines` lines from the simulator, from 2025-06-01T10:00:00Z:
// in 2025 the sample table's first entry holds, closed, 2025 day 1 to 2026
// day 99, the day's last millisecond (tools/osmi-l1/sample_table.json).
std::vector<std::string> simulate(const TempDir &dir, const char *granules, const char *lines) {
  const auto sim = run_osmi_l1({"simulate", "--out", ".", "--granules", granules, "--lines", lines,
                                "--start", "2025-06-01T10:00:00Z"},
                               dir.path());
  EXPECT_EQ(sim.status, 0) << sim.err;
  std::vector<std::string> found;
  for (const std::string &f : dir.files())
    if (f.rfind("OSMI_L1A_", 0) == 0) found.push_back(f);
  return found;
}

// `osmi-l1 l1b ARGS` in `dir` under strace, its opens in trace.txt, its
// output in out.txt and err.txt; the command's status. LeakSanitizer cannot
// run under ptrace: a sanitizer build's command runs without it here.
int traced_l1b(const TempDir &dir, const std::string &args) {
  const std::string command =
      "cd '" + dir.path().string() +
      "' && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" " +
      "strace -f -qq -o trace.txt -e trace=open,openat,memfd_create '" + OSMI_L1_EXE + "' l1b " +
      args + " >out.txt 2>err.txt";
  return std::system(command.c_str());
}

TEST(L1bTableOpens, OneOpenPerGranuleAndNoCopy) {
  const TempDir dir;
  const std::vector<std::string> granules = simulate(dir, "3", "12");
  ASSERT_EQ(granules.size(), 3u);
  // The granules name the table by a bare file name, which the step opens
  // in the granules' folder: "./sample_table.hdf" from the working directory.
  std::string args;
  for (const std::string &g : granules) args += g + " ";
  ASSERT_EQ(traced_l1b(dir, args + "--json"), 0) << osmil1_test::read_file(dir / "err.txt");

  const Calls calls = count_calls(dir / "trace.txt", "sample_table.hdf");
  EXPECT_EQ(calls.table_opens, 3) << osmil1_test::read_file(dir / "trace.txt");
  EXPECT_EQ(calls.copies, 0) << osmil1_test::read_file(dir / "trace.txt");

  const std::string out = osmil1_test::read_file(dir / "out.txt");
  std::size_t spans = 0;
  for (std::size_t at = 0; (at = out.find("\"entry_start\": \"2025-001T00:00:00.000Z\", "
                                          "\"entry_end\": \"2026-099T23:59:59.999Z\"",
                                          at)) != std::string::npos;
       ++at)
    ++spans;
  EXPECT_EQ(spans, 3u) << out;
}

// Eight computing threads on one granule of four blocks: every thread
// calibrates with a copy of the one load, and the table is opened once.
TEST(L1bTableOpens, OneOpenWhateverTheThreads) {
  const TempDir dir;
  const std::vector<std::string> granules = simulate(dir, "1", "200");
  ASSERT_EQ(granules.size(), 1u);
  ASSERT_EQ(traced_l1b(dir, "--threads 8 " + granules[0]), 0)
      << osmil1_test::read_file(dir / "err.txt");
  const Calls calls = count_calls(dir / "trace.txt", "sample_table.hdf");
  EXPECT_EQ(calls.table_opens, 1) << osmil1_test::read_file(dir / "trace.txt");
  EXPECT_EQ(calls.copies, 0) << osmil1_test::read_file(dir / "trace.txt");
}

}  // namespace
