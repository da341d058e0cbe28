// SPDX-License-Identifier: MIT
// Calibration benchmarks.
//  - BM_load_checked/N: a warm load through get_cal_osmi of a table of N
//    entries: open, select (the time lies only in record 0, so the search
//    runs through all N), read the seven parameter groups with every check,
//    close.
//  - BM_load_bare/N: the bare HDF4 calls that read the same records with no
//    checks at all, the yardstick of the load.
//  - BM_calibrate_memory/NPIX/KIND: scan lines of NPIX pixels per band on a
//    cache hit, each line the next of a ring of lines several times the size
//    of the last-level cache, so that counts come from memory and calibrated
//    values go back to it. KIND 0 is typical data (almost nothing clipped),
//    KIND 1 heavily clipped data (every pixel clipped, at 0 or at 1023, at
//    random).
//  - BM_floor_memory/NPIX: the floor of the pixel loop: a bare int16 ->
//    float32 conversion over the same ring, vectorised as widely as the
//    machine allows.
//  - BM_calibrate_cache/KIND, BM_floor_cache: the same for one line of 1044
//    pixels that stays in the cache.
//  - BM_calibrate_per_call: a call of one pixel per band on a cache hit: the
//    work of a call between loads (the cache check, two day numbers, eight
//    band factors), to set against a line of BM_calibrate_cache.
//  - BM_calibrate_threads: K threads, each with its own context on its own
//    table, calibrating lines of 1044 pixels that stay in its core's cache.
//  - BM_floor_threads: the same lines through the floor alone, the scaling
//    that the machine itself gives at the time.
//  - BM_load_full, BM_load_bare_full, BM_read_full: a table of 1,000
//    entries with every record of every vdata (about 10.5 MB), in the page
//    cache: a load of it through get_cal_osmi (every load reads the file as
//    it stands: the library keeps nothing of a table between loads), the
//    bare HDF4 calls of one load, and one sequential read of the whole file.
// Elsewhere the parameter vdatas hold 64 records (a load reads one record of
// each, addressed by its number, whatever their length); "CalTime" holds all
// N.
#include <benchmark/benchmark.h>
#include <hdf/hdf.h>
#include <hdf/mfhdf.h>
#include <immintrin.h>
#include <osmil1.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch.hpp"
#include "osmil1/table_format.hpp"
#include "table/table_builder.hpp"

namespace {

namespace fmt = osmil1::cal::table_format;
using osmi_table::Entry;
using osmi_table::Table;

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

// A table of n entries at a path of its own; with `full`, every parameter
// vdata holds a record per entry, otherwise 64.
std::string build_table(int n, const std::string& stem, bool full = false) {
  Table t;
  for (int i = 0; i < n; ++i) t.entries.push_back(bench_entry(i));
  for (const fmt::VdataFormat* v : fmt::kVdatas) {
    if (v != &fmt::kCalTime && !full) t.record_counts.push_back({v->name, 64});
  }
  const std::string path = osmil1_test::Scratch::get().path(stem);
  if (!osmi_table::build_table(t, path).empty()) std::abort();
  return path;
}

// The full tables of 1,000 entries: one for the loads, one for the bare
// calls and the read. Each is built once.
enum Full { kLoadTable, kBareTable };
const std::string& full_table(Full which) {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> p;
    for (const char* stem : {"full-load", "full-bare"}) p.push_back(build_table(1000, stem, true));
    return p;
  }();
  return paths[which];
}

// The table of n entries, built once per n.
const std::string& table(int n) {
  static std::mutex mutex;
  static std::map<int, std::string> paths;
  const std::lock_guard<std::mutex> lock(mutex);
  auto it = paths.find(n);
  if (it != paths.end()) return it->second;
  return paths.emplace(n, build_table(n, "table-" + std::to_string(n))).first->second;
}

// --- the load ------------------------------------------------------------------

struct Outputs {
  std::int16_t year, day;
  std::int32_t msec;
  float eoffset, egain[8], tempcorr[8], mirror[8], t_const[8], t_linear[8], t_quadratic[8],
      slopes[768], dcs[768], scan_mod[1044];
};

