// SPDX-License-Identifier: MIT
// Calibration benchmarks.
//  - BM_load_checked/N: a warm load through get_cal_osmi of a table of N
//    entries: open, select (the time lies only in record 0, so the search
//    runs through all N), read the seven parameter groups with every check,
//    close.
//  - BM_load_bare/N: the bare HDF4 calls that read the same records with no
//    checks at all, the yardstick of the load.
//  - BM_calibrate_hit: one scan line of 1044 pixels per band on a cache hit.
// The parameter vdatas hold 64 records (a load reads one record of each,
// addressed by its number, whatever their length); "CalTime" holds all N.
#include <benchmark/benchmark.h>
#include <hdf/hdf.h>
#include <hdf/mfhdf.h>
#include <osmil1.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "table/table_builder.hpp"

namespace {

using osmil1::table::Entry;
using osmil1::table::Table;

std::string table_dir() {
  static const std::string dir = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "osmil1-bench-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(table_dir(), ec);
    });
    return templ;
  }();
  return dir;
}

Entry bench_entry(int i) {
  Entry e;
  // Record 0 is open from 1990; every other record spans one day of 2000 on.
  if (i == 0) {
    e.syear = 1990;
    e.sday = 1;
  } else {
    e.syear = static_cast<std::int16_t>(2000 + i / 365);
    e.sday = static_cast<std::int16_t>(1 + i % 365);
    e.eyear = e.syear;
    e.eday = e.sday;
    e.emsec = 86399999;
  }
  for (int b = 0; b < 8; ++b) {
    e.mirror[b] = 1.0f;
    e.t_const[b] = 1.0f;
    e.t_linear[b] = 1e-7f;
    e.tempcorr[b] = 1e-3f;
  }
  for (std::size_t k = 0; k < e.slopes.size(); ++k) {
    e.slopes[k] = 0.02f + 1e-5f * static_cast<float>(k);
    e.dcs[k] = 20.0f + 0.01f * static_cast<float>(k);
  }
  return e;
}

// The table of n entries, built once per n.
const std::string& table(int n) {
  static std::map<int, std::string> paths;
  auto it = paths.find(n);
  if (it != paths.end()) return it->second;
  Table t;
  for (int i = 0; i < n; ++i) t.entries.push_back(bench_entry(i));
  for (const char* v :
       {"Electronics", "Mirror", "Longterm", "TempCorr", "Slopes", "DCs", "ScanMod"}) {
    t.record_counts.push_back({v, 64});
  }
  const std::string path = table_dir() + "/table-" + std::to_string(n) + ".hdf";
  if (!osmil1::table::build_table(t, path).empty()) std::abort();
  return paths.emplace(n, path).first->second;
}

struct Outputs {
  std::int16_t year, day;
  std::int32_t msec;
  float eoffset, egain[8], tempcorr[8], mirror[8], t_const[8], t_linear[8], t_quadratic[8],
      slopes[768], dcs[768], scan_mod[1044];
};

void BM_load_checked(benchmark::State& state) {
  const std::string& path = table(static_cast<int>(state.range(0)));
  Outputs o;
  for (auto _ : state) {
    const int status = get_cal_osmi(path.c_str(), 1995, 100, 100, 0, &o.year, &o.day, &o.msec,
                                    &o.eoffset, o.egain, o.tempcorr, o.mirror, o.t_const,
                                    o.t_linear, o.t_quadratic, o.slopes, o.dcs, o.scan_mod);
    if (status != 0) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(o);
  }
}

// The same records through HDF4 alone: no field, record or file checks.
void read_fields(int32 vs, const char* fields, int32 first, int32 count, void* buf) {
  VSsetfields(vs, fields);
  VSseek(vs, first);
  VSread(vs, static_cast<uint8*>(buf), count, FULL_INTERLACE);
}

void read_group(int32 f, const char* vdata,
                std::initializer_list<std::pair<const char*, float*>> reads) {
  const int32 vs = VSattach(f, VSfind(f, vdata), "r");
  for (const auto& [fields, dest] : reads) read_fields(vs, fields, 0, 1, dest);
  VSdetach(vs);
}

std::string band_list(const char* stem) {
  std::string s;
  for (int b = 0; b < 8; ++b) s += (b ? "," : "") + std::string(stem) + std::to_string(b);
  return s;
}

