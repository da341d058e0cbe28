// SPDX-License-Identifier: MIT
// The Level-1A reader on granules written here: blocks of any size and
// start give the lines written, and damaged or degenerate granules are
// refused by name.
#include <gtest/gtest.h>
#include <hdf5.h>
#include <libdeflate.h>
#include <netcdf.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "l1a/l1a.hpp"
#include "l1b/l1b.hpp"
#include "table/table_builder.hpp"
#include "table/table_json.hpp"
#include "tools/run_command.hpp"

namespace {

namespace fs = std::filesystem;
using osmil1_test::read_file;
using osmil1_test::run_osmi_l1;
using osmil1_test::TempDir;
using osmil1_test::write_file;

bool contains(const std::string &haystack, const std::string &needle) {
  return haystack.find(needle) != std::string::npos;
}

// A granule of `lines` lines and `pixels` pixels whose every value differs
// from the others, starting a second before midnight of day 172 of 2026.
osmi_l1a::L1A make_granule(long lines, long pixels) {
  osmi_l1a::L1A g;
  g.lines = lines;
  g.pixels = pixels;
  g.start_year = 2026;
  g.start_day = 172;
  g.start_msec = 86399000;
  const long last = g.start_msec + 100 * (lines - 1);
  g.end_day = static_cast<std::int16_t>(172 + last / 86400000);
  g.calibration_table = "table.hdf";
  for (long i = 0; i < lines; ++i) {
    g.scan_msec.push_back(static_cast<std::int32_t>(g.start_msec + 100 * i));
    g.pos_index.push_back(static_cast<std::int32_t>(i % 96));
    g.temperature.push_back(static_cast<std::int16_t>(i - 20));
    for (int k = 0; k < 6; ++k) g.orbit.push_back(7.0e6 + i * 10.0 + k);
    for (int k = 0; k < 3; ++k) g.attitude.push_back(1e-4 * (i + k));
    for (long b = 0; b < 8 * pixels; ++b) g.counts.push_back(static_cast<std::int16_t>((i * 131 + b * 7) % 1500 - 200));
  }
  for (long p = 0; p < pixels; ++p) {
    g.view_angles.push_back(0.001 * p);
    g.view_angles.push_back(-0.002 * p);
  }
  return g;
}

// The message of the reader's refusal of `path`, or "" if it reads it.
std::string refusal(const std::string &path, double timeout = osmi_l1a::kDefaultTimeoutSeconds,
                    double stall = osmi_l1a::kDefaultStallSeconds) {
  osmi_l1a::L1ALimits limits;
  limits.timeout_seconds = timeout;
  limits.stall_seconds = stall;
  try {
    osmi_l1a::L1AReader r = osmi_l1a::L1AReader::open(path, path, limits);
    osmi_l1a::L1ABlock b;
    for (long first = 0; first < r.header().lines; first += 64)
      r.read(first, std::min(64L, r.header().lines - first), b);
  } catch (const osmi_l1b::Error &e) {
    return e.what();
  }
  return "";
}

// Byte edits of a written granule at HDF5's global heap, which holds the
// variables' dimension lists: its collection of 16 bytes more than the
// file gives it makes HDF5 1.10 crash; its first object marked free (index
// 0) makes HDF5 1.10 and 1.14 loop for ever.
void edit_global_heap(const std::string &path, const std::function<void(std::string &, std::size_t)> &edit) {
  std::string bytes = read_file(path);
  const std::size_t at = bytes.find("GCOL");
  ASSERT_NE(at, std::string::npos);
  edit(bytes, at);
  write_file(path, bytes);
}

void hang_hdf5(const std::string &path) {
  edit_global_heap(path, [](std::string &b, std::size_t at) { b[at + 16] = b[at + 17] = 0; });
}

// Replaces the first chunk of "counts" by a zlib stream of `bytes` bytes
// (HDF5's own raw chunk write): the filters' output then has another size
// than the chunk.
void replace_counts_chunk(const std::string &path, std::size_t bytes) {
  const hid_t f = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  ASSERT_GE(f, 0);
  const hid_t d = H5Dopen2(f, "counts", H5P_DEFAULT);
  ASSERT_GE(d, 0);
  std::vector<unsigned char> data(bytes, 7), stream(bytes + 1024);
  libdeflate_compressor *c = libdeflate_alloc_compressor(12);
  const std::size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), stream.data(), stream.size());
  libdeflate_free_compressor(c);
  ASSERT_GT(n, 0u);
  const hsize_t origin[3] = {0, 0, 0};
  EXPECT_GE(H5Dwrite_chunk(d, H5P_DEFAULT, 0, origin, n, stream.data()), 0);
  H5Dclose(d);
  H5Fclose(f);
}