int load(const std::string& path, Outputs& o) {
  return get_cal_osmi(path.c_str(), 1995, 100, 100, 0, &o.year, &o.day, &o.msec, &o.eoffset,
                      o.egain, o.tempcorr, o.mirror, o.t_const, o.t_linear, o.t_quadratic,
                      o.slopes, o.dcs, o.scan_mod);
}

void checked_loads(benchmark::State& state, const std::string& path) {
  Outputs o;
  if (load(path, o) != 0) state.SkipWithError("load failed");
  for (auto _ : state) {
    if (load(path, o) != 0) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(o);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_load_checked(benchmark::State& state) {
  checked_loads(state, table(static_cast<int>(state.range(0))));
}

void BM_load_full(benchmark::State& state) { checked_loads(state, full_table(kLoadTable)); }

// One sequential read of the whole file, as any reader of it makes.
void BM_read_full(benchmark::State& state) {
  const std::string& path = full_table(kBareTable);
  std::vector<char> buf(std::size_t{1} << 20);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t got = 0;
    while ((got = ::read(fd, buf.data(), buf.size())) > 0) benchmark::DoNotOptimize(buf.data());
    if (fd < 0 || got < 0) state.SkipWithError("read failed");
    ::close(fd);
  }
  state.SetItemsProcessed(state.iterations());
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

// The field list of read R of vdata V, as the library's reader reads it.
template <const fmt::VdataFormat& V, std::size_t R>
const char* list() {
  return fmt::kFieldList<V, R>.data();
}

void bare_loads(benchmark::State& state, const std::string& path) {
  Outputs o;
  float electronics[9];
  for (auto _ : state) {
    const int32 f = Hopen(path.c_str(), DFACC_READ, 0);
    const int32 sd = SDstart(path.c_str(), DFACC_READ);
    Vinitialize(f);

    const int32 vs = VSattach(f, VSfind(f, fmt::kCalTime.name), "r");
    const int32 n = VSelts(vs);
    std::vector<std::int16_t> syear(n), sday(n), eyear(n), eday(n), entry_year(n), entry_day(n);
    std::vector<std::int32_t> smsec(n), emsec(n);
    read_fields(vs, fmt::kSyear.stem, 0, n, syear.data());
    read_fields(vs, fmt::kSday.stem, 0, n, sday.data());
    read_fields(vs, fmt::kSmsec.stem, 0, n, smsec.data());
    read_fields(vs, fmt::kEyear.stem, 0, n, eyear.data());
    read_fields(vs, fmt::kEday.stem, 0, n, eday.data());
    read_fields(vs, fmt::kEmsec.stem, 0, n, emsec.data());
    read_fields(vs, fmt::kEntryYear.stem, 0, n, entry_year.data());
    read_fields(vs, fmt::kEntryDay.stem, 0, n, entry_day.data());
    int32 index = -1;
    for (int32 i = n - 1; i >= 0 && index < 0; --i) {
      if (syear[i] < 1995 || (syear[i] == 1995 && sday[i] <= 100)) {
        if (eyear[i] == 0 || eyear[i] > 1995) index = i;
      }
    }
    VSdetach(vs);

    read_group(f, fmt::kElectronics.name, {{list<fmt::kElectronics, 0>(), electronics}});
    read_group(f, fmt::kMirror.name, {{list<fmt::kMirror, 0>(), o.mirror}});
    read_group(f, fmt::kLongterm.name,
               {{list<fmt::kLongterm, 0>(), o.t_const},
                {list<fmt::kLongterm, 1>(), o.t_linear},
                {list<fmt::kLongterm, 2>(), o.t_quadratic}});
    read_group(f, fmt::kTempCorr.name, {{list<fmt::kTempCorr, 0>(), o.tempcorr}});
    read_group(f, fmt::kSlopes.name, {{list<fmt::kSlopes, 0>(), o.slopes}});
    read_group(f, fmt::kDcs.name, {{list<fmt::kDcs, 0>(), o.dcs}});
    read_group(f, fmt::kScanMod.name, {{list<fmt::kScanMod, 0>(), o.scan_mod}});

    Vfinish(f);
    Hclose(f);
    SDend(sd);
    if (index != 0) state.SkipWithError("bare selection failed");
    benchmark::DoNotOptimize(o);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_load_bare(benchmark::State& state) {
  bare_loads(state, table(static_cast<int>(state.range(0))));
}

void BM_load_bare_full(benchmark::State& state) { bare_loads(state, full_table(kBareTable)); }

// --- scan lines ----------------------------------------------------------------

// The counts of many scan lines, one after the other: pixel k of the ring is
// element k whatever the line length. The DC values of the table lie between
// 20 and 28.
enum Kind { kTypical = 0, kClipped = 1 };

constexpr std::size_t kRingPixels = std::size_t{16} << 20;  // 32 MiB of counts, 64 MiB of values

std::uint64_t next_random(std::uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

const std::vector<std::int16_t>& ring_counts(Kind kind) {
  static std::mutex mutex;
  static std::map<Kind, std::vector<std::int16_t>> rings;
  const std::lock_guard<std::mutex> lock(mutex);
  auto it = rings.find(kind);
  if (it != rings.end()) return it->second;
  std::vector<std::int16_t> counts(kRingPixels);
  std::uint64_t r = 0x9e3779b97f4a7c15u + kind;
  for (std::int16_t& c : counts) {
    const std::uint64_t v = next_random(r);
    if (kind == kTypical) {
      // 30 to 1029 counts: 0 to about 1000 above DC.
      c = static_cast<std::int16_t>(30 + v % 1000);
    } else {
      // At random below DC (0 to 15) or more than 1023 above it (1100 to 4095).
      c = static_cast<std::int16_t>((v >> 40) % 2 == 0 ? v % 16 : 1100 + v % 2996);
    }
  }
  return rings.emplace(kind, std::move(counts)).first->second;
}

std::vector<float>& ring_values() {
  static std::vector<float> values(kRingPixels);
  return values;
}

// Lines of npix pixels per band in the ring.
std::size_t ring_lines(std::int32_t npix) {
  return kRingPixels / (8 * static_cast<std::size_t>(npix));
}

int calibrate(osmi_cal_context* ctx, const std::string& path, std::int32_t scan_msec,
              std::int32_t npix, const std::int16_t* counts, float* out) {
  return osmi_cal_context_calibrate(ctx, path.c_str(), 1995, 100, 0, 100, scan_msec, 0, 1, npix, 40,
                                    0, 0, 20, counts, out);
}

void BM_calibrate_memory(benchmark::State& state) {
  const std::string& path = table(1);
  const auto npix = static_cast<std::int32_t>(state.range(0));
  const std::size_t line = 8 * static_cast<std::size_t>(npix);
  const std::vector<std::int16_t>& counts = ring_counts(static_cast<Kind>(state.range(1)));
  std::vector<float>& out = ring_values();
  const std::size_t lines = ring_lines(npix);
  osmi_cal_context* ctx = osmi_cal_context_create();
  std::int32_t scan_msec = 0;
  if (calibrate(ctx, path, scan_msec, npix, counts.data(), out.data()) != 0) {
    state.SkipWithError("calibration failed");
  }
  std::size_t at = 0;
  for (auto _ : state) {
    scan_msec = (scan_msec + 1500) % 86400000;
    calibrate(ctx, path, scan_msec, npix, counts.data() + at * line, out.data() + at * line);
    at = at + 1 == lines ? 0 : at + 1;
    benchmark::ClobberMemory();
  }
  osmi_cal_context_destroy(ctx);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(line));
}

// The floor: int16 -> float32, nothing else, as wide as the machine goes.
// GCC 12's AVX-512 intrinsics pass a deliberately undefined vector as the
// pass-through of their all-ones masks, which -Wmaybe-uninitialized reports
// where they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
[[gnu::target("avx512f,avx512bw,avx512vl")]] void convert_avx512(const std::int16_t* in, float* out,
                                                                 std::size_t n) {
  std::size_t p = 0;
  for (; p + 32 <= n; p += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + p + 16));
    _mm512_storeu_ps(out + p, _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(a)));
    _mm512_storeu_ps(out + p + 16, _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(b)));
  }
  for (; p < n; p += 16) {
    const std::size_t left = n - p;
    const __mmask16 m = left >= 16 ? __mmask16{0xffff} : static_cast<__mmask16>((1u << left) - 1u);
    const __m256i a = _mm256_maskz_loadu_epi16(m, in + p);
    _mm512_mask_storeu_ps(out + p, m, _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(a)));
  }
}

