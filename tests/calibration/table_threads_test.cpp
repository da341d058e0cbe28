// SPDX-License-Identifier: MIT
// Every use of HDF4 in one process at once: 'table check'- and 'table
// dump'-style inspections, table builds, stateless loads and context
// calibrations, each in threads of its own, give what each gives alone. The
// inspections and builds take the library's one HDF4 lock (the builder
// through osmi_cal_hdf4_lock); the loads call no HDF4 routine and take no
// lock. Also run under ThreadSanitizer.
#include <gtest/gtest.h>
#include <osmil1.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "calibration/calibration_support.hpp"
#include "table/table_inspect.hpp"

namespace {

using namespace osmil1_test;

constexpr int kRepeats = 6;

// The entries of the tables the threads build and read: one closed, one
// open; different per seed.
Table table_for(int seed) {
  return table_of({entry(seed, 2000, 1, 0, 2000, 366, 86399999), entry(seed + 20, 2001, 1, 0)});
}

void put(std::vector<float>& out, const float* v, std::size_t n) { out.insert(out.end(), v, v + n); }

// 'table check' and 'table dump': the checks, the spans, and every entry
// selected and read through the inspected table's file identifier.
std::vector<float> inspect(const std::string& path) {
  std::vector<float> out;
  for (int r = 0; r < kRepeats; ++r) {
    const osmi_table::TableReader t(path);
    if (!osmi_table::check_table(t).empty()) return {};
    const std::vector<osmi_table::Entry> spans = t.read_spans();
    for (std::size_t i = 0; i < spans.size(); ++i) {
      const osmi_table::Entry& e = spans[i];
      std::int16_t cy = 0, cd = 0;
      std::int32_t cm = 0;
      if (get_index_osmi(t.file_id(), e.syear, e.sday, e.sday, e.smsec, &cy, &cd, &cm) !=
          static_cast<int>(i))
        return {};
      Outputs o;
      if (read_parm_data_osmi(t.file_id(), 0, static_cast<std::int32_t>(i), &o.eoffset,
                              o.egain.data(), o.tempcorr.data(), o.mirror.data(), o.t_const.data(),
                              o.t_linear.data(), o.t_quadratic.data(), o.slopes.data(),
                              o.dcs.data(), o.scan_mod.data()) != OSMI_CAL_OK)
        return {};
      out.push_back(static_cast<float>(e.eyear));
      put(out, o.slopes.data(), o.slopes.size());
      put(out, o.scan_mod.data(), o.scan_mod.size());
    }
  }
  return out;
}

// 'table build': tables written to the given paths, each read back whole.
std::vector<float> build_all(const std::vector<std::string>& paths, int seed) {
  std::vector<float> out;
  for (const std::string& path : paths) {
    if (!osmi_table::build_table(table_for(seed), path).empty()) return {};
    Outputs o;
    if (o.load(path.c_str(), 2001, 50, 50, 0) != OSMI_CAL_OK) return {};
    put(out, o.dcs.data(), o.dcs.size());
  }
  return out;
}

// Stateless loads of both entries.
std::vector<float> load_all(const std::string& path) {
  std::vector<float> out;
  for (int r = 0; r < kRepeats; ++r) {
    for (std::int16_t year : {2000, 2001}) {
      Outputs o;
      if (o.load(path.c_str(), year, 10, 10, 1000) != OSMI_CAL_OK) return {};
      out.push_back(static_cast<float>(o.cal_year));
      put(out, o.slopes.data(), o.slopes.size());
      put(out, o.tempcorr.data(), o.tempcorr.size());
    }
  }
  return out;
}

// Context calibrations whose key changes every few lines, so that the
// context loads again and again.
std::vector<float> calibrate_all(const std::string& path, int seed) {
  osmi_cal_context* ctx = osmi_cal_context_create();
  if (ctx == nullptr) return {};
  std::vector<std::int16_t> counts(8 * 32);
  for (std::size_t i = 0; i < counts.size(); ++i)
    counts[i] = static_cast<std::int16_t>((i * 29 + static_cast<std::size_t>(seed) * 7) % 1100);
  std::vector<float> line(counts.size()), out;
  for (int l = 0; l < 4 * kRepeats; ++l) {
    const auto year = static_cast<std::int16_t>(l % 2 == 0 ? 2000 : 2001);
    if (osmi_cal_context_calibrate(ctx, path.c_str(), year, 20, l / 2, 20, 1000 * l, 0, 1, 32,
                                   l % 96, 0, 0, 25, counts.data(), line.data()) != OSMI_CAL_OK) {
      osmi_cal_context_destroy(ctx);
      return {};
    }
    put(out, line.data(), line.size());
  }
  osmi_cal_context_destroy(ctx);
  return out;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(TableThreads, InspectionsBuildsLoadsAndCalibrationsAtOnceGiveTheResultsOfEachAlone) {
  const std::string shared = build(table_for(1));
  ASSERT_FALSE(shared.empty());
  constexpr int kRounds = 2;
  // Paths for the builds, named here: the scratch directory is not shared
  // between threads.
  std::vector<std::vector<std::string>> build_paths(kRounds + 1);
  for (auto& paths : build_paths)
    for (int r = 0; r < kRepeats; ++r) paths.push_back(Scratch::get().path("built"));

  // Each job alone first.
  const std::vector<float> inspected = inspect(shared);
  const std::vector<float> built = build_all(build_paths[0], 5);
  const std::vector<float> loaded = load_all(shared);
  const std::vector<float> calibrated = calibrate_all(shared, 3);
  for (const auto* r : {&inspected, &built, &loaded, &calibrated}) ASSERT_FALSE(r->empty());

  for (int round = 1; round <= kRounds; ++round) {
    std::vector<float> results[8];
    std::vector<std::thread> threads;
    threads.emplace_back([&] { results[0] = inspect(shared); });
    threads.emplace_back([&] { results[1] = inspect(shared); });
    threads.emplace_back([&] { results[2] = build_all(build_paths[round], 5); });
    threads.emplace_back([&] { results[3] = load_all(shared); });
    threads.emplace_back([&] { results[4] = load_all(shared); });
    threads.emplace_back([&] { results[5] = calibrate_all(shared, 3); });
    threads.emplace_back([&] { results[6] = calibrate_all(shared, 3); });
    threads.emplace_back([&] {
      // The builder's lock, taken and released around no HDF4 call of the
      // caller's own, beside everything else.
      for (int r = 0; r < kRepeats; ++r) {
        if (osmi_cal_hdf4_lock() != OSMI_CAL_OK) return;
        // Taking it twice in one thread is refused, not a dead lock.
        const bool refused = osmi_cal_hdf4_lock() == OSMI_CAL_ERR_ARGUMENT;
        osmi_cal_hdf4_unlock();
        if (!refused) return;
      }
      results[7] = {1.0f};
    });
    for (std::thread& t : threads) t.join();
    EXPECT_TRUE(same_bits(results[0], inspected)) << "round " << round;
    EXPECT_TRUE(same_bits(results[1], inspected)) << "round " << round;
    EXPECT_TRUE(same_bits(results[2], built)) << "round " << round;
    EXPECT_TRUE(same_bits(results[3], loaded)) << "round " << round;
    EXPECT_TRUE(same_bits(results[4], loaded)) << "round " << round;
    EXPECT_TRUE(same_bits(results[5], calibrated)) << "round " << round;
    EXPECT_TRUE(same_bits(results[6], calibrated)) << "round " << round;
    EXPECT_EQ(results[7], std::vector<float>{1.0f}) << "round " << round;
  }
}

}  // namespace