// A granule that crashes HDF5 1.10 (the heap's collection grown by 16 bytes)
// and whose first counts chunk decodes to 100 bytes: HDF5 1.14 reads past
// the heap's damage, and the reader then refuses the chunk. Either way the
// granule is refused, by name, and never read (crashed_or_refused).
void crash_hdf5(const std::string &path) {
  replace_counts_chunk(path, 100);
  edit_global_heap(path, [](std::string &b, std::size_t at) {
    std::uint64_t size;
    std::memcpy(&size, b.data() + at + 8, 8);
    size += 16;
    std::memcpy(b.data() + at + 8, &size, 8);
  });
}

// The reader's word for a granule of crash_hdf5: a crash of HDF5, or the
// refusal of its short chunk where HDF5 does not crash on it.
bool crashed_or_refused(const std::string &message) {
  return contains(message, "damaged file: the reader crashed on it (signal ") ||
         contains(message, "variable \"counts\": the chunk at 0, 0, 0 decodes to fewer than its ");
}

// A granule of `lines` lines declared with the netCDF C API, its variables
// chunked and never written: a file of a few kilobytes.
void declare_granule(const std::string &path, std::size_t lines) {
  int id, dims[6], v;
  ASSERT_EQ(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &id), NC_NOERR);
  const char *names[] = {"line", "band", "pixel", "orbit_state", "attitude_axis", "view_axis"};
  const std::size_t lengths[] = {lines, 8, 12, 6, 3, 2};
  for (int k = 0; k < 6; ++k) ASSERT_EQ(nc_def_dim(id, names[k], lengths[k], &dims[k]), NC_NOERR);
  struct Var {
    const char *name;
    nc_type type;
    std::vector<int> dims;
  };
  const Var vars[] = {{"counts", NC_SHORT, {dims[0], dims[1], dims[2]}}, {"scan_msec", NC_INT, {dims[0]}},
                      {"pos_index", NC_INT, {dims[0]}},  {"temperature", NC_SHORT, {dims[0]}},
                      {"orbit", NC_DOUBLE, {dims[0], dims[3]}}, {"attitude", NC_DOUBLE, {dims[0], dims[4]}},
                      {"view_angles", NC_DOUBLE, {dims[2], dims[5]}}, {"time", NC_DOUBLE, {dims[0]}}};
  for (const Var &var : vars) {
    ASSERT_EQ(nc_def_var(id, var.name, var.type, static_cast<int>(var.dims.size()), var.dims.data(), &v), NC_NOERR);
    std::vector<std::size_t> chunk(var.dims.size(), 1);
    ASSERT_EQ(nc_def_var_chunking(id, v, NC_CHUNKED, chunk.data()), NC_NOERR);
    if (std::string(var.name) == "orbit") {
      ASSERT_EQ(nc_put_att_text(id, v, "frame", 11, "earth-fixed"), NC_NOERR);
    }
  }
  const short year = 2026, day = 172;
  const int msec = 0;
  ASSERT_EQ(nc_put_att_short(id, NC_GLOBAL, "start_year", NC_SHORT, 1, &year), NC_NOERR);
  ASSERT_EQ(nc_put_att_short(id, NC_GLOBAL, "start_day", NC_SHORT, 1, &day), NC_NOERR);
  ASSERT_EQ(nc_put_att_short(id, NC_GLOBAL, "end_day", NC_SHORT, 1, &day), NC_NOERR);
  ASSERT_EQ(nc_put_att_int(id, NC_GLOBAL, "start_msec", NC_INT, 1, &msec), NC_NOERR);
  ASSERT_EQ(nc_put_att_text(id, NC_GLOBAL, "instrument", 4, "OSMI"), NC_NOERR);
  ASSERT_EQ(nc_put_att_text(id, NC_GLOBAL, "calibration_table", 9, "table.hdf"), NC_NOERR);
  ASSERT_EQ(nc_close(id), NC_NOERR);
}