#pragma GCC diagnostic pop

[[gnu::target("avx2")]] void convert_avx2(const std::int16_t* in, float* out, std::size_t n) {
  std::size_t p = 0;
  for (; p + 8 <= n; p += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p));
    _mm256_storeu_ps(out + p, _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(a)));
  }
  for (; p < n; ++p) out[p] = static_cast<float>(in[p]);
}

void convert_sse2(const std::int16_t* in, float* out, std::size_t n) {
  std::size_t p = 0;
  for (; p + 8 <= n; p += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p));
    _mm_storeu_ps(out + p, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(a, a), 16)));
    _mm_storeu_ps(out + p + 4, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(a, a), 16)));
  }
  for (; p < n; ++p) out[p] = static_cast<float>(in[p]);
}

using Convert = void (*)(const std::int16_t*, float*, std::size_t);

Convert best_convert() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl")) {
    return convert_avx512;
  }
  if (__builtin_cpu_supports("avx2")) return convert_avx2;
  return convert_sse2;
}

// One line band by band, as the calibration walks it.
void convert_line(Convert convert, const std::int16_t* in, float* out, std::size_t npix) {
  for (std::size_t b = 0; b < 8; ++b) convert(in + b * npix, out + b * npix, npix);
}

void BM_floor_memory(benchmark::State& state) {
  const Convert convert = best_convert();
  const auto npix = static_cast<std::size_t>(state.range(0));
  const std::size_t line = 8 * npix;
  const std::vector<std::int16_t>& counts = ring_counts(kTypical);
  std::vector<float>& out = ring_values();
  const std::size_t lines = ring_lines(static_cast<std::int32_t>(npix));
  std::size_t at = 0;
  for (auto _ : state) {
    convert_line(convert, counts.data() + at * line, out.data() + at * line, npix);
    at = at + 1 == lines ? 0 : at + 1;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(line));
}

