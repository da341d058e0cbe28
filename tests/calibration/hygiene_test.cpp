// SPDX-License-Identifier: MIT
// What the calibration family leaves behind: no open files and no heap after
// any failing call, however often repeated, and no output on any path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <hdf/hdf.h>
#include <osmil1.h>
#include <sys/resource.h>
#include <unistd.h>

// HDF4's FAIL and SUCCEED (its statuses) stand in for gtest's macros of the
// same names here: gtest's are spelt GTEST_FAIL and GTEST_SUCCEED.
#include <cstring>
#include <functional>

#include "calibration/calibration_support.hpp"

namespace {

using namespace osmil1_test;
using osmi_table::Container;
using osmi_table::FieldChange;
using osmi_table::RecordCount;
using osmi_table::StoredType;

struct LoadOutputs {
  std::int16_t year, day;
  std::int32_t msec;
  float eoffset, egain[8], tempcorr[8], mirror[8], t_const[8], t_linear[8], t_quadratic[8],
      slopes[768], dcs[768], scan_mod[1044];
};

int load(const std::string& path, LoadOutputs& o, std::int16_t year = 2002) {
  return get_cal_osmi(path.c_str(), year, 5, 5, 1000, &o.year, &o.day, &o.msec, &o.eoffset, o.egain,
                      o.tempcorr, o.mirror, o.t_const, o.t_linear, o.t_quadratic, o.slopes, o.dcs,
                      o.scan_mod);
}

Table base() {
  return table_of({entry(0, 2000, 1, 0), entry(1, 2001, 1, 0), entry(2, 2002, 1, 0)});
}

// One failing call of each kind, with its status.
struct Failing {
  const char* name;
  std::function<int()> call;
  int status;
};

std::vector<Failing> failing_calls(LoadOutputs& o) {
  std::vector<Failing> calls;
  auto table = [&](const char* name, const std::function<void(Table&)>& change, int status) {
    Table t = base();
    change(t);
    const std::string path = build(t, "hygiene");
    calls.push_back({name, [path, &o] { return load(path, o); }, status});
  };
  table(
      "not HDF", [](Table& t) { t.container = Container::not_hdf; }, OSMI_CAL_ERR_FILE);
  table(
      "truncated header",
      [](Table& t) {
        t.container = Container::truncated;
        t.truncate_to = 300;
      },
      OSMI_CAL_ERR_FILE);
  {
    // Cut inside the records of the last vdatas.
    Table t = base();
    const std::string full = build(t);
    t.container = Container::truncated;
    t.truncate_to = std::filesystem::file_size(full) - 2000;
    const std::string path = build(t, "hygiene");
    calls.push_back({"truncated records", [path, &o] { return load(path, o); }, OSMI_CAL_ERR_FILE});
  }
  table(
      "no CalTime", [](Table& t) { t.omit_vdatas = {"CalTime"}; }, OSMI_CAL_ERR_READ);
  table(
      "no ScanMod", [](Table& t) { t.omit_vdatas = {"ScanMod"}; }, OSMI_CAL_ERR_READ);
  table(
      "Longterm field of another type",
      [](Table& t) {
        t.field_changes = {{"Longterm", "t_linear4", false, StoredType::float64, 1}};
      },
      OSMI_CAL_ERR_READ);
  table(
      "Slopes field of another order",
      [](Table& t) {
        t.field_changes = {{"Slopes", "slope0_00", false, StoredType::float32, 7}};
      },
      OSMI_CAL_ERR_READ);
  table(
      "empty CalTime",
      [](Table& t) {
        t.record_counts = {RecordCount{"CalTime", 0}};
      },
      OSMI_CAL_ERR_NO_ENTRY);
  table(
      "DCs shorter than the index",
      [](Table& t) {
        t.record_counts = {RecordCount{"DCs", 1}};
      },
      OSMI_CAL_ERR_READ);
  table(
      "external DCs", [](Table& t) { t.external_vdata = "DCs"; }, OSMI_CAL_ERR_READ);
  table(
      "CalTime claims 2^31 - 1 records", [](Table& t) { t.claimed_caltime_records = 2147483647; },
      OSMI_CAL_ERR_READ);
  table(
      "no entry covers", [](Table& t) { t.entries = {entry(0, 2010, 1, 0)}; },
      OSMI_CAL_ERR_NO_ENTRY);
  calls.push_back(
      {"no such file", [&o] { return load("/nonexistent/table.hdf", o); }, OSMI_CAL_ERR_FILE});
  calls.push_back({"invalid file id",
                   [&o] { return get_index_osmi(-1, 2002, 5, 5, 0, &o.year, &o.day, &o.msec); },
                   OSMI_CAL_ERR_READ});
  calls.push_back({"parameters of an invalid file id",
                   [&o] {
                     return read_parm_data_osmi(-1, -1, 0, &o.eoffset, o.egain, o.tempcorr,
                                                o.mirror, o.t_const, o.t_linear, o.t_quadratic,
                                                o.slopes, o.dcs, o.scan_mod);
                   },
                   OSMI_CAL_ERR_READ});
  // Calibration calls that fail: each one a new key, so each one loads.
  calls.push_back({"calibration with a failing load",
                   [&o] {
                     static std::int32_t msec = 0;
                     std::int16_t counts[8] = {};
                     return calibrate_l1a_osmi("/nonexistent/table.hdf", 2002, 5, ++msec, 5, 0, 0,
                                               1, 1, 0, 0, 0, 0, counts, o.slopes);
                   },
                   OSMI_CAL_ERR_FILE});
  calls.push_back({"calibration with a bad argument",
                   [&o] {
                     return calibrate_l1a_osmi("/nonexistent/table.hdf", 2002, 5, 0, 5, 0, 0, 1, 1,
                                               96, 0, 0, 0, nullptr, o.slopes);
                   },
                   OSMI_CAL_ERR_ARGUMENT});
  return calls;
}

TEST(Hygiene, FailingCallsRepeatedLeaveNoFilesAndNoHeapBehind) {
  LoadOutputs o;
  const std::vector<Failing> calls = failing_calls(o);
  for (const Failing& f : calls) {
    // HDF4 grows its caches over the first few hundred calls, then stays:
    // measure after them.
    for (int i = 0; i < 500; ++i) ASSERT_EQ(f.call(), f.status) << f.name;
    const int fds = open_fds();
    const std::size_t heap = heap_in_use();
    for (int i = 0; i < 2000; ++i) {
      if (f.call() != f.status) GTEST_FAIL() << f.name << ", call " << i;
    }
    EXPECT_EQ(open_fds(), fds) << f.name;
    // Well under one byte per call.
    EXPECT_LE(heap_in_use(), heap + 1024) << f.name << ": heap grew from " << heap;
  }
}

TEST(Hygiene, RepeatedLoadsLeaveNoFilesAndNoHeapBehind) {
  LoadOutputs o;
  const std::string path = build(base());
  ASSERT_FALSE(path.empty());
  for (int i = 0; i < 500; ++i) ASSERT_EQ(load(path, o), 0);
  const int fds = open_fds();
  const std::size_t heap = heap_in_use();
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(load(path, o), 0);
  EXPECT_EQ(open_fds(), fds);
  EXPECT_LE(heap_in_use(), heap + 1024);
}

TEST(Hygiene, NothingIsPrintedOnAnyPath) {
  LoadOutputs o;
  const std::vector<Failing> calls = failing_calls(o);
  const std::string good = build(base());
  std::vector<int> statuses;
  std::string printed;
  {
    CapturedOutput capture;
    for (const Failing& f : calls) statuses.push_back(f.call());
    statuses.push_back(load(good, o));
    printed = capture.text();
  }
  EXPECT_EQ(printed, "");
  for (std::size_t i = 0; i < calls.size(); ++i)
    EXPECT_EQ(statuses[i], calls[i].status) << calls[i].name;
  EXPECT_EQ(statuses.back(), 0);
}

// HDF4 keeps a record per file name and hands a record still open to the
// next Hopen of the same name. Records of "/proc/self/fd/N" for the numbers
// a load's descriptors take first (here the caller's own, of another table,
// opened under those names and kept open, as an inspection that failed
// inside HDF4 leaves its own) are never handed to a load, which calls no
// HDF4 routine, nor to the same load through HDF4 (Outputs::load runs both),
// which opens its sealed copy, or, under a file-size limit below the table's
// size, the descriptor of the table itself, by a name of its own.
TEST(Hygiene, AFileRecordOfADescriptorsNameIsNeverHandedToALoad) {
  const Entry a = entry(31, 2001, 1, 0);
  const Entry b = entry(32, 2001, 1, 0);
  const std::string path_a = build(table_of({entry(30, 2000, 1, 0), a}), "record-a");
  const std::string path_b = build(table_of({entry(33, 2000, 1, 0), b}), "record-b");
  ASSERT_FALSE(path_a.empty());
  ASSERT_FALSE(path_b.empty());
  const rlim_t table_bytes = std::filesystem::file_size(path_b);
  for (const bool size_limited : {false, true}) {
    SCOPED_TRACE(size_limited ? "under a file-size limit" : "on the sealed copy");
    std::vector<int> fds;
    std::vector<int32> files;
    for (int i = 0; i < 8; ++i) fds.push_back(::open(path_a.c_str(), O_RDONLY | O_CLOEXEC));
    for (const int fd : fds) {
      ASSERT_GE(fd, 0);
      files.push_back(Hopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), DFACC_READ, 0));
      ASSERT_NE(files.back(), FAIL);
    }
    for (const int fd : fds) ::close(fd);
    const int open_before = open_fds();

    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    if (size_limited) {
      struct rlimit lowered = saved;
      lowered.rlim_cur = table_bytes - 1;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    }
    Outputs o;
    const int status = o.load(path_b.c_str(), 2002, 5, 5, 1000);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(status, 0);
    expect_groups(o, b, kAll);
    EXPECT_EQ(open_fds(), open_before);

    // The caller's records are its own still.
    for (const int32 file : files) EXPECT_EQ(Hclose(file), SUCCEED);
  }
}

}  // namespace
