// SPDX-License-Identifier: MIT
// Fault injection into the table reader. This test links a static copy of the
// calibration code in which pread, VSread, Hclose, SDend and the C++
// allocation functions are wrapped at link time
// (tests/calibration/CMakeLists.txt), so that any one call of them can be
// made to fail: the N-th allocation returns null, the N-th read of the file
// fails as on a disk error, the N-th VSread likewise, and Hclose or SDend
// report a failure after doing their work. A load through a path reads the
// file itself (pread, allocations); the same load through HDF4 (the table
// inspection's file identifier with get_index_osmi and read_parm_data_osmi)
// calls VSread, Hclose and SDend. Driven over every N along a successful
// load, each failure must give its documented status and outputs, leave no
// file open and nothing of the reader's allocated, and leave a context's store
// as it was, so that the load is tried again by the next call.
#include <gtest/gtest.h>
#include <hdf/hdf.h>
#include <hdf/mfhdf.h>
#include <osmil1.h>

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <tuple>
#include <vector>

#include "calibration/calibration_support.hpp"

namespace faults {

enum Site { kAllocation, kFileRead, kRead, kHclose, kSdend, kSites };
const char* const kSiteNames[kSites] = {"allocation", "pread", "VSread", "Hclose", "SDend"};
// The sites of a load through a path, and of a load through HDF4.
constexpr Site kPathSites[] = {kAllocation, kFileRead};
constexpr Site kHdf4Sites[] = {kRead, kHclose, kSdend};

// While armed, every call of a wrapped function counts at its site, and the
// fail_at-th call at the armed site fails (fail_at 0: none fails).
struct State {
  bool armed = false;
  Site site = kAllocation;
  int fail_at = 0;
  int calls[kSites] = {};
  // Blocks allocated while armed and not yet freed.
  void* live[256] = {};
  int live_count = 0;
};
State state;

void arm(Site site, int fail_at) {
  state = State{};
  state.armed = true;
  state.site = site;
  state.fail_at = fail_at;
}
void disarm() { state.armed = false; }

bool fails(Site site) {
  if (!state.armed) return false;
  return ++state.calls[site] == state.fail_at && site == state.site;
}

void track(void* p) {
  if (!state.armed || p == nullptr) return;
  for (void*& slot : state.live) {
    if (slot == nullptr) {
      slot = p;
      ++state.live_count;
      return;
    }
  }
}
void untrack(void* p) {
  if (state.live_count == 0) return;
  for (void*& slot : state.live) {
    if (p != nullptr && slot == p) {
      slot = nullptr;
      --state.live_count;
      return;
    }
  }
}

}  // namespace faults

// The wrappers. __real_X is the function X itself.
extern "C" {
ssize_t __real_pread(int fd, void* buf, std::size_t n, off_t offset);
int32 __real_VSread(int32 vdata_id, uint8* buf, int32 records, int32 interlace);
intn __real_Hclose(int32 file_id);
intn __real_SDend(int32 sd_id);
void* __real__ZnwmRKSt9nothrow_t(std::size_t n, const std::nothrow_t& t);
void* __real__ZnamRKSt9nothrow_t(std::size_t n, const std::nothrow_t& t);
void* __real__Znwm(std::size_t n);
void* __real__Znam(std::size_t n);
void __real__ZdlPv(void* p);
void __real__ZdlPvm(void* p, std::size_t n);
void __real__ZdaPv(void* p);
void __real__ZdaPvm(void* p, std::size_t n);

ssize_t __wrap_pread(int fd, void* buf, std::size_t n, off_t offset) {
  if (faults::fails(faults::kFileRead)) {
    errno = EIO;
    return -1;
  }
  return __real_pread(fd, buf, n, offset);
}
int32 __wrap_VSread(int32 vdata_id, uint8* buf, int32 records, int32 interlace) {
  if (faults::fails(faults::kRead)) return FAIL;
  return __real_VSread(vdata_id, buf, records, interlace);
}
// Closing does its work and then reports a failure, like a close(2) that
// returns an I/O error: the file must still end up closed.
intn __wrap_Hclose(int32 file_id) {
  const intn status = __real_Hclose(file_id);
  return faults::fails(faults::kHclose) ? FAIL : status;
}
intn __wrap_SDend(int32 sd_id) {
  const intn status = __real_SDend(sd_id);
  return faults::fails(faults::kSdend) ? FAIL : status;
}

void* __wrap__ZnwmRKSt9nothrow_t(std::size_t n, const std::nothrow_t& t) {
  if (faults::fails(faults::kAllocation)) return nullptr;
  void* p = __real__ZnwmRKSt9nothrow_t(n, t);
  faults::track(p);
  return p;
}
void* __wrap__ZnamRKSt9nothrow_t(std::size_t n, const std::nothrow_t& t) {
  if (faults::fails(faults::kAllocation)) return nullptr;
  void* p = __real__ZnamRKSt9nothrow_t(n, t);
  faults::track(p);
  return p;
}
void* __wrap__Znwm(std::size_t n) {
  if (faults::fails(faults::kAllocation)) throw std::bad_alloc();
  void* p = __real__Znwm(n);
  faults::track(p);
  return p;
}
void* __wrap__Znam(std::size_t n) {
  if (faults::fails(faults::kAllocation)) throw std::bad_alloc();
  void* p = __real__Znam(n);
  faults::track(p);
  return p;
}
void __wrap__ZdlPv(void* p) {
  faults::untrack(p);
  __real__ZdlPv(p);
}
void __wrap__ZdlPvm(void* p, std::size_t n) {
  faults::untrack(p);
  __real__ZdlPvm(p, n);
}
void __wrap__ZdaPv(void* p) {
  faults::untrack(p);
  __real__ZdaPv(p);
}
void __wrap__ZdaPvm(void* p, std::size_t n) {
  faults::untrack(p);
  __real__ZdaPvm(p, n);
}
}