constexpr std::int32_t kLine = 1044;

void BM_calibrate_cache(benchmark::State& state) {
  const std::string& path = table(1);
  const std::vector<std::int16_t>& ring = ring_counts(static_cast<Kind>(state.range(0)));
  const std::vector<std::int16_t> counts(ring.begin(), ring.begin() + 8 * kLine);
  std::vector<float> out(counts.size());
  osmi_cal_context* ctx = osmi_cal_context_create();
  std::int32_t scan_msec = 0;
  if (calibrate(ctx, path, scan_msec, kLine, counts.data(), out.data()) != 0) {
    state.SkipWithError("calibration failed");
  }
  for (auto _ : state) {
    scan_msec = (scan_msec + 1500) % 86400000;
    calibrate(ctx, path, scan_msec, kLine, counts.data(), out.data());
    benchmark::ClobberMemory();
  }
  osmi_cal_context_destroy(ctx);
  state.SetItemsProcessed(state.iterations() * 8 * kLine);
}

void BM_floor_cache(benchmark::State& state) {
  const Convert convert = best_convert();
  const std::vector<std::int16_t> counts(ring_counts(kTypical).begin(),
                                         ring_counts(kTypical).begin() + 8 * kLine);
  std::vector<float> out(counts.size());
  for (auto _ : state) {
    convert_line(convert, counts.data(), out.data(), kLine);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 8 * kLine);
}

void BM_calibrate_per_call(benchmark::State& state) {
  const std::string& path = table(1);
  // Counts and values in arrays of their own, as a caller's would be.
  const std::vector<std::int16_t> counts(ring_counts(kTypical).begin(),
                                         ring_counts(kTypical).begin() + 8 * kLine);
  std::vector<float> out(counts.size());
  osmi_cal_context* ctx = osmi_cal_context_create();
  std::int32_t scan_msec = 0;
  if (calibrate(ctx, path, scan_msec, 1, counts.data(), out.data()) != 0) {
    state.SkipWithError("calibration failed");
  }
  for (auto _ : state) {
    scan_msec = (scan_msec + 1500) % 86400000;
    calibrate(ctx, path, scan_msec, 1, counts.data(), out.data());
    benchmark::ClobberMemory();
  }
  osmi_cal_context_destroy(ctx);
  state.SetItemsProcessed(state.iterations());
}

