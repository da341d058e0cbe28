// SPDX-License-Identifier: MIT
// One run of the calibration family over one table file, as the table fuzzer
// and the header-mutation survey drive it: a direct load, the same load
// through HDF4 (the table inspection's file identifier with get_index_osmi
// and read_parm_data_osmi), a scan line on the process-wide store and a scan
// line on a context of its own. Each call uses a key never used before, so
// each one loads. Whatever the file holds, every status must be one of the
// documented ones, a failed call must leave its outputs as documented, the
// two routes must give the same status and the same outputs, bit for bit,
// and no file may stay open (HDF4 keeps the descriptor of a copy whose
// record it keeps); anything else aborts, which the fuzzer reports as a
// crash.
#pragma once

#include <osmil1.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support/table_routes.hpp"

namespace osmil1_test {

// A float that no arithmetic produces: a signalling NaN. Arithmetic on a NaN
// gives a quiet one, so a slot still holding this was not written.
inline float canary() { return std::bit_cast<float>(std::uint32_t{0x7fa5a5a5u}); }
inline bool is_canary(float x) { return std::bit_cast<std::uint32_t>(x) == 0x7fa5a5a5u; }

// Aborts, naming the line of exercise_table.hpp whose expectation failed.
inline void require(bool ok, int line = __builtin_LINE()) {
  if (ok) return;
  std::fprintf(stderr, "exercise_table.hpp:%d: expectation failed\n", line);
  std::abort();
}

inline bool load_status(int s) { return s <= 0 && s >= OSMI_CAL_ERR_NO_MEMORY; }

// The scan time asked for: 2002 day 5, with the data running into day 6.
inline constexpr std::int16_t kYear = 2002;
inline constexpr std::int16_t kDay = 5;
inline constexpr std::int16_t kEndDay = 6;
inline constexpr std::int32_t kScanMsec = 50000000;
inline constexpr std::int32_t kPixels = 16;

// Checks one scan line's output: untouched after a failure, every value
// written after success.
inline void check_line(int status, const std::array<float, 8 * kPixels>& out) {
  require(load_status(status));
  for (float x : out) require(status == 0 ? !is_canary(x) : is_canary(x));
}

// Open file descriptors of this process.
inline int open_fds() {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

// The outputs of one load, each float first a canary.
struct LoadOutputs {
  std::int16_t cal_year = -7, cal_day = -7;
  std::int32_t cal_msec = -7;
  float eoffset = canary();
  std::array<float, 8> egain, tempcorr, mirror, t_const, t_linear, t_quadratic;
  std::array<float, 768> slopes, dcs;
  std::array<float, 1044> scan_mod;
  LoadOutputs() {
    for (auto* a : {&egain, &tempcorr, &mirror, &t_const, &t_linear, &t_quadratic})
      a->fill(canary());
    slopes.fill(canary());
    dcs.fill(canary());
    scan_mod.fill(canary());
  }
  template <typename Load>
  int load(Load through, const char* path) {
    return through(path, kYear, kDay, kEndDay, kScanMsec, &cal_year, &cal_day, &cal_msec, &eoffset,
                   egain.data(), tempcorr.data(), mirror.data(), t_const.data(), t_linear.data(),
                   t_quadratic.data(), slopes.data(), dcs.data(), scan_mod.data());
  }
  bool operator==(const LoadOutputs& o) const {
    const auto same = [](const auto& a, const auto& b) {
      return std::memcmp(a.data(), b.data(), sizeof a) == 0;
    };
    return cal_year == o.cal_year && cal_day == o.cal_day && cal_msec == o.cal_msec &&
           std::bit_cast<std::uint32_t>(eoffset) == std::bit_cast<std::uint32_t>(o.eoffset) &&
           same(egain, o.egain) && same(tempcorr, o.tempcorr) && same(mirror, o.mirror) &&
           same(t_const, o.t_const) && same(t_linear, o.t_linear) &&
           same(t_quadratic, o.t_quadratic) && same(slopes, o.slopes) && same(dcs, o.dcs) &&
           same(scan_mod, o.scan_mod);
  }
};

// Returns the status of the direct load. Every call leaves as many files open
// as it found.
inline int exercise_table(const char* path) {
  static std::int32_t key = 0;
  const int fds = open_fds();

  // A direct load. The start of the selected entry is written only when the
  // parameter reads were reached, so it is untouched after -1 from the open
  // and after -3.
  LoadOutputs direct;
  const int status = direct.load(get_cal_osmi, path);
  require(load_status(status));
  // The same load through HDF4.
  LoadOutputs through_hdf4;
  const int hdf4_status = through_hdf4.load(get_cal_through_hdf4, path);
  if (hdf4_status != status || !(through_hdf4 == direct)) {
    std::fprintf(stderr, "%s: status %d through the path, %d through HDF4%s\n", path, status,
                 hdf4_status, through_hdf4 == direct ? "" : ", outputs differ");
    std::abort();
  }
  const std::int16_t cal_year = direct.cal_year, cal_day = direct.cal_day;
  const std::int32_t cal_msec = direct.cal_msec;
  const float eoffset = direct.eoffset;
  const std::array<float, 8>& egain = direct.egain;
  const std::array<float, 1044>& scan_mod = direct.scan_mod;
  if (status == OSMI_CAL_ERR_FILE && cal_year == -7) {
    // Not opened: nothing written at all.
    require(is_canary(eoffset) && is_canary(egain[0]) && is_canary(scan_mod[1043]));
  }
  if (status == OSMI_CAL_ERR_NO_ENTRY) {
    require(cal_year == -7 && cal_day == -7 && cal_msec == -7 && is_canary(egain[0]));
  }
  if (is_canary(eoffset)) {
    // The gains change only together with the offset.
    for (float x : egain) require(is_canary(x));
  }

  // A scan line on the process-wide store, then one on a context.
  std::array<std::int16_t, 8 * kPixels> counts;
  for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = static_cast<std::int16_t>(i * 67);
  std::array<float, 8 * kPixels> out;
  out.fill(canary());
  ++key;
  const int line = calibrate_l1a_osmi(path, kYear, kDay, key, kEndDay, kScanMsec, 0, 1, kPixels,
                                      40, 0, 0, 25, counts.data(), out.data());
  check_line(line, out);

  osmi_cal_context* ctx = osmi_cal_context_create();
  if (ctx != nullptr) {
    out.fill(canary());
    const int own = osmi_cal_context_calibrate(ctx, path, kYear, kDay, key, kEndDay, kScanMsec, 0,
                                               1, kPixels, 55, 0, 0, -3, counts.data(), out.data());
    check_line(own, out);
    osmi_cal_context_destroy(ctx);
  }
  require(open_fds() == fds);
  return status;
}

}  // namespace osmil1_test
