// SPDX-License-Identifier: MIT
// The Level-1A -> Level-1B step on a granule of 1044-pixel lines, as the
// command runs it: lines per second, and the shares of the time spent in the
// library's routines and in netCDF writing. Run once with compression
// (deflate level 1 with shuffle, as the tools write) and once without, in
// the same run, so that the difference of their writing times is the
// compression's share. Then the peak memory of the command `osmi-l1 l1b`
// on a 500-line and a 5,000-line granule, each in a process of its own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "l1a/l1a.hpp"
#include "l1b/l1b.hpp"
#include "table/table_builder.hpp"
#include "table/table_json.hpp"

extern char **environ;

namespace {

namespace fs = std::filesystem;

constexpr int kLines = 512, kPixels = 1044;

// A folder with the sample table and one Level-1A granule: a 705 km polar
// orbit, Earth-fixed, scanning +-30 degrees across track, counts of a smooth
// scene with noise.
struct Granule {
  fs::path dir;
  Granule() {
    std::string templ = (fs::temp_directory_path() / "osmil1-bench-l1b-XXXXXX").string();
    dir = ::mkdtemp(templ.data());
    const std::string json = OSMIL1_SAMPLE_TABLE_JSON;
    std::string text;
    {
      std::FILE *f = std::fopen(json.c_str(), "rb");
      char buf[65536];
      for (std::size_t n; f && (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
      if (f) std::fclose(f);
    }
    osmi_table::build_table(osmi_table::table_from_json(text, json), (dir / "table.hdf").string());

    osmi_l1a::L1A g;
    g.lines = kLines;
    g.pixels = kPixels;
    g.start_year = 2026;
    g.start_day = 172;
    g.start_msec = 36000000;
    g.end_day = 172;
    g.calibration_table = "table.hdf";
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-3, 3);
    const double r = 7.0834e6, v = 7.5e3, w = v / r;
    for (int i = 0; i < kLines; ++i) {
      const double u = 0.9 - w * 0.1 * i;
      const double pv[6] = {r * std::cos(u), 0.0, r * std::sin(u), v * std::sin(u), 0.0, -v * std::cos(u)};
      g.orbit.insert(g.orbit.end(), pv, pv + 6);
      g.attitude.insert(g.attitude.end(), {0.0003, -0.0002, 0.0005});
      g.scan_msec.push_back(g.start_msec + 100 * i);
      g.pos_index.push_back(17);
      g.temperature.push_back(25);
      for (int b = 0; b < 8; ++b)
        for (int p = 0; p < kPixels; ++p)
          g.counts.push_back(static_cast<std::int16_t>(
              300 + 40 * b + 200 * std::sin(0.01 * p + 0.02 * i) + noise(rng)));
    }
    for (int p = 0; p < kPixels; ++p) {
      g.view_angles.push_back(0.0);
      g.view_angles.push_back((30.0 * (1.0 - 2.0 * (p + 0.5) / kPixels) * 3.141592653589793) / 180.0);
    }
    osmi_l1a::write_l1a((dir / "OSMI_L1A_bench.nc").string(), g);
  }
  ~Granule() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void BM_l1b_granule(benchmark::State &state) {
  static Granule granule;
  osmi_l1b::Options o;
  o.force = true;
  o.deflate_level = static_cast<int>(state.range(0));
  double library = 0, writing = 0, total = 0;
  for (auto _ : state) {
    const osmi_l1b::Summary s = osmi_l1b::process((granule.dir / "OSMI_L1A_bench.nc").string(), o);
    library += s.seconds_library;
    writing += s.seconds_writing;
    total += s.seconds_total;
  }
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(kLines) * state.iterations() / total);
  state.counters["library_share"] = library / total;
  state.counters["writing_share"] = writing / total;
  state.counters["library_s_per_line"] = library / (static_cast<double>(kLines) * state.iterations());
  state.counters["writing_s_per_line"] = writing / (static_cast<double>(kLines) * state.iterations());
  state.SetLabel(o.deflate_level ? "deflate 1 + shuffle" : "no compression");
}
BENCHMARK(BM_l1b_granule)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The heap that granules leave behind in one process: bytes in use after
// granules processed one after another, per granule, once the first few
// have filled the libraries' caches; for granules done and failed (a table
// that is not one). Zero when nothing grows.
void BM_l1b_heap_per_granule(benchmark::State &state) {
  static Granule granule;
  const bool failing = state.range(0) != 0;
  const fs::path junk = granule.dir / "junk.hdf";
  if (failing) {
    std::FILE *f = std::fopen(junk.c_str(), "wb");
    if (f != nullptr) {
      std::fputs("not a table", f);
      std::fclose(f);
    }
  }
  osmi_l1b::Options o;
  o.force = true;
  o.output = (granule.dir / "heap.nc").string();
  if (failing) o.table = junk.string();
  const auto once = [&] {
    try {
      osmi_l1b::process((granule.dir / "OSMI_L1A_bench.nc").string(), o);
    } catch (const osmi_l1b::Error &) {
    }
  };
  constexpr int kWarm = 60, kMeasured = 40;
  double per_granule = 0;
  for (auto _ : state) {
    for (int k = 0; k < kWarm; ++k) once();
    const std::size_t before = ::mallinfo2().uordblks;
    for (int k = 0; k < kMeasured; ++k) once();
    const std::size_t after = ::mallinfo2().uordblks;
    per_granule = (static_cast<double>(after) - static_cast<double>(before)) / kMeasured;
  }
  state.counters["heap_bytes_per_granule"] = per_granule;
  state.SetLabel(failing ? "granules failed" : "granules done");
}
BENCHMARK(BM_l1b_heap_per_granule)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// Runs the command with `args` in `dir`; returns the peak resident memory
// (KiB) of the process or of the largest of the processes it waited for,
// or -1 when it fails.
long run_peak_kib(const fs::path &dir, const std::vector<std::string> &args) {
  std::vector<std::string> all = {OSMI_L1_EXE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return usage.ru_maxrss;
}

// Peak memory of `osmi-l1 l1b` on simulated granules of 500 and 5,000
// lines with the benchmark's argument as --threads: the step streams blocks
// of lines, and keeps as many in memory as its threads need, so the longer
// granule should take at most 1.1 times the shorter one's.
void BM_l1b_peak_memory(benchmark::State &state) {
  std::string templ = (fs::temp_directory_path() / "osmil1-bench-l1b-memory-XXXXXX").string();
  const fs::path dir = ::mkdtemp(templ.data());
  long peak[2] = {0, 0};
  const int lines[2] = {500, 5000};
  for (int k = 0; k < 2; ++k) {
    const std::string n = std::to_string(lines[k]);
    if (run_peak_kib(dir, {"simulate", "--out", "s" + n, "--granules", "1", "--lines", n}) < 0) {
      state.SkipWithError("osmi-l1 simulate failed");
      break;
    }
  }
  for (auto _ : state)
    for (int k = 0; k < 2; ++k) {
      const std::string n = std::to_string(lines[k]);
      std::string granule;
      for (const auto &e : fs::directory_iterator(dir / ("s" + n)))
        if (e.path().filename().string().find("L1A") != std::string::npos) granule = e.path().string();
      // The same threads on both: the figure compares lengths.
      const long kib = run_peak_kib(dir, {"l1b", granule, "-o", "o" + n + ".nc", "--force", "-q", "--threads",
                                          std::to_string(state.range(0))});
      if (kib < 0) state.SkipWithError("osmi-l1 l1b failed");
      peak[k] = std::max(peak[k], kib);
    }
  state.counters["peak_MiB_500_lines"] = static_cast<double>(peak[0]) / 1024.0;
  state.counters["peak_MiB_5000_lines"] = static_cast<double>(peak[1]) / 1024.0;
  state.counters["ratio_5000_to_500"] = peak[0] > 0 ? static_cast<double>(peak[1]) / peak[0] : 0.0;
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_l1b_peak_memory)->Arg(1)->Arg(4)->Arg(8)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