void BM_load_bare(benchmark::State& state) {
  const std::string& path = table(static_cast<int>(state.range(0)));
  std::string slopes, dcs, sms;
  for (int b = 0; b < 8; ++b) {
    for (int nn = 0; nn < 96; nn += 8) {
      char name[16];
      std::snprintf(name, sizeof name, "%d_%02d", b, nn);
      slopes += (slopes.empty() ? "slope" : ",slope") + std::string(name);
      dcs += (dcs.empty() ? "dc" : ",dc") + std::string(name);
    }
  }
  for (int k = 0; k <= 1032; k += 12) sms += (sms.empty() ? "sm" : ",sm") + std::to_string(k);
  const std::string gains = band_list("egain") + ",eoffset", mirror = band_list("mirror"),
                    t_const = band_list("t_const"), t_linear = band_list("t_linear"),
                    t_quadratic = band_list("t_quadratic"), temp = band_list("tempc");
  Outputs o;
  float electronics[9];
  for (auto _ : state) {
    const int32 f = Hopen(path.c_str(), DFACC_READ, 0);
    const int32 sd = SDstart(path.c_str(), DFACC_READ);
    Vinitialize(f);

    const int32 vs = VSattach(f, VSfind(f, "CalTime"), "r");
    const int32 n = VSelts(vs);
    std::vector<std::int16_t> syear(n), sday(n), eyear(n), eday(n), entry_year(n), entry_day(n);
    std::vector<std::int32_t> smsec(n), emsec(n);
    read_fields(vs, "syear", 0, n, syear.data());
    read_fields(vs, "sday", 0, n, sday.data());
    read_fields(vs, "smsec", 0, n, smsec.data());
    read_fields(vs, "eyear", 0, n, eyear.data());
    read_fields(vs, "eday", 0, n, eday.data());
    read_fields(vs, "emsec", 0, n, emsec.data());
    read_fields(vs, "entry_year", 0, n, entry_year.data());
    read_fields(vs, "entry_day", 0, n, entry_day.data());
    int32 index = -1;
    for (int32 i = n - 1; i >= 0 && index < 0; --i) {
      if (syear[i] < 1995 || (syear[i] == 1995 && sday[i] <= 100)) {
        if (eyear[i] == 0 || eyear[i] > 1995) index = i;
      }
    }
    VSdetach(vs);

    read_group(f, "Electronics", {{gains.c_str(), electronics}});
    read_group(f, "Mirror", {{mirror.c_str(), o.mirror}});
    read_group(f, "Longterm",
               {{t_const.c_str(), o.t_const},
                {t_linear.c_str(), o.t_linear},
                {t_quadratic.c_str(), o.t_quadratic}});
    read_group(f, "TempCorr", {{temp.c_str(), o.tempcorr}});
    read_group(f, "Slopes", {{slopes.c_str(), o.slopes}});
    read_group(f, "DCs", {{dcs.c_str(), o.dcs}});
    read_group(f, "ScanMod", {{sms.c_str(), o.scan_mod}});

    Vfinish(f);
    Hclose(f);
    SDend(sd);
    if (index != 0) state.SkipWithError("bare selection failed");
    benchmark::DoNotOptimize(o);
  }
}

void BM_calibrate_hit(benchmark::State& state) {
  const std::string& path = table(1);
  constexpr std::int32_t npix = 1044;
  std::vector<std::int16_t> counts(8 * npix);
  for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = static_cast<std::int16_t>(i % 1100);
  std::vector<float> out(counts.size());
  osmi_cal_context* ctx = osmi_cal_context_create();
  std::int32_t scan_msec = 0;
  for (auto _ : state) {
    scan_msec = (scan_msec + 1500) % 86400000;
    if (osmi_cal_context_calibrate(ctx, path.c_str(), 1995, 100, 0, 100, scan_msec, 0, 1, npix, 40,
                                   0, 0, 20, counts.data(), out.data()) != 0) {
      state.SkipWithError("calibration failed");
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  osmi_cal_context_destroy(ctx);
  state.SetItemsProcessed(state.iterations() * 8 * npix);
}

}  // namespace

BENCHMARK(BM_load_checked)->Arg(1)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_load_bare)->Arg(1)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_calibrate_hit);

BENCHMARK_MAIN();