namespace {

using namespace osmil1_test;
using faults::Site;

// The VSread calls of a load through HDF4, in order: the eight "CalTime"
// fields, then one per parameter list.
constexpr int kCalTimeReads = 8;
constexpr int kRequiredCalTimeReads = 6;  // entry_year, entry_day are untested
constexpr unsigned kParameterGroups[] = {kElectronics, kMirror,   kTConst, kTLinear, kTQuadratic,
                                         kTempCorr,    kSlopes,   kDcs,    kScanMod};
constexpr int kReads = kCalTimeReads + 9;

// What a load gives when the n-th call at `site` fails: its status and the
// output groups written. A failed read of the file (pread) has no fixed
// status: -1 while the file's structure is read, -2 after, 0 for the
// untested fields (any of the three; checked by written_in_load_order).
struct Expected {
  int status;
  unsigned written;
};
Expected expected(Site site, int n) {
  switch (site) {
    case faults::kAllocation:
      // Every allocation of a load comes before its parameter reads.
      return {OSMI_CAL_ERR_NO_MEMORY, 0};
    case faults::kRead:
      if (n <= kRequiredCalTimeReads) return {OSMI_CAL_ERR_READ, 0};
      if (n <= kCalTimeReads) return {OSMI_CAL_OK, kAll};
      // The entry's start and the lists read before the failing one hold
      // the entry's values; a failed read writes nothing.
      {
        unsigned written = kStart;
        for (int read = kCalTimeReads + 1; read < n; ++read)
          written |= kParameterGroups[read - kCalTimeReads - 1];
        return {OSMI_CAL_ERR_READ, written};
      }
    default:
      return {OSMI_CAL_ERR_FILE, kAll};
  }
}

// True when a load's status and outputs are what the n-th failure at `site`
// gives.
bool as_expected(Site site, int n, int status, const Outputs& o, const Entry& e) {
  if (site != faults::kFileRead) {
    const Expected want = expected(site, n);
    expect_groups(o, e, want.written);
    return status == want.status;
  }
  if (status == OSMI_CAL_OK) {
    expect_groups(o, e, kAll);
    return true;
  }
  return (status == OSMI_CAL_ERR_FILE || status == OSMI_CAL_ERR_READ) &&
         written_in_load_order(o, e);
}

// The table the loads read: entry 1 covers the scan time.
const std::vector<Entry>& entries() {
  static const std::vector<Entry> e = {entry(3, 2000, 1, 0), entry(4, 2001, 1, 0)};
  return e;
}
const std::string& table() {
  static const std::string path = build(table_of(entries()), "faults");
  return path;
}

// A load through the path, or the same load through HDF4.
int load(Outputs& o, bool through_hdf4) {
  return through_hdf4 ? o.load_through_hdf4(table().c_str(), 2002, 5, 5, 1000)
                      : o.load(table().c_str(), 2002, 5, 5, 1000);
}

// Calls at each site during one clean load.
std::vector<int> calls_of_a_load(bool through_hdf4) {
  Outputs o;
  EXPECT_FALSE(table().empty());  // built before anything is counted
  faults::arm(faults::kAllocation, 0);
  const int status = load(o, through_hdf4);
  faults::disarm();
  EXPECT_EQ(status, 0);
  return {faults::state.calls, faults::state.calls + faults::kSites};
}

TEST(Faults, ALoadMakesTheCallsItShould) {
  ASSERT_FALSE(table().empty());
  compare_routes() = false;
  const std::vector<int> calls = calls_of_a_load(false);
  // The blocks of the file kept while it is read, the list of the file's
  // descriptors for its check, and for the reader with the vdatas' names
  // (three), the vdata-header buffer, the buffers of the vgroup and
  // scientific-data checks (two for each of five tags) and the eight
  // "CalTime" working buffers. No HDF4 call.
  EXPECT_EQ(calls[faults::kAllocation], 24);
  EXPECT_GT(calls[faults::kFileRead], 0);
  EXPECT_EQ(calls[faults::kRead], 0);
  EXPECT_EQ(calls[faults::kHclose], 0);
  EXPECT_EQ(calls[faults::kSdend], 0);
  EXPECT_EQ(faults::state.live_count, 0);
  // Through HDF4: eight "CalTime" reads and nine parameter reads, one close
  // of each kind.
  const std::vector<int> hdf4 = calls_of_a_load(true);
  EXPECT_EQ(hdf4[faults::kRead], kReads);
  EXPECT_EQ(hdf4[faults::kHclose], 1);
  EXPECT_EQ(hdf4[faults::kSdend], 1);
}

TEST(Faults, EveryFailureOfALoadHasItsStatusAndOutputsAndReleasesAll) {
  ASSERT_FALSE(table().empty());
  compare_routes() = false;
  for (const bool through_hdf4 : {false, true}) {
    SCOPED_TRACE(through_hdf4 ? "through HDF4" : "through the path");
    const std::vector<int> calls = calls_of_a_load(through_hdf4);
    const std::vector<Site> sites =
        through_hdf4
            ? std::vector<Site>(std::begin(faults::kHdf4Sites), std::end(faults::kHdf4Sites))
            : std::vector<Site>(std::begin(faults::kPathSites), std::end(faults::kPathSites));
    for (const Site site : sites) {
      for (int n = 1; n <= calls[site]; ++n) {
        SCOPED_TRACE(std::string(faults::kSiteNames[site]) + " " + std::to_string(n));
        const int fds = open_fds();
        Outputs o;
        faults::arm(site, n);
        const int status = load(o, through_hdf4);
        faults::disarm();
        EXPECT_TRUE(as_expected(site, n, status, o, entries()[1])) << "status " << status;
        // A close that HDF4 reports as failed closes the table's copy too.
        EXPECT_EQ(open_fds(), fds) << "a file was left open";
        EXPECT_EQ(faults::state.live_count, 0) << "a working buffer was not freed";
      }
    }
  }
  // And the table loads in full afterwards.
  Outputs o;
  ASSERT_EQ(load(o, false), 0);
  expect_groups(o, entries()[1], kAll);
}

// A scan line through a context, and the line its entry should give.
constexpr std::int32_t kPixels = 8;
struct Line {
  std::int32_t start_msec;
  std::vector<float> out = std::vector<float>(8 * kPixels, -12345.0f);
};
const std::vector<std::int16_t>& counts() {
  static const std::vector<std::int16_t> c = [] {
    std::vector<std::int16_t> v(8 * kPixels);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::int16_t>(20 + 97 * i);
    return v;
  }();
  return c;
}
int calibrate(osmi_cal_context* ctx, const std::string& path, Line& line) {
  return osmi_cal_context_calibrate(ctx, path.c_str(), 2002, 5, line.start_msec, 5, 1000, 0, 1,
                                    kPixels, 10, 0, 0, 7, counts().data(), line.out.data());
}
std::vector<float> expected_line(const Entry& e) {
  std::vector<float> want(8 * kPixels);
  for (int b = 0; b < 8; ++b) {
    const BandFactor f = band_factor(e, 2002, 5, 1000, 95 - 10, false, 7, b);
    for (int p = 0; p < kPixels; ++p) {
      const auto i = static_cast<std::size_t>(b * kPixels + p);
      want[i] = pixel(f, counts()[i]);
    }
  }
  return want;
}
void expect_line(const Line& line, const std::vector<float>& want, const char* what) {
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_EXACT_BITS(line.out[i], want[i]) << what << ", element " << i;
  }
}