// --- threads -------------------------------------------------------------------

constexpr std::size_t kThreadLines = 4;  // 200 KB a thread: counts and values stay in its core

const std::string& thread_table(int thread) {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> p;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned k = 0; k < cores; ++k) p.push_back(build_table(1, "thread-" + std::to_string(k)));
    return p;
  }();
  return paths[static_cast<std::size_t>(thread) % paths.size()];
}

void BM_calibrate_threads(benchmark::State& state) {
  const std::string& path = thread_table(state.thread_index());
  const std::size_t line = 8 * kLine;
  const std::vector<std::int16_t>& ring = ring_counts(kTypical);
  const std::size_t first = static_cast<std::size_t>(state.thread_index()) * kThreadLines * line;
  const std::vector<std::int16_t> counts(ring.begin() + first,
                                         ring.begin() + first + kThreadLines * line);
  std::vector<float> out(counts.size());
  osmi_cal_context* ctx = osmi_cal_context_create();
  std::int32_t scan_msec = 0;
  if (calibrate(ctx, path, scan_msec, kLine, counts.data(), out.data()) != 0) {
    state.SkipWithError("calibration failed");
  }
  std::size_t at = 0;
  for (auto _ : state) {
    scan_msec = (scan_msec + 1500) % 86400000;
    calibrate(ctx, path, scan_msec, kLine, counts.data() + at * line, out.data() + at * line);
    at = at + 1 == kThreadLines ? 0 : at + 1;
    benchmark::ClobberMemory();
  }
  osmi_cal_context_destroy(ctx);
  state.SetItemsProcessed(state.iterations());
}

// The yardstick of the threads: K threads each converting its own lines,
// as many and as long as those of BM_calibrate_threads, int16 -> float32 with
// nothing else (the floor of the pixel loop) and no library call. What it
// loses against K times one thread, the machine loses: other work on the
// cores, shared caches and memory.
void BM_floor_threads(benchmark::State& state) {
  const Convert convert = best_convert();
  const std::size_t line = 8 * kLine;
  const std::vector<std::int16_t>& ring = ring_counts(kTypical);
  const std::size_t first = static_cast<std::size_t>(state.thread_index()) * kThreadLines * line;
  const std::vector<std::int16_t> counts(ring.begin() + first,
                                         ring.begin() + first + kThreadLines * line);
  std::vector<float> out(counts.size());
  std::size_t at = 0;
  for (auto _ : state) {
    convert_line(convert, counts.data() + at * line, out.data() + at * line, kLine);
    at = at + 1 == kThreadLines ? 0 : at + 1;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_load_checked)->Arg(1)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_load_bare)->Arg(1)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_load_full);
BENCHMARK(BM_load_bare_full);
BENCHMARK(BM_read_full);
BENCHMARK(BM_calibrate_memory)
    ->ArgsProduct({{1000, 1044, 2000, 5000, 10000}, {kTypical, kClipped}});
BENCHMARK(BM_floor_memory)->Arg(1000)->Arg(1044)->Arg(2000)->Arg(5000)->Arg(10000);
BENCHMARK(BM_calibrate_cache)->Arg(kTypical)->Arg(kClipped);
BENCHMARK(BM_floor_cache);
BENCHMARK(BM_calibrate_per_call);

// Thread counts 1, 2, 4, ... and every core of the machine.
namespace bench {
void register_thread_benchmarks() {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (auto* b : {benchmark::RegisterBenchmark("BM_calibrate_threads", BM_calibrate_threads),
                  benchmark::RegisterBenchmark("BM_floor_threads", BM_floor_threads)}) {
    for (int k = 1; k < cores; k *= 2) b->Threads(k);
    b->Threads(cores)->UseRealTime();
  }
}
}  // namespace bench
