// SPDX-License-Identifier: MIT
// One granule computed in several threads by the real command: every
// variable's bytes and attributes equal those of the file made with one
// thread, for thread counts that divide the blocks evenly and not, and a
// count the command refuses; a store's chunk files those of the one-thread
// store. In the threads suite, so that ThreadSanitizer
// watches the step's threads.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tools/run_command.hpp"

namespace {

namespace fs = std::filesystem;
using osmil1_test::run_osmi_l1;
using osmil1_test::TempDir;

void ok(int status) { ASSERT_EQ(status, NC_NOERR) << nc_strerror(status); }

// Every variable's raw bytes and every attribute's bytes, by name, except
// the global attributes that record when and how the file was made.
std::map<std::string, std::vector<unsigned char>> contents(const fs::path &path) {
  std::map<std::string, std::vector<unsigned char>> out;
  int id = -1;
  ok(nc_open(path.c_str(), NC_NOWRITE, &id));
  int nvars = 0;
  ok(nc_inq_nvars(id, &nvars));
  for (int v = -1; v < nvars; ++v) {
    char name[NC_MAX_NAME + 1] = "";
    int natts = 0;
    if (v >= 0) {
      int ndims = 0, dims[NC_MAX_VAR_DIMS];
      nc_type type;
      ok(nc_inq_var(id, v, name, &type, &ndims, dims, &natts));
      std::size_t n = 1, size = 0;
      for (int d = 0; d < ndims; ++d) {
        std::size_t len = 0;
        ok(nc_inq_dimlen(id, dims[d], &len));
        n *= len;
      }
      ok(nc_inq_type(id, type, nullptr, &size));
      std::vector<unsigned char> bytes(n * size);
      ok(nc_get_var(id, v, bytes.data()));
      out[name] = bytes;
    } else {
      ok(nc_inq_natts(id, &natts));
    }
    for (int a = 0; a < natts; ++a) {
      char att[NC_MAX_NAME + 1];
      ok(nc_inq_attname(id, v, a, att));
      if (v < 0 && (std::string(att) == "date_created" || std::string(att) == "history")) continue;
      nc_type type;
      std::size_t len = 0, size = 0;
      ok(nc_inq_att(id, v, att, &type, &len));
      ok(nc_inq_type(id, type, nullptr, &size));
      std::vector<unsigned char> bytes(len * size);
      ok(nc_get_att(id, v, att, bytes.data()));
      out[std::string(name) + ":" + att] = bytes;
    }
  }
  ok(nc_close(id));
  return out;
}

TEST(L1bThreads, EveryThreadCountGivesTheOneThreadFile) {
  const TempDir dir;
  // 300 lines: four whole blocks of 64 lines and a partial one.
  const auto sim = run_osmi_l1({"simulate", "--out", ".", "--granules", "1", "--lines", "300"},
                               dir.path());
  ASSERT_EQ(sim.status, 0) << sim.err;
  std::string granule;
  for (const std::string &f : dir.files())
    if (f.rfind("OSMI_L1A_", 0) == 0) granule = f;
  ASSERT_FALSE(granule.empty());

  const auto one = run_osmi_l1({"l1b", granule, "-o", "t1.nc", "--threads", "1", "-q"}, dir.path());
  ASSERT_EQ(one.status, 0) << one.err;
  const auto expected = contents(dir / "t1.nc");
  ASSERT_EQ(expected.count("band_412"), 1u);
  for (const char *threads : {"2", "3", "4", "8"}) {
    const std::string out = std::string("t") + threads + ".nc";
    const auto r = run_osmi_l1({"l1b", granule, "-o", out, "--threads", threads, "-q"}, dir.path());
    ASSERT_EQ(r.status, 0) << threads << ": " << r.err;
    const auto got = contents(dir / out);
    ASSERT_EQ(got.size(), expected.size()) << threads;
    for (const auto &[name, bytes] : expected)
      EXPECT_TRUE(got.count(name) && got.at(name) == bytes) << threads << " threads: " << name;
  }

  // A store's chunks are put from the threads that compress them: every
  // chunk file holds the bytes of the one-thread store's.
  const auto chunk_files = [&](const std::string &store) {
    std::map<std::string, std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(dir / store))
      if (e.is_regular_file() && e.path().filename().string()[0] != '.')
        out[e.path().lexically_relative(dir / store).string()] = osmil1_test::read_file(e.path());
    return out;
  };
  for (const char *threads : {"1", "8"}) {
    const auto r = run_osmi_l1({"l1b", granule, "-o", std::string("t") + threads + ".zarr", "--format", "zarr",
                                "--threads", threads, "-q"},
                               dir.path());
    ASSERT_EQ(r.status, 0) << threads << ": " << r.err;
  }
  const auto store_one = chunk_files("t1.zarr");
  // Five blocks of sixteen per-pixel variables, the time, the line and
  // pixel indices and the crs.
  EXPECT_EQ(store_one.size(), 5u * 16 + 4);
  EXPECT_EQ(chunk_files("t8.zarr"), store_one);

  const auto zero = run_osmi_l1({"l1b", granule, "-o", "t0.nc", "--threads", "0"}, dir.path());
  EXPECT_EQ(zero.status, 2) << zero.err;
  EXPECT_FALSE(fs::exists(dir / "t0.nc"));
}

}  // namespace