// The orbit's frame rewritten in place as a text holding terminal control
// sequences (an escape that retitles the window, a bell, a carriage return).
void hostile_frame(const std::string &path) {
  int id, v;
  ASSERT_EQ(nc_open(path.c_str(), NC_WRITE, &id), NC_NOERR);
  ASSERT_EQ(nc_inq_varid(id, "orbit", &v), NC_NOERR);
  ASSERT_EQ(nc_redef(id), NC_NOERR);
  const std::string frame = "\x1b]0;owned\x07" "earth\rfixed\x7f";
  ASSERT_EQ(nc_put_att_text(id, v, "frame", frame.size(), frame.c_str()), NC_NOERR);
  ASSERT_EQ(nc_close(id), NC_NOERR);
}

// The granule's "time" moved by `ms` against its scan_msec, with netCDF,
// and its units made `units` when given.
void shift_time(const std::string &path, double ms, const char *units) {
  int id, v, line;
  std::size_t n = 0;
  ASSERT_EQ(nc_open(path.c_str(), NC_WRITE, &id), NC_NOERR);
  ASSERT_EQ(nc_inq_varid(id, "time", &v), NC_NOERR);
  ASSERT_EQ(nc_inq_dimid(id, "line", &line), NC_NOERR);
  ASSERT_EQ(nc_inq_dimlen(id, line, &n), NC_NOERR);
  std::vector<double> t(n);
  ASSERT_EQ(nc_get_var_double(id, v, t.data()), NC_NOERR);
  for (double &x : t) x += ms;
  ASSERT_EQ(nc_put_var_double(id, v, t.data()), NC_NOERR);
  if (units != nullptr) {
    ASSERT_EQ(nc_redef(id), NC_NOERR);
    ASSERT_EQ(nc_put_att_text(id, v, "units", std::strlen(units), units), NC_NOERR);
  }
  ASSERT_EQ(nc_close(id), NC_NOERR);
}

TEST(L1AReader, BlocksOfAnySizeGiveTheLinesWritten) {
  TempDir dir;
  const long L = 150, P = 13;
  const osmi_l1a::L1A g = make_granule(L, P);
  const std::string path = (dir / "g.nc").string();
  osmi_l1a::write_l1a(path, g);

  const osmi_l1a::L1A all = osmi_l1a::read_l1a(path);
  EXPECT_EQ(all.counts, g.counts);
  EXPECT_EQ(all.scan_msec, g.scan_msec);
  EXPECT_EQ(all.pos_index, g.pos_index);
  EXPECT_EQ(all.temperature, g.temperature);
  EXPECT_EQ(all.orbit, g.orbit);
  EXPECT_EQ(all.attitude, g.attitude);
  EXPECT_EQ(all.view_angles, g.view_angles);
  EXPECT_EQ(all.end_day, g.end_day);
  EXPECT_EQ(all.calibration_table, g.calibration_table);

  osmi_l1a::L1AReader r = osmi_l1a::L1AReader::open(path, path);
  EXPECT_EQ(r.header().lines, L);
  EXPECT_EQ(r.header().pixels, P);
  EXPECT_EQ(r.header().first_msec, g.scan_msec.front());
  EXPECT_EQ(r.header().last_msec, g.scan_msec.back());
  osmi_l1a::L1ABlock b;
  const auto expect_lines = [&](long first, long n) {
    const auto f = static_cast<std::size_t>(first), e = static_cast<std::size_t>(first + n);
    ASSERT_EQ(b.first_line, first);
    ASSERT_EQ(b.n_lines, n);
    EXPECT_EQ(b.counts, std::vector<std::int16_t>(g.counts.begin() + f * 8 * P, g.counts.begin() + e * 8 * P));
    EXPECT_EQ(b.scan_msec, std::vector<std::int32_t>(g.scan_msec.begin() + f, g.scan_msec.begin() + e));
    EXPECT_EQ(b.orbit, std::vector<double>(g.orbit.begin() + f * 6, g.orbit.begin() + e * 6));
    EXPECT_EQ(b.attitude, std::vector<double>(g.attitude.begin() + f * 3, g.attitude.begin() + e * 3));
  };
  const std::vector<std::pair<long, long>> spans = {{0, 7}, {60, 10}, {63, 66}, {149, 1}, {0, 150}, {5, 64}};
  for (const auto &[first, n] : spans) {
    r.read(first, n, b);
    expect_lines(first, n);
  }
  // Each read asked for one read ahead, as the step does.
  r.ask(spans[0].first, spans[0].second);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (i + 1 < spans.size()) r.ask(spans[i + 1].first, spans[i + 1].second);
    r.read(spans[i].first, spans[i].second, b);
    expect_lines(spans[i].first, spans[i].second);
  }
  // Reads asked for and never made are dropped by the next other read.
  r.ask(10, 5);
  r.ask(20, 70);
  r.read(30, 5, b);
  expect_lines(30, 5);
  r.read(20, 70, b);
  expect_lines(20, 70);
  r.ask(140, 11);  // past the last line: left to the read to refuse
  EXPECT_THROW(r.read(140, 11, b), osmi_l1b::Error);
  EXPECT_THROW(r.read(-1, 2, b), osmi_l1b::Error);
}

