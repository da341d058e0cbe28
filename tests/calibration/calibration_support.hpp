// SPDX-License-Identifier: MIT
// Shared pieces of the calibration tests: tables in the scratch directory,
// entries with distinct parameter values, the outputs of one load and what
// they should hold, the expected calibration computed independently of the
// library, and probes of open files, heap and output.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/bits.hpp"
#include "support/scratch.hpp"
#include "support/table_routes.hpp"
#include "table/table_builder.hpp"

namespace osmil1_test {

using osmi_table::Entry;
using osmi_table::Table;

// A well-formed table of these entries.
inline Table table_of(std::vector<Entry> entries) {
  Table t;
  t.entries = std::move(entries);
  return t;
}

// Builds `table` at a new path and returns the path; an empty path when the
// builder failed (the caller's ASSERT shows it).
inline std::string build(const Table& table, const std::string& stem = "table") {
  const std::string path = Scratch::get().path(stem);
  return osmi_table::build_table(table, path).empty() ? path : std::string();
}

// An entry over [start, end] (eyear 0: open) whose parameters all differ from
// each other and from those of other seeds, with magnitudes like a real
// table's: long-term factor near 1, slopes of a few hundredths, DC values of
// a few tens with fractions.
inline Entry entry(int seed, std::int16_t syear, std::int16_t sday, std::int32_t smsec,
                   std::int16_t eyear = 0, std::int16_t eday = 0, std::int32_t emsec = 0) {
  Entry e;
  e.syear = syear;
  e.sday = sday;
  e.smsec = smsec;
  e.eyear = eyear;
  e.eday = eday;
  e.emsec = emsec;
  e.entry_year = static_cast<std::int16_t>(1990 + seed);
  e.entry_day = static_cast<std::int16_t>(seed + 1);
  const float s = static_cast<float>(seed);
  for (int b = 0; b < osmi_table::kBands; ++b) {
    const float fb = static_cast<float>(b);
    e.egain[b] = 100.0f + fb + s;
    e.mirror[b] = 1.0f + 0.003f * fb - 0.0007f * s;
    e.t_const[b] = 0.9f + 0.0123f * fb + 0.0011f * s;
    e.t_linear[b] = 1.3e-7f * (fb + 1.0f) * (1.0f + 0.5f * s);
    e.t_quadratic[b] = -3.1e-14f * (fb + 1.0f);
    e.tempcorr[b] = 0.0011f * (fb - 3.5f) + 0.0001f * s;
    for (int p = 0; p < osmi_table::kPositions; ++p) {
      const float fp = static_cast<float>(p);
      e.slopes[static_cast<std::size_t>(b * 96 + p)] =
          0.021f + 0.0013f * fb + 0.00007f * fp + 0.001f * s;
      e.dcs[static_cast<std::size_t>(b * 96 + p)] = 20.3f + 1.7f * fb + 0.11f * fp + s;
    }
  }
  e.eoffset = 7.25f + s;
  for (int i = 0; i < osmi_table::kScanModValues; ++i) {
    e.scan_mod[static_cast<std::size_t>(i)] = 0.5f * static_cast<float>(i) + s;
  }
  return e;
}

// Days from (y1, d1) to (y2, d2), days of the year counted on from January 1,
// by the standard library's civil calendar.
inline int days_between(int y1, int d1, int y2, int d2) {
  using namespace std::chrono;
  const sys_days a = sys_days{year{y1} / January / 1} + days{d1 - 1};
  const sys_days b = sys_days{year{y2} / January / 1} + days{d2 - 1};
  return static_cast<int>((b - a).count());
}

// The gains of row 4 of the constant gain table, each the float32 nearest
// the decimal: columns 0 and 2 (bands 0-4, bands 5-7) serve pos_index 0 to
// 47, columns 1 and 3 serve 48 to 95.
inline float gain(int band, bool columns_1_3) {
  const char* text =
      band < 5 ? (columns_1_3 ? "3.11499" : "3.17076") : (columns_1_3 ? "3.31671" : "3.0843");
  return std::strtof(text, nullptr);
}

// Band factor and DC value of band b at one position, written out from the
// calibration's arithmetic: time since the entry's start from the data's start
// date and the scan's millisecond, the long-term polynomial in double, the
// mirror and temperature products in float32, slope and gain in double
// rounded once.
struct BandFactor {
  float k;
  float dc;
};
inline BandFactor band_factor(const Entry& e, int start_year, int start_day, std::int32_t scan_msec,
                              int position, bool columns_1_3, std::int16_t temperature, int b) {
  const int dd = days_between(e.syear, e.sday, start_year, start_day);
  const double dt = ((double(dd) * 86400000.0 - double(e.smsec)) + double(scan_msec)) / 60000.0;
  const double dt2 = dt * dt;
  const double poly =
      (double(e.t_linear[b]) * dt + double(e.t_const[b])) + double(e.t_quadratic[b]) * dt2;
  const float a = float(poly) * e.mirror[b];
  const float tc = e.tempcorr[b] * float(temperature);
  const std::size_t at = static_cast<std::size_t>(b * 96 + position);
  const float k = float(((double(a) * (1.0 - double(tc))) * double(e.slopes[at])) /
                        double(gain(b, columns_1_3)));
  return {k, e.dcs[at]};
}

inline float pixel(BandFactor f, std::int16_t count) {
  float v = float(count) - f.dc;
  if (v < 0.0f) v = 0.0f;
  if (v > 1023.0f) v = 1023.0f;
  return v * f.k;
}

// All outputs of one load.
struct Outputs {
  std::int16_t cal_year = -1;
  std::int16_t cal_day = -1;
  std::int32_t cal_msec = -1;
  float eoffset;
  std::array<float, 8> egain, tempcorr, mirror, t_const, t_linear, t_quadratic;
  std::array<float, 768> slopes, dcs;
  std::array<float, 1044> scan_mod;