TEST(Faults, AFailedLoadLeavesTheContextsStoreAndIsTriedAgain) {
  // Table A is loaded under key 1; every faulty load is of table B under
  // key 2. Entry 1 of each covers the scan time.
  const Entry a = entry(11, 2001, 1, 0);
  const Entry b = entry(12, 2001, 1, 0);
  const std::string path_a = build(table_of({entry(10, 2000, 1, 0), a}), "faults-a");
  const std::string path_b = build(table_of({entry(13, 2000, 1, 0), b}), "faults-b");
  ASSERT_FALSE(path_a.empty());
  ASSERT_FALSE(path_b.empty());
  const std::vector<float> line_a = expected_line(a);
  const std::vector<float> line_b = expected_line(b);
  compare_routes() = false;
  const std::vector<int> calls = calls_of_a_load(false);

  for (const Site site : faults::kPathSites) {
    for (int n = 1; n <= calls[site]; ++n) {
      SCOPED_TRACE(std::string(faults::kSiteNames[site]) + " " + std::to_string(n));
      osmi_cal_context* ctx = osmi_cal_context_create();
      ASSERT_NE(ctx, nullptr);
      Line first{1};
      ASSERT_EQ(calibrate(ctx, path_a, first), 0);
      const int fds = open_fds();

      // The faulty load: its status; after a failure nothing written.
      Line faulty{2};
      faults::arm(site, n);
      const int status = calibrate(ctx, path_b, faulty);
      faults::disarm();
      if (site == faults::kAllocation) {
        EXPECT_EQ(status, OSMI_CAL_ERR_NO_MEMORY);
      } else {
        EXPECT_TRUE(status == 0 || status == OSMI_CAL_ERR_FILE || status == OSMI_CAL_ERR_READ)
            << status;
      }
      EXPECT_EQ(open_fds(), fds);
      EXPECT_EQ(faults::state.live_count, 0);
      if (status != 0) {
        for (float x : faulty.out) ASSERT_EQ(x, -12345.0f) << "calibrated written after a failure";

        // Key 1 is still the context's: no load (no read at all), table A.
        Line again{1};
        faults::arm(faults::kAllocation, 0);
        ASSERT_EQ(calibrate(ctx, path_a, again), 0);
        faults::disarm();
        EXPECT_EQ(faults::state.calls[faults::kFileRead], 0) << "the store's key was lost";
        expect_line(again, line_a, "the store after a failed load");
      } else {
        expect_line(faulty, line_b, "a load that succeeded");
      }

      // Key 2 again: loaded now if it was not, and table B.
      Line retry{2};
      faults::arm(faults::kAllocation, 0);
      ASSERT_EQ(calibrate(ctx, path_b, retry), 0);
      faults::disarm();
      EXPECT_EQ(faults::state.calls[faults::kFileRead] > 0, status != 0);
      expect_line(retry, line_b, "the retried load");
      osmi_cal_context_destroy(ctx);
    }
  }
}