// Damaged and degenerate granules: each refused with its file and what is
// wrong, none crashing or hanging this process, none allocating what its
// dimensions declare.
TEST(L1AReader, DamagedAndDegenerateGranulesAreRefusedByName) {
  using osmi_l1a::L1A;
  struct Case {
    const char *name;
    std::function<void(L1A &)> semantic;        // on the granule before it is written
    std::function<void(const std::string &)> damage;  // on the file after
    std::string message;  // "": the words of crashed_or_refused
    double timeout = osmi_l1a::kDefaultTimeoutSeconds;
    double stall = osmi_l1a::kDefaultStallSeconds;
  };
  const Case cases[] = {
      {"HDF5 crashes", {}, crash_hdf5, ""},
      {"HDF5 loops", {}, hang_hdf5, "damaged file: the reader took longer than the time limit of 1.5 s", 1.5},
      {"HDF5 loops past the stall limit", {}, hang_hdf5, "damaged file: the reader gave no answer for 1 s",
       osmi_l1a::kDefaultTimeoutSeconds, 1.0},
      {"a counts chunk decodes short", {}, [](const std::string &p) { replace_counts_chunk(p, 100); },
       "variable \"counts\": the chunk at 0, 0, 0 decodes to fewer than its 13312 bytes"},
      {"a counts chunk decodes long", {}, [](const std::string &p) { replace_counts_chunk(p, 13313); },
       "variable \"counts\": the chunk at 0, 0, 0 decodes to more than its 13312 bytes"},
      {"a zlib bomb", {}, [](const std::string &p) { replace_counts_chunk(p, std::size_t{8} << 20); },
       "variable \"counts\": the chunk at 0, 0, 0 decodes to more than its 13312 bytes"},
      {"100,000 lines in a small file", {}, [](const std::string &p) { declare_granule(p, 100000); },
       "the dimensions declare 100000 lines of 12 pixels ("},
      {"2^40 lines", {}, [](const std::string &p) { declare_granule(p, std::size_t{1} << 40); },
       "dimension \"line\" has length 1099511627776, more than the 1048576 lines a granule may have"},
      {"day 366 of a common year", [](L1A &g) { g.start_day = 366; g.end_day = 366; }, {},
       "global attribute \"start_day\" is 366, outside 1..365 of 2026"},
      {"day 0", [](L1A &g) { g.start_day = 0; }, {}, "global attribute \"start_day\" is 0, outside 1..365 of 2026"},
      {"the start after the end", [](L1A &g) { g.end_day = 100; }, {},
       "global attribute \"end_day\" is 100, before \"start_day\" 172: the start is after the end"},
      {"an end day not the last line's", [](L1A &g) { g.end_day = 172; }, {},
       "global attribute \"end_day\" is 172, but the last line (scan_msec 86413900) is on day 173"},
      {"lines out of time order", [](L1A &g) { std::swap(g.scan_msec[70], g.scan_msec[71]); }, {},
       "variable \"scan_msec\" at line 71 is 86406000, earlier than 86406100 before it: the lines are out of "
       "time order"},
      {"a first line before the start", [](L1A &g) { g.start_msec += 1; }, {},
       "the first line (scan_msec 86399000) is before the start (global attribute \"start_msec\" 86399001)"},
      {"a position index of 96", [](L1A &g) { g.pos_index[149] = 96; }, {},
       "variable \"pos_index\" at line 149 is 96, outside 0..95"},
      {"a time an hour after scan_msec", {}, [](const std::string &p) { shift_time(p, 3600000.0, nullptr); },
       "variable \"time\" at line 0 is 89999000, not its \"scan_msec\" 86399000: the two must be equal"},
      {"a time of another day", {},
       [](const std::string &p) { shift_time(p, 0.0, "milliseconds since 2026-06-22 00:00:00"); },
       "attribute \"units\" of variable \"time\" is \"milliseconds since 2026-06-22 00:00:00\", must be "
       "\"milliseconds since 2026-06-21 00:00:00\" (the start day)"},
      {"an instrument of bytes outside ASCII", [](L1A &g) { g.instrument = "OS\x99\x83MI"; }, {},
       "global attribute \"instrument\" is \"OS\\x99\\x83MI\", not printable ASCII text"},
      {"a frame of control characters", {}, hostile_frame,
       "attribute \"frame\" of variable \"orbit\" is \"\\x1b]0;owned\\x07earth\\x0dfixed\\x7f\", must be"},
  };
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / (std::string(c.name) + ".nc")).string();
    L1A g = make_granule(150, 13);
    if (c.semantic) c.semantic(g);
    osmi_l1a::write_l1a(path, g);
    if (c.damage) c.damage(path);
    const auto t0 = std::chrono::steady_clock::now();
    const std::string message = refusal(path, c.timeout, c.stall);
    // A loop of HDF5 is given up at the first limit it meets.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
    EXPECT_TRUE(c.message.empty() ? crashed_or_refused(message) : contains(message, c.message)) << message;
  }
  // Not a regular file: refused without reading (a FIFO would block).
  const std::string fifo = (dir / "fifo.nc").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(refusal(fifo), fifo + ": not a regular file");
  EXPECT_EQ(refusal((dir / "missing.nc").string()), (dir / "missing.nc").string() + ": cannot read: No such file or directory");
}

