// SPDX-License-Identifier: MIT
// One 1044-pixel Level-1B scan line's geometry, per line, in three forms over
// the same lines:
//  - BM_line_scalar: locate, ctogd (gha 0) and ctotc against the Sun and
//    against the spacecraft, pixel by pixel;
//  - BM_line_batch: osmi_locate_n, osmi_ctogd_n and osmi_ctotc_n twice, one
//    observer array against one target each time;
//  - BM_line_floor: only the maths-library calls the routines make for the
//    line (line_calls.hpp), the same functions with the same arguments, in
//    one bare loop per function.
// The lines follow a sun-synchronous orbit 685 km up on the day side, each
// pixel's view angle across track from +30 to -30 degrees; every pixel meets
// the Earth. sunpos and gmha, one each per line, are the lines' inputs.
#include <benchmark/benchmark.h>
#include <osmil1.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_support.hpp"
#include "line_calls.hpp"

namespace {

constexpr std::size_t kPixels = 1044;
constexpr int kLines = 16;

// kLines lines, a second apart, descending over the day side.
std::vector<bench::LineInput> make_lines() {
  std::vector<bench::LineInput> lines;
  const double rjd = 61212.0;  // 2026 June 21, 12h
  const double radius = bench::kA + 685e3;
  const double incl = 98.2 * bench::kPi / 180.0;
  double sun[3];
  const char *msg = nullptr;
  if (sunpos(sun, &msg, rjd) != 0) std::abort();
  const double gha = gmha(rjd);
  // The node in the Earth-fixed frame two hours west of the Sun, so the
  // descending track crosses the late morning.
  const double node = std::atan2(sun[1], sun[0]) - gha + bench::kPi - 2.0 * bench::kPi / 12.0;
  for (int k = 0; k < kLines; ++k) {
    bench::LineInput l;
    const double u = 2.3 + 1e-3 * k;  // argument of latitude, descending
    const double cu = std::cos(u), su = std::sin(u), cn = std::cos(node), sn = std::sin(node);
    const double ci = std::cos(incl), si = std::sin(incl);
    const double v = 7.5e3;
    l.posvel[0] = radius * (cu * cn - su * ci * sn);
    l.posvel[1] = radius * (cu * sn + su * ci * cn);
    l.posvel[2] = radius * (su * si);
    l.posvel[3] = v * (-su * cn - cu * ci * sn);
    l.posvel[4] = v * (-su * sn + cu * ci * cn);
    l.posvel[5] = v * (cu * si);
    l.att[0] = 0.02 * bench::kPi / 180.0;
    l.att[1] = -0.01 * bench::kPi / 180.0;
    l.att[2] = 0.03 * bench::kPi / 180.0;
    for (std::size_t p = 0; p < kPixels; ++p) {
      l.view.push_back(0.0);
      l.view.push_back(30.0 * bench::kPi / 180.0 * (1.0 - 2.0 * (p + 0.5) / kPixels));
    }
    const double t = rjd + k / 86400.0;
    if (sunpos(l.sun, &msg, t) != 0) std::abort();
    l.gha = gmha(t);
    lines.push_back(l);
  }
  return lines;
}

const std::vector<bench::LineInput> &lines() {
  static const std::vector<bench::LineInput> all = make_lines();
  return all;
}

// The results of a line, in every form.
struct LineOutput {
  std::vector<double> point = std::vector<double>(3 * kPixels);
  std::vector<int> status = std::vector<int>(kPixels);
  std::vector<double> geo = std::vector<double>(3 * kPixels);
  std::vector<double> solar = std::vector<double>(3 * kPixels);   // azimuth, elevation, range
  std::vector<double> sensor = std::vector<double>(3 * kPixels);  // the same
};

void line_scalar(const bench::LineInput &l, LineOutput &out) {
  for (std::size_t p = 0; p < kPixels; ++p) {
    if (locate(l.posvel, l.att, &l.view[2 * p], &out.point[3 * p]) != OSMI_LOCATE_OK) continue;
    ctogd(&out.point[3 * p], &out.geo[3 * p], nullptr, 0.0);
    ctotc(l.sun, &out.geo[3 * p], &out.solar[3 * p], nullptr, l.gha);
    ctotc(l.posvel, &out.geo[3 * p], &out.sensor[3 * p], nullptr, 0.0);
  }
}

void line_batch(const bench::LineInput &l, LineOutput &out) {
  if (osmi_locate_n(kPixels, l.posvel, l.att, l.view.data(), out.point.data(), out.status.data()) !=
      kPixels) {
    std::abort();  // every pixel of these lines meets the Earth
  }
  osmi_ctogd_n(kPixels, out.point.data(), out.geo.data(), nullptr, 0.0);
  osmi_ctotc_n(kPixels, l.sun, 0, out.geo.data(), 3, out.solar.data(), nullptr, l.gha);
  osmi_ctotc_n(kPixels, l.posvel, 0, out.geo.data(), 3, out.sensor.data(), nullptr, 0.0);
}

// The recorded calls of a line, each function in a bare loop; the results
// are summed so that no call can be left out.
double line_floor(const bench::LineCalls &c) {
  double sum = 0.0;
  for (const double x : c.sincos) {
    double s;
    double co;
    ::sincos(x, &s, &co);
    sum += s + co;
  }
  for (const double x : c.sin) sum += std::sin(x);
  for (const double x : c.tan) sum += std::tan(x);
  for (const double x : c.asin) sum += std::asin(x);
  for (const double x : c.sqrt) sum += std::sqrt(x);
  for (std::size_t k = 0; k < c.atan2.size(); k += 2) sum += std::atan2(c.atan2[k], c.atan2[k + 1]);
  for (std::size_t k = 0; k < c.fmod.size(); k += 2) sum += std::fmod(c.fmod[k], c.fmod[k + 1]);
  return sum;
}

// The two routines' forms agree to the bit on these lines, or the benchmark
// is not measuring what it claims.
void check_forms_agree() {
  static bool checked = false;
  if (checked) return;
  for (const bench::LineInput &l : lines()) {
    LineOutput a;
    LineOutput b;
    line_scalar(l, a);
    line_batch(l, b);
    if (a.point != b.point || a.geo != b.geo || a.solar != b.solar || a.sensor != b.sensor) {
      std::fprintf(stderr, "line geometry: the batch and scalar forms differ\n");
      std::abort();
    }
  }
  checked = true;
}

void BM_line_scalar(benchmark::State &state) {
  check_forms_agree();
  LineOutput out;
  int k = 0;
  for (auto _ : state) {
    line_scalar(lines()[k], out);
    k = (k + 1) % kLines;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_line_batch(benchmark::State &state) {
  check_forms_agree();
  LineOutput out;
  int k = 0;
  for (auto _ : state) {
    line_batch(lines()[k], out);
    k = (k + 1) % kLines;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_line_floor(benchmark::State &state) {
  std::vector<bench::LineCalls> calls;
  for (const bench::LineInput &l : lines()) calls.push_back(bench::record_line_calls(l));
  int k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(line_floor(calls[k]));
    k = (k + 1) % kLines;
  }
  state.SetItemsProcessed(state.iterations());
  const bench::LineCalls &c = calls[0];
  state.counters["calls"] = static_cast<double>(c.count());
  state.counters["sincos"] = static_cast<double>(c.sincos.size());
  state.counters["atan2"] = static_cast<double>(c.atan2.size() / 2);
  state.counters["asin"] = static_cast<double>(c.asin.size());
  state.counters["sqrt"] = static_cast<double>(c.sqrt.size());
  state.counters["fmod"] = static_cast<double>(c.fmod.size() / 2);
  state.counters["sin+tan"] = static_cast<double>(c.sin.size() + c.tan.size());
}

}  // namespace

BENCHMARK(BM_line_scalar);
BENCHMARK(BM_line_batch);
BENCHMARK(BM_line_floor);
