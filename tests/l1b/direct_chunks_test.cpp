// SPDX-License-Identifier: MIT
// Whole chunks placed in a file directly are what a shuffled, deflated
// dataset holds: a chunk that shrinks is a zlib stream (decoded here by
// zlib) of the chunk's bytes as HDF5's shuffle orders them, a chunk that
// does not is stored shuffled with deflate skipped, and HDF5's own filters
// read both back as the values, as they read the same values written
// through HDF5's pipeline; datasets laid out otherwise are refused. Then
// the real command's file against its bytes on standard output, chunk by
// chunk, its partial last chunk included.
#include "netcdf/direct_chunks.hpp"

#include <gtest/gtest.h>
#include <hdf5.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "chunks/deflate_chunks.hpp"
#include "tools/run_command.hpp"

namespace {

namespace fs = std::filesystem;
using osmi_chunks::Chunk;
using osmi_chunks::CompressedChunk;
using osmi_nc::DirectChunks;
using osmil1_test::run_osmi_l1;
using osmil1_test::TempDir;

constexpr hsize_t kLines = 8, kPixels = 6, kChunkLines = 4;
constexpr float kFill = -999.0f;
const auto *const kFillBytes = reinterpret_cast<const unsigned char *>(&kFill);

struct Layout {
  bool shuffle = true;
  int level = 1;  // 0: no deflate
  hsize_t chunk_lines = kChunkLines;
  bool contiguous = false;
  float fill = kFill;
};

// A float dataset of kLines x kPixels named `name` in `file`.
void make_dataset(hid_t file, const char *name, const Layout &l) {
  const hsize_t dims[2] = {kLines, kPixels}, chunk[2] = {l.chunk_lines, kPixels};
  const hid_t space = H5Screate_simple(2, dims, nullptr);
  const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
  if (!l.contiguous) {
    H5Pset_chunk(dcpl, 2, chunk);
    if (l.shuffle) H5Pset_shuffle(dcpl);
    if (l.level > 0) H5Pset_deflate(dcpl, static_cast<unsigned>(l.level));
  }
  H5Pset_fill_value(dcpl, H5T_NATIVE_FLOAT, &l.fill);
  const hid_t d = H5Dcreate2(file, name, H5T_IEEE_F32LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
  ASSERT_GE(d, 0);
  H5Dclose(d);
  H5Pclose(dcpl);
  H5Sclose(space);
}

// The stored bytes and filter mask of the chunk at line `line`.
struct Stored {
  std::uint32_t mask = 0;
  std::vector<unsigned char> bytes;
};
Stored stored(hid_t d, hsize_t line) {
  const hsize_t offset[2] = {line, 0};
  hsize_t size = 0;
  EXPECT_GE(H5Dget_chunk_storage_size(d, offset, &size), 0);
  Stored s;
  s.bytes.resize(size);
  EXPECT_GE(H5Dread_chunk(d, H5P_DEFAULT, offset, &s.mask, s.bytes.data()), 0);
  return s;
}

std::vector<float> read_all(hid_t d) {
  std::vector<float> v(kLines * kPixels);
  EXPECT_GE(H5Dread(d, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data()), 0);
  return v;
}

// HDF5's shuffle of `values` as its documentation states it: byte j of
// element i at j * count + i.
std::vector<unsigned char> shuffled(const float *values, std::size_t count) {
  std::vector<unsigned char> out(count * sizeof(float));
  const auto *in = reinterpret_cast<const unsigned char *>(values);
  for (std::size_t i = 0; i < count; ++i)
    for (std::size_t j = 0; j < sizeof(float); ++j) out[j * count + i] = in[i * sizeof(float) + j];
  return out;
}

std::vector<unsigned char> inflated(const std::vector<unsigned char> &stream, std::size_t size) {
  std::vector<unsigned char> out(size);
  uLongf got = static_cast<uLongf>(size);
  EXPECT_EQ(uncompress(out.data(), &got, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
  out.resize(got);
  return out;
}

TEST(DirectChunks, ChunksPlacedDirectlyAreThoseOfAShuffledDeflatedDataset) {
  const TempDir dir;
  const std::string path = (dir.path() / "chunks.h5").string();
  const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  ASSERT_GE(file, 0);
  make_dataset(file, "direct", {});
  make_dataset(file, "pipeline", {});

  // Lines 0-3 smooth (they shrink); lines 4-7 random bits (they do not).
  std::vector<float> values(kLines * kPixels);
  std::mt19937 random(7);
  for (hsize_t i = 0; i < kLines * kPixels; ++i) {
    if (i < kChunkLines * kPixels) {
      values[i] = 280.0f + 0.25f * static_cast<float>(i % kPixels);
    } else {
      const std::uint32_t bits = random() & 0x7f7fffffu;  // finite
      std::memcpy(&values[i], &bits, sizeof bits);
    }
  }

  std::vector<Chunk> chunks;
  for (hsize_t c = 0; c < kLines / kChunkLines; ++c)
    chunks.push_back({values.data() + c * kChunkLines * kPixels,
                      kChunkLines * kPixels * sizeof(float), sizeof(float)});
  std::vector<CompressedChunk> ahead;
  osmi_chunks::compress_chunks(chunks, 1, ahead);
  ASSERT_EQ(ahead.size(), 2u);
  EXPECT_FALSE(ahead[0].output.empty());
  EXPECT_TRUE(ahead[1].output.empty()) << "random bits shrank";

  const hid_t direct = H5Dopen2(file, "direct", H5P_DEFAULT);
  const hid_t pipeline = H5Dopen2(file, "pipeline", H5P_DEFAULT);
  {
    DirectChunks writer(file, {"direct"}, {sizeof(float)}, {kFillBytes}, {kChunkLines, kPixels}, 1);
    ASSERT_TRUE(writer.usable());
    EXPECT_TRUE(writer.write(0, 0, ahead[0]));
    EXPECT_TRUE(writer.write(0, kChunkLines, ahead[1]));
  }
  ASSERT_GE(H5Dwrite(pipeline, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);

  constexpr std::size_t kChunkValues = kChunkLines * kPixels;
  const Stored smooth = stored(direct, 0), noise = stored(direct, kChunkLines);
  EXPECT_EQ(smooth.mask, 0u);
  EXPECT_LT(smooth.bytes.size(), kChunkValues * sizeof(float));
  EXPECT_EQ(inflated(smooth.bytes, kChunkValues * sizeof(float)), shuffled(values.data(), kChunkValues));
  // The chunk that did not shrink is stored shuffled, deflate skipped.
  EXPECT_EQ(noise.mask, 1u << 1);
  EXPECT_EQ(noise.bytes, shuffled(values.data() + kChunkValues, kChunkValues));
  // HDF5's pipeline filters the same values into a chunk of the same
  // bytes before deflate.
  EXPECT_EQ(inflated(stored(pipeline, 0).bytes, kChunkValues * sizeof(float)),
            shuffled(values.data(), kChunkValues));
  for (const hid_t d : {direct, pipeline}) {
    const std::vector<float> back = read_all(d);
    EXPECT_EQ(std::memcmp(back.data(), values.data(), values.size() * sizeof(float)), 0);
  }
  H5Dclose(direct);
  H5Dclose(pipeline);
  H5Fclose(file);
}

TEST(DirectChunks, DatasetsLaidOutOtherwiseAreRefused) {
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);  // the missing dataset's report
  const TempDir dir;
  const std::string path = (dir.path() / "layouts.h5").string();
  const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  ASSERT_GE(file, 0);
  make_dataset(file, "right", {});
  Layout other_level, no_shuffle, no_deflate, other_chunk, contiguous, other_fill;
  other_level.level = 4;
  no_shuffle.shuffle = false;
  no_deflate.level = 0;
  other_chunk.chunk_lines = 2;
  contiguous.contiguous = true;
  other_fill.fill = 0.0f;
  const struct {
    const char *name;
    Layout layout;
  } cases[] = {{"other_level", other_level}, {"no_shuffle", no_shuffle},
               {"no_deflate", no_deflate},   {"other_chunk", other_chunk},
               {"contiguous", contiguous},   {"other_fill", other_fill}};
  for (const auto &c : cases) {
    make_dataset(file, c.name, c.layout);
    EXPECT_FALSE(DirectChunks(file, {"right", c.name}, {4, 4}, {kFillBytes, kFillBytes},
                              {kChunkLines, kPixels}, 1)
                     .usable())
        << c.name;
  }
  const std::vector<std::size_t> chunk = {kChunkLines, kPixels};
  EXPECT_TRUE(DirectChunks(file, {"right"}, {4}, {kFillBytes}, chunk, 1).usable());
  EXPECT_FALSE(DirectChunks(file, {"right"}, {8}, {kFillBytes}, chunk, 1).usable()) << "element size";
  EXPECT_FALSE(DirectChunks(file, {"right"}, {4}, {kFillBytes}, {kChunkLines, kPixels, 1}, 1).usable())
      << "rank";
  EXPECT_FALSE(DirectChunks(file, {"missing"}, {4}, {kFillBytes}, chunk, 1).usable());
  EXPECT_FALSE(DirectChunks(-1, {"right"}, {4}, {kFillBytes}, chunk, 1).usable());
  H5Fclose(file);
}

// Every chunk of every chunked dataset of two files: the same offsets,
// stored bytes and filter masks.
void expect_same_chunks(const fs::path &a_path, const fs::path &b_path) {
  const hid_t a = H5Fopen(a_path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  const hid_t b = H5Fopen(b_path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  int compared = 0;
  for (const char *name :
       {"latitude", "longitude", "height", "solar_zenith_angle", "solar_azimuth_angle",
        "sensor_zenith_angle", "sensor_azimuth_angle", "quality_flag", "band_412", "band_443",
        "band_490", "band_510", "band_555", "band_670", "band_765", "band_865"}) {
    const hid_t da = H5Dopen2(a, name, H5P_DEFAULT), db = H5Dopen2(b, name, H5P_DEFAULT);
    ASSERT_GE(da, 0) << name;
    ASSERT_GE(db, 0) << name;
    const hid_t sa = H5Dget_space(da), sb = H5Dget_space(db);
    hsize_t na = 0, nb = 0;
    ASSERT_GE(H5Dget_num_chunks(da, sa, &na), 0);
    ASSERT_GE(H5Dget_num_chunks(db, sb, &nb), 0);
    ASSERT_EQ(na, nb) << name;
    for (hsize_t i = 0; i < na; ++i) {
      hsize_t offset[2], size = 0;
      unsigned mask = 0;
      haddr_t addr = 0;
      ASSERT_GE(H5Dget_chunk_info(da, sa, i, offset, &mask, &addr, &size), 0);
      const Stored x = stored(da, offset[0]), y = stored(db, offset[0]);
      EXPECT_EQ(x.mask, y.mask) << name << " chunk at line " << offset[0];
      EXPECT_EQ(x.bytes, y.bytes) << name << " chunk at line " << offset[0];
      ++compared;
    }
    H5Sclose(sa);
    H5Sclose(sb);
    H5Dclose(da);
    H5Dclose(db);
  }
  EXPECT_EQ(compared, 16 * 5);  // 300 lines: four whole chunks and a partial one
  H5Fclose(a);
  H5Fclose(b);
}

TEST(DirectChunks, TheCommandsFileHoldsTheChunksOfItsBytesOnStandardOutput) {
  const TempDir dir;
  const auto sim =
      run_osmi_l1({"simulate", "--out", ".", "--granules", "1", "--lines", "300"}, dir.path());
  ASSERT_EQ(sim.status, 0) << sim.err;
  std::string granule;
  for (const std::string &f : dir.files())
    if (f.rfind("OSMI_L1A_", 0) == 0) granule = f;
  ASSERT_FALSE(granule.empty());
  for (const char *threads : {"1", "4"}) {
    const auto on_disk = run_osmi_l1(
        {"l1b", granule, "-o", "disk.nc", "--force", "-q", "--threads", threads}, dir.path());
    ASSERT_EQ(on_disk.status, 0) << on_disk.err;
    const auto piped =
        run_osmi_l1({"l1b", granule, "-o", "-", "-q", "--threads", threads}, dir.path());
    ASSERT_EQ(piped.status, 0) << piped.err;
    osmil1_test::write_file(dir.path() / "piped.nc", piped.out);
    expect_same_chunks(dir.path() / "disk.nc", dir.path() / "piped.nc");
  }
}

}  // namespace