// Readers of several granules at once, each opened from a thread of its
// own while the others read: the reader process is started safely from a
// process of many threads.
TEST(L1AReader, ReadersInManyThreadsAtOnce) {
  TempDir dir;
  const osmi_l1a::L1A g = make_granule(130, 9);
  const std::string good = (dir / "good.nc").string(), bad = (dir / "bad.nc").string();
  osmi_l1a::write_l1a(good, g);
  osmi_l1a::write_l1a(bad, g);
  crash_hdf5(bad);
  std::vector<std::string> results(6);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t)
    threads.emplace_back([&, t] {
      const std::string &path = t % 3 == 2 ? bad : good;
      try {
        const osmi_l1a::L1A all = osmi_l1a::read_l1a(path);
        results[t] = all.counts == g.counts ? "same" : "different";
      } catch (const osmi_l1b::Error &e) {
        results[t] = e.what();
      }
    });
  for (auto &t : threads) t.join();
  for (std::size_t t = 0; t < results.size(); ++t) {
    if (t % 3 == 2)
      EXPECT_TRUE(crashed_or_refused(results[t])) << results[t];
    else
      EXPECT_EQ(results[t], "same");
  }
}

// A granule for the command, of 10:00 on day 172 of 2026, whose table
// (the sample's, "table.hdf") is built in `dir`.
osmi_l1a::L1A command_granule(const TempDir &dir, long lines, long pixels) {
  const std::string json = OSMI_L1_SAMPLE_JSON;
  EXPECT_EQ(osmi_table::build_table(osmi_table::table_from_json(read_file(json), json), (dir / "table.hdf").string()),
            "");
  osmi_l1a::L1A g = make_granule(lines, pixels);
  g.start_msec = 36000000;
  for (long i = 0; i < g.lines; ++i) g.scan_msec[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(36000000 + 100 * i);
  g.end_day = 172;
  return g;
}

// The command goes on past a granule that crashes HDF5 and one that hangs
// it, processes the good one, and exits 1 naming each bad granule.
TEST(L1AReader, TheCommandGoesOnPastACrashAndAHang) {
  TempDir dir;
  const osmi_l1a::L1A g = command_granule(dir, 20, 6);
  for (const char *name : {"BAD_L1A.nc", "HANG_L1A.nc", "GOOD_L1A.nc"}) osmi_l1a::write_l1a((dir / name).string(), g);
  crash_hdf5((dir / "BAD_L1A.nc").string());
  hang_hdf5((dir / "HANG_L1A.nc").string());
  // The loop is given up at --timeout, or at --stall when that comes first.
  const struct {
    const char *option, *hang;
  } limits[] = {{"--timeout", "HANG_L1A.nc: damaged file: the reader took longer than the time limit of 1 s"},
                {"--stall", "HANG_L1A.nc: damaged file: the reader gave no answer for 1 s"}};
  for (const auto &limit : limits)
  for (const char *jobs : {"1", "2"}) {
    SCOPED_TRACE(std::string(limit.option) + " 1 --jobs " + jobs);
    fs::remove(dir / "GOOD_L1B.nc");
    const auto r = run_osmi_l1({"l1b", "BAD_L1A.nc", "HANG_L1A.nc", "GOOD_L1A.nc", limit.option, "1", "--jobs", jobs},
                               dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    const std::size_t bad = r.err.find("BAD_L1A.nc: ");
    EXPECT_TRUE(bad != std::string::npos && crashed_or_refused(r.err.substr(bad, r.err.find('\n', bad) - bad)))
        << r.err;
    EXPECT_TRUE(contains(r.err, limit.hang)) << r.err;
    EXPECT_TRUE(fs::exists(dir / "GOOD_L1B.nc"));
    EXPECT_FALSE(fs::exists(dir / "BAD_L1B.nc"));
    EXPECT_FALSE(fs::exists(dir / "HANG_L1B.nc"));
  }
}

// The children of process `parent` whose name (as the kernel keeps it, 15
// characters) begins with `name`.
std::vector<pid_t> children_of(pid_t parent, const std::string &name) {
  std::vector<pid_t> found;
  for (const auto &entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // pid (comm) state ppid ...
    const std::string stat = read_file(entry.path() / "stat");
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
    if (stat.compare(open + 1, name.size(), name) != 0) continue;
    if (std::stol(stat.substr(close + 4)) == parent) found.push_back(static_cast<pid_t>(std::stol(pid)));
  }
  return found;
}

// The readers (osmi-l1-l1a-reader) that process `parent` started.
std::vector<pid_t> readers_of(pid_t parent) { return children_of(parent, "osmi-l1-l1a-rea"); }

// A reader stopped (SIGSTOP) once it has sent its last lines holds nothing:
// its end is waited for within the stall limit, then it is killed, and the
// granule refused; the destructor waits no longer either.
TEST(L1AReader, AStoppedReaderIsKilledWithinItsLimits) {
  TempDir dir;
  const std::string path = (dir / "g.nc").string();
  osmi_l1a::write_l1a(path, make_granule(130, 9));
  osmi_l1a::L1ALimits limits;
  limits.timeout_seconds = 5;
  limits.stall_seconds = 1;
  for (const bool closed : {true, false}) {
    SCOPED_TRACE(closed ? "close()" : "the destructor");
    std::optional<osmi_l1a::L1AReader> r(osmi_l1a::L1AReader::open(path, path, limits));
    osmi_l1a::L1ABlock b;
    r->read(0, 130, b);
    const std::vector<pid_t> readers = readers_of(::getpid());
    ASSERT_EQ(readers.size(), 1u);
    ASSERT_EQ(::kill(readers[0], SIGSTOP), 0);
    const auto t0 = std::chrono::steady_clock::now();
    if (closed) {
      try {
        r->close();
        ADD_FAILURE() << "a stopped reader was taken";
      } catch (const osmi_l1b::Error &e) {
        EXPECT_EQ(std::string(e.what()), path + ": the reader did not end within 1 s of its last lines");
      }
    }
    r.reset();
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(4));
    EXPECT_TRUE(readers_of(::getpid()).empty());
  }
}

// The command with a reader stopped as it reads: the granule is given up
// within --timeout, whatever --stall says, with nothing written.
TEST(L1AReader, TheCommandGivesUpAStoppedReaderWithinTheTimeLimit) {
  TempDir dir;
  osmi_l1a::write_l1a((dir / "G_L1A.nc").string(), command_granule(dir, 2000, 400));
  osmil1_test::Result r{};
  const auto t0 = std::chrono::steady_clock::now();
  std::thread command([&] { r = run_osmi_l1({"l1b", "G_L1A.nc", "--threads", "1", "--timeout", "5", "-q"}, dir.path()); });
  // The command is this process's child, the reader the command's.
  pid_t stopped = -1;
  while (stopped < 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20)) {
    for (const pid_t command_pid : children_of(::getpid(), "osmi-l1"))
      for (const pid_t reader : readers_of(command_pid))
        if (::kill(reader, SIGSTOP) == 0) stopped = reader;
  }
  command.join();
  ASSERT_GT(stopped, 0) << "no reader seen";
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "G_L1A.nc: damaged file: the reader took longer than the time limit of 5 s") ||
              contains(r.err, "G_L1A.nc: the reader did not end within "))
      << r.err;
  EXPECT_FALSE(fs::exists(dir / "G_L1B.nc"));
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"G_L1A.nc", "table.hdf"}));
}