  // Every float starts as a value no table here holds.
  Outputs() {
    eoffset = -999.0f;
    for (auto* a : {&egain, &tempcorr, &mirror, &t_const, &t_linear, &t_quadratic})
      a->fill(-999.0f);
    slopes.fill(-999.0f);
    dcs.fill(-999.0f);
    scan_mod.fill(-999.0f);
  }

  // get_cal_osmi into these outputs. Unless the test turns it off
  // (OneRoute), the same load runs through HDF4 as well
  // (get_cal_through_hdf4, from the same starting outputs), and its status
  // and every output must be the same, bit for bit.
  int load(const char* path, std::int16_t year, std::int16_t day, std::int16_t end_day,
           std::int32_t msec);
  int load_through_hdf4(const char* path, std::int16_t year, std::int16_t day,
                        std::int16_t end_day, std::int32_t msec) {
    return get_cal_through_hdf4(path, year, day, end_day, msec, &cal_year, &cal_day, &cal_msec,
                                &eoffset, egain.data(), tempcorr.data(), mirror.data(),
                                t_const.data(), t_linear.data(), t_quadratic.data(), slopes.data(),
                                dcs.data(), scan_mod.data());
  }
  bool operator==(const Outputs& o) const {
    return cal_year == o.cal_year && cal_day == o.cal_day && cal_msec == o.cal_msec &&
           std::bit_cast<std::uint32_t>(eoffset) == std::bit_cast<std::uint32_t>(o.eoffset) &&
           std::memcmp(egain.data(), o.egain.data(), sizeof egain) == 0 &&
           std::memcmp(tempcorr.data(), o.tempcorr.data(), sizeof tempcorr) == 0 &&
           std::memcmp(mirror.data(), o.mirror.data(), sizeof mirror) == 0 &&
           std::memcmp(t_const.data(), o.t_const.data(), sizeof t_const) == 0 &&
           std::memcmp(t_linear.data(), o.t_linear.data(), sizeof t_linear) == 0 &&
           std::memcmp(t_quadratic.data(), o.t_quadratic.data(), sizeof t_quadratic) == 0 &&
           std::memcmp(slopes.data(), o.slopes.data(), sizeof slopes) == 0 &&
           std::memcmp(dcs.data(), o.dcs.data(), sizeof dcs) == 0 &&
           std::memcmp(scan_mod.data(), o.scan_mod.data(), sizeof scan_mod) == 0;
  }
};

// Whether Outputs::load compares the two routes: on, but where a test
// changes the table between loads, counts a load's calls, or loads from
// several threads at once (OneRoute turns it off while it lives).
inline bool& compare_routes() {
  static bool on = true;
  return on;
}
struct OneRoute {
  OneRoute() : was(compare_routes()) { compare_routes() = false; }
  ~OneRoute() { compare_routes() = was; }
  OneRoute(const OneRoute&) = delete;
  OneRoute& operator=(const OneRoute&) = delete;
  bool was;
};

inline int Outputs::load(const char* path, std::int16_t year, std::int16_t day,
                         std::int16_t end_day, std::int32_t msec) {
  Outputs through_hdf4 = *this;
  const int status = get_cal_osmi(path, year, day, end_day, msec, &cal_year, &cal_day, &cal_msec,
                                  &eoffset, egain.data(), tempcorr.data(), mirror.data(),
                                  t_const.data(), t_linear.data(), t_quadratic.data(),
                                  slopes.data(), dcs.data(), scan_mod.data());
  if (compare_routes()) {
    const int hdf4_status = through_hdf4.load_through_hdf4(path, year, day, end_day, msec);
    EXPECT_EQ(hdf4_status, status) << "through HDF4, " << (path ? path : "(null)");
    EXPECT_TRUE(through_hdf4 == *this)
        << "the outputs through HDF4 differ, " << (path ? path : "(null)");
  }
  return status;
}

// The same bytes, NaN payloads included.
template <std::size_t N>
bool identical(const std::array<float, N>& a, const std::array<float, N>& b) {
  return std::memcmp(a.data(), b.data(), sizeof(float) * N) == 0;
}
template <std::size_t N>
bool untouched(const std::array<float, N>& a) {
  for (float x : a) {
    if (x != -999.0f) return false;
  }
  return true;
}

// Output groups, in the order a load writes them.
enum Group : unsigned {
  kStart = 1u << 0,  // cal_year, cal_day, cal_msec
  kElectronics = 1u << 1,
  kMirror = 1u << 2,
  kTConst = 1u << 3,
  kTLinear = 1u << 4,
  kTQuadratic = 1u << 5,
  kTempCorr = 1u << 6,
  kSlopes = 1u << 7,
  kDcs = 1u << 8,
  kScanMod = 1u << 9,
  kAll = (1u << 10) - 1,
};

// Each group holds either the entry's values (written) or the start values.
inline void expect_groups(const Outputs& o, const Entry& e, unsigned written) {
  if (written & kStart) {
    EXPECT_EQ(o.cal_year, e.syear);
    EXPECT_EQ(o.cal_day, e.sday);
    EXPECT_EQ(o.cal_msec, e.smsec);
  } else {
    EXPECT_EQ(o.cal_year, -1);
    EXPECT_EQ(o.cal_day, -1);
    EXPECT_EQ(o.cal_msec, -1);
  }
  if (written & kElectronics) {
    EXPECT_TRUE(identical(o.egain, e.egain));
    EXPECT_EXACT_BITS(o.eoffset, e.eoffset);
  } else {
    EXPECT_TRUE(untouched(o.egain));
    EXPECT_EQ(o.eoffset, -999.0f);
  }
  auto check = [&](unsigned group, const auto& out, const auto& want, const char* name) {
    if (written & group) {
      EXPECT_TRUE(identical(out, want)) << name << " should hold the entry's values";
    } else {
      EXPECT_TRUE(untouched(out)) << name << " should be untouched";
    }
  };
  check(kMirror, o.mirror, e.mirror, "mirror");
  check(kTConst, o.t_const, e.t_const, "t_const");
  check(kTLinear, o.t_linear, e.t_linear, "t_linear");
  check(kTQuadratic, o.t_quadratic, e.t_quadratic, "t_quadratic");
  check(kTempCorr, o.tempcorr, e.tempcorr, "tempcorr");
  check(kSlopes, o.slopes, e.slopes, "slopes");
  check(kDcs, o.dcs, e.dcs, "dcs");
  check(kScanMod, o.scan_mod, e.scan_mod, "scan_mod");
}

// True when the outputs hold what a failed load may leave: in the order the
// load writes them, groups that hold the entry's values, then at most one
// group that holds anything (the one whose read failed), then untouched
// groups.
inline bool written_in_load_order(const Outputs& o, const Entry& e) {
  enum State { kRight, kOther, kUntouched };
  auto state = [](bool right, bool clean) { return right ? kRight : clean ? kUntouched : kOther; };
  const State states[] = {
      state(o.cal_year == e.syear && o.cal_day == e.sday && o.cal_msec == e.smsec,
            o.cal_year == -1 && o.cal_day == -1 && o.cal_msec == -1),
      state(identical(o.egain, e.egain) && std::bit_cast<std::uint32_t>(o.eoffset) ==
                                               std::bit_cast<std::uint32_t>(e.eoffset),
            untouched(o.egain) && o.eoffset == -999.0f),
      state(identical(o.mirror, e.mirror), untouched(o.mirror)),
      state(identical(o.t_const, e.t_const), untouched(o.t_const)),
      state(identical(o.t_linear, e.t_linear), untouched(o.t_linear)),
      state(identical(o.t_quadratic, e.t_quadratic), untouched(o.t_quadratic)),
      state(identical(o.tempcorr, e.tempcorr), untouched(o.tempcorr)),
      state(identical(o.slopes, e.slopes), untouched(o.slopes)),
      state(identical(o.dcs, e.dcs), untouched(o.dcs)),
      state(identical(o.scan_mod, e.scan_mod), untouched(o.scan_mod)),
  };
  State last = kRight;
  for (const State s : states) {
    if (s < last || (s == kOther && last == kOther)) return false;
    last = s;
  }
  return true;
}

// Waits until the last change of files written so far lies well past the
// granularity of the kernel's file times: a later change that leaves the
// times as they are (a store through a shared mapping) is then one that no
// comparison of the file's state could tell.
inline void let_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// Open file descriptors of this process.
inline int open_fds() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// Bytes of heap in use.
inline std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Sends this process's standard output and error into a file while it lives;
// text() gives what was written.
class CapturedOutput {
 public:
  CapturedOutput() {
    path_ = Scratch::get().path("output");
    fd_ = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out_ = ::dup(1);
    saved_err_ = ::dup(2);
    ::dup2(fd_, 1);
    ::dup2(fd_, 2);
  }
  ~CapturedOutput() { restore(); }
  std::string text() {
    restore();
    std::string s;
    if (FILE* f = std::fopen(path_.c_str(), "rb")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
      std::fclose(f);
    }
    return s;
  }

 private:
  void restore() {
    if (fd_ < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out_, 1);
    ::dup2(saved_err_, 2);
    ::close(saved_out_);
    ::close(saved_err_);
    ::close(fd_);
    fd_ = -1;
  }
  std::string path_;
  int fd_ = -1;
  int saved_out_ = -1;
  int saved_err_ = -1;
};

}  // namespace osmil1_test
