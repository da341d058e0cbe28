// SPDX-License-Identifier: MIT
// Several contexts loading different tables in several threads give the same
// bits as one thread. Also run under ThreadSanitizer.
#include <gtest/gtest.h>
#include <osmil1.h>

#include <cstring>
#include <thread>

#include "calibration/calibration_support.hpp"

namespace {

using namespace osmil1_test;

int load(const std::string& path, Outputs& o, std::int16_t year) {
  return o.load(path.c_str(), year, 5, 5, 1000);
}

// One thread's work: lines of a data set whose start changes every few lines,
// so that the context reloads its table again and again, and direct loads of
// the same table in between.
std::vector<float> work(osmi_cal_context* ctx, const std::string& path, int seed) {
  std::vector<float> results;
  std::vector<std::int16_t> counts(8 * 64);
  for (std::size_t i = 0; i < counts.size(); ++i) {
    counts[i] = static_cast<std::int16_t>((i * 37 + static_cast<std::size_t>(seed) * 11) % 1200);
  }
  std::vector<float> out(counts.size());
  Outputs o;
  for (int line = 0; line < 300; ++line) {
    const auto start_msec = static_cast<std::int32_t>(line / 3);
    const int status = osmi_cal_context_calibrate(
        ctx, path.c_str(), 2001, static_cast<std::int16_t>(100 + line % 5), start_msec, 101,
        1000 * line, 0, 1, 64, line % 96, 0, 0, static_cast<std::int16_t>(seed + line % 30),
        counts.data(), out.data());
    if (status != 0) return {};
    results.insert(results.end(), out.begin(), out.end());
    if (line % 10 == 0) {
      if (load(path, o, 2001) != 0) return {};
      results.push_back(o.slopes[static_cast<std::size_t>(line % 768)]);
    }
  }
  return results;
}

TEST(Threads, ContextsOnDifferentTablesGiveTheBitsOfOneThread) {
  constexpr int kThreads = 4;
  std::vector<std::string> paths;
  for (int t = 0; t < kThreads; ++t) {
    // Entries differ per table; the roll-over onto day 101 selects the
    // second entry before noon.
    paths.push_back(build(table_of({entry(t, 2000, 1, 0), entry(t + 10, 2001, 101, 0)})));
    ASSERT_FALSE(paths.back().empty());
  }
  std::vector<std::vector<float>> serial(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    osmi_cal_context* ctx = osmi_cal_context_create();
    serial[t] = work(ctx, paths[t], t);
    osmi_cal_context_destroy(ctx);
    ASSERT_FALSE(serial[t].empty());
  }
  for (int round = 0; round < 3; ++round) {
    std::vector<std::vector<float>> parallel(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        osmi_cal_context* ctx = osmi_cal_context_create();
        parallel[t] = work(ctx, paths[t], t);
        osmi_cal_context_destroy(ctx);
      });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
      ASSERT_EQ(parallel[t].size(), serial[t].size()) << "thread " << t;
      EXPECT_EQ(std::memcmp(parallel[t].data(), serial[t].data(), serial[t].size() * sizeof(float)),
                0)
          << "thread " << t;
    }
  }
}

}  // namespace