// Two granules of 2000 lines in `dir`, and the command `args` on them started
// in the thread `command`, its result in `r`; a worker of it stopped
// (SIGSTOP) as soon as seen. The worker and the command, or -1 when no
// worker was seen.
std::pair<pid_t, pid_t> stop_a_worker(const TempDir &dir, const std::vector<std::string> &args, std::thread &command,
                                      osmil1_test::Result &r) {
  const osmi_l1a::L1A g = command_granule(dir, 2000, 400);
  for (const char *name : {"A_L1A.nc", "B_L1A.nc"}) osmi_l1a::write_l1a((dir / name).string(), g);
  const auto t0 = std::chrono::steady_clock::now();
  command = std::thread([&dir, args, &r] { r = run_osmi_l1(args, dir.path()); });
  // The command is this process's child, its workers the command's (named
  // as the command is).
  while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20))
    for (const pid_t command_pid : children_of(::getpid(), "osmi-l1"))
      for (const pid_t worker : children_of(command_pid, "osmi-l1"))
        if (::kill(worker, SIGSTOP) == 0) return {worker, command_pid};
  return {-1, -1};
}

// A worker of --jobs stopped (SIGSTOP) as it works is given up after
// --timeout and --stall without news, ended, and its granule reported; the
// other granule is processed.
TEST(L1AReader, TheCommandGivesUpAStoppedWorker) {
  TempDir dir;
  osmil1_test::Result r{};
  const auto t0 = std::chrono::steady_clock::now();
  std::thread command;
  const auto [stopped, commander] =
      stop_a_worker(dir, {"l1b", "A_L1A.nc", "B_L1A.nc", "--jobs", "2", "--threads", "1", "--timeout", "2", "--stall", "1", "-q"},
                    command, r);
  command.join();
  ASSERT_GT(stopped, 0) << "no worker seen";
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "_L1A.nc: the worker process reported no progress for 3 s (--timeout and --stall) "
                              "and was ended"))
      << r.err;
  EXPECT_TRUE(contains(r.err, "1 of 2 granules failed")) << r.err;
  // The worker's temporary went with it; the other granule is in place.
  EXPECT_EQ(dir.files().size(), 4u) << r.err;
}

// SIGTERM to the command while a worker of --jobs is stopped: the worker is
// woken to end and remove its temporary, and the command ends by the signal
// within its bound, leaving no temporary.
TEST(L1AReader, ASignalEndsTheCommandWithAStoppedWorker) {
  TempDir dir;
  osmil1_test::Result r{};
  const auto t0 = std::chrono::steady_clock::now();
  std::thread command;
  const auto [stopped, commander] = stop_a_worker(dir, {"l1b", "A_L1A.nc", "B_L1A.nc", "--jobs", "2", "--threads", "1", "-q"}, command, r);
  if (stopped < 0) command.join();
  ASSERT_GT(stopped, 0) << "no worker seen";
  ASSERT_EQ(::kill(commander, SIGTERM), 0);
  command.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  for (const std::string &f : dir.files()) EXPECT_EQ(f.find(".tmp-"), std::string::npos) << f;
}

}  // namespace