TEST(Faults, ACalibrationThatCannotLoadLeavesTheProcessStoreToo) {
  // calibrate_l1a_osmi runs on the same context type; one failure of each
  // kind through it.
  const Entry a = entry(21, 2001, 1, 0);
  const std::string path = build(table_of({entry(20, 2000, 1, 0), a}), "faults-process");
  ASSERT_FALSE(path.empty());
  const std::vector<float> want = expected_line(a);
  std::vector<float> out(8 * kPixels);
  auto line = [&](std::int32_t start_msec) {
    return calibrate_l1a_osmi(path.c_str(), 2002, 5, start_msec, 5, 1000, 0, 1, kPixels, 10, 0, 0,
                              7, counts().data(), out.data());
  };
  ASSERT_EQ(line(100), 0);
  // The third allocation, the first read of the file (its structure) and
  // the last (of "ScanMod").
  faults::arm(faults::kAllocation, 0);
  ASSERT_EQ(line(99), 0);
  faults::disarm();
  const int file_reads = faults::state.calls[faults::kFileRead];
  ASSERT_EQ(line(100), 0);
  for (const auto& [site, n, status] :
       {std::tuple{faults::kAllocation, 3, OSMI_CAL_ERR_NO_MEMORY},
        std::tuple{faults::kFileRead, 1, OSMI_CAL_ERR_FILE},
        std::tuple{faults::kFileRead, file_reads, OSMI_CAL_ERR_READ}}) {
    SCOPED_TRACE(faults::kSiteNames[site]);
    std::fill(out.begin(), out.end(), -12345.0f);
    faults::arm(site, n);
    EXPECT_EQ(line(101), status);
    faults::disarm();
    EXPECT_EQ(out[0], -12345.0f);
    faults::arm(faults::kAllocation, 0);
    ASSERT_EQ(line(100), 0);  // the old key: no load
    faults::disarm();
    EXPECT_EQ(faults::state.calls[faults::kFileRead], 0);
    Line got{100};
    got.out = out;
    expect_line(got, want, "process store");
  }
}

TEST(Faults, ContextCreationWithoutMemoryGivesNull) {
  faults::arm(faults::kAllocation, 1);
  osmi_cal_context* ctx = osmi_cal_context_create();
  faults::disarm();
  EXPECT_EQ(ctx, nullptr);
  EXPECT_EQ(faults::state.live_count, 0);
}

}  // namespace
