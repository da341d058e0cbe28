// SPDX-License-Identifier: MIT
// The Level-1B step opens its calibration table once per granule and reads
// it in place: the real command run under strace, every open of the table's
// path and every memory file (a copy of it) counted, and the selected
// entry's span (which the calibration context gives) in the step's summary.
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
  int copies = 0;       // memory files made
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

TEST(L1bTableOpens, OneOpenPerGranuleAndNoCopy) {
  const TempDir dir;
  // In 2025 the sample table's first entry holds: closed, 2025 day 1 to 2026
  // day 99, the day's last millisecond (tools/osmi-l1/sample_table.json).
  const auto sim = run_osmi_l1({"simulate", "--out", ".", "--granules", "3", "--lines", "12",
                                "--start", "2025-06-01T10:00:00Z"},
                               dir.path());
  ASSERT_EQ(sim.status, 0) << sim.err;
  std::vector<std::string> granules;
  for (const std::string &f : dir.files())
    if (f.rfind("OSMI_L1A_", 0) == 0) granules.push_back(f);
  ASSERT_EQ(granules.size(), 3u);

  // The granules name the table by a bare file name, which the step opens
  // in the granules' folder: "./sample_table.hdf" from the working directory.
  // LeakSanitizer cannot run under ptrace: a sanitizer build's command runs
  // without it here.
  std::string command = "cd '" + dir.path().string() +
                        "' && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" " +
                        "strace -f -qq -o trace.txt " +
                        "-e trace=open,openat,memfd_create '" + OSMI_L1_EXE + "' l1b";
  for (const std::string &g : granules) command += " " + g;
  command += " --json >out.txt 2>err.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << osmil1_test::read_file(dir / "err.txt");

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

}  // namespace
