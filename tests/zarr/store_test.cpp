// SPDX-License-Identifier: MIT
// osmi_zarr on a definition held in memory (NC_DISKLESS), as the step
// describes its store: the description's exact JSON and types, chunks put
// from many threads at once, and the writes refused.
#include <gtest/gtest.h>
#include <netcdf.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "chunks/deflate_chunks.hpp"
#include "zarr/store.hpp"

namespace fs = std::filesystem;

namespace {

struct Folder {
  fs::path path;
  Folder() {
    char name[] = "/tmp/osmi-zarr-test-XXXXXX";
    path = ::mkdtemp(name);
  }
  ~Folder() { fs::remove_all(path); }
};

std::string read(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A definition like the step's: lines by pixels in chunks of 4 lines, a
// time a line, a scalar, attributes of the types the product uses.
osmi_zarr::StoreSpec defined(std::size_t lines) {
  int id, line, pixel, band, time, crs;
  EXPECT_EQ(nc_create("defined.nc", NC_DISKLESS | NC_NETCDF4, &id), NC_NOERR);
  nc_def_dim(id, "line", lines, &line);
  nc_def_dim(id, "pixel", 3, &pixel);
  const int dims[2] = {line, pixel};
  const std::size_t chunk[2] = {4, 3};
  nc_def_var(id, "band", NC_FLOAT, 2, dims, &band);
  nc_def_var_chunking(id, band, NC_CHUNKED, chunk);
  const float fill = -1.5f, range[2] = {0.1f, 412.0f};
  nc_def_var_fill(id, band, NC_FILL, &fill);
  nc_put_att_float(id, band, "valid_range", NC_FLOAT, 2, range);
  const short index = 3;
  nc_put_att_short(id, band, "band_index", NC_SHORT, 1, &index);
  nc_def_var(id, "time", NC_DOUBLE, 1, dims, &time);
  nc_put_att_text(id, time, "units", 7, "seconds");
  nc_def_var(id, "crs", NC_INT, 0, nullptr, &crs);
  const double zero = 0.0;
  nc_put_att_double(id, NC_GLOBAL, "ut1_minus_utc", NC_DOUBLE, 1, &zero);
  const unsigned char masks[2] = {1, 16};
  nc_put_att_uchar(id, NC_GLOBAL, "flag_masks", NC_UBYTE, 2, masks);
  osmi_zarr::StoreSpec s = osmi_zarr::describe(id, "defined.nc");
  nc_abort(id);
  return s;
}

TEST(ZarrDescribe, ArraysAndAttributesAsNetcdfDefinesThem) {
  const osmi_zarr::StoreSpec s = defined(10);
  ASSERT_EQ(s.dims.size(), 2u);
  EXPECT_EQ(s.dims[0], (std::pair<std::string, std::size_t>{"line", 10}));
  ASSERT_EQ(s.arrays.size(), 3u);
  const osmi_zarr::ArraySpec &band = s.arrays[0], &time = s.arrays[1], &crs = s.arrays[2];
  EXPECT_EQ(band.dtype, "<f4");
  EXPECT_EQ(band.shape, (std::vector<std::size_t>{10, 3}));
  EXPECT_EQ(band.chunks, (std::vector<std::size_t>{4, 3}));
  EXPECT_EQ(band.dims, (std::vector<std::string>{"line", "pixel"}));
  // Floats as the doubles they are, always with a fraction.
  EXPECT_EQ(band.fill_value, "-1.5");
  ASSERT_EQ(band.attributes.size(), 3u);
  EXPECT_EQ(band.attributes[0].name, "_FillValue");
  EXPECT_EQ(band.attributes[1].json, "[0.10000000149011612, 412.0]");
  EXPECT_EQ(band.attributes[1].type, NC_FLOAT);
  EXPECT_EQ(band.attributes[2].json, "3");
  EXPECT_EQ(band.attributes[2].type, NC_SHORT);
  const float fill = -1.5f;
  EXPECT_EQ(band.fill, std::vector<unsigned char>(reinterpret_cast<const unsigned char *>(&fill),
                                                  reinterpret_cast<const unsigned char *>(&fill) + 4));
  // Contiguous: one chunk of the whole; no _FillValue: no Zarr fill.
  EXPECT_EQ(time.chunks, (std::vector<std::size_t>{10}));
  EXPECT_EQ(time.fill_value, "null");
  EXPECT_EQ(time.attributes[0].json, "\"seconds\"");
  EXPECT_TRUE(crs.shape.empty() && crs.chunks.empty());
  const int int_fill = NC_FILL_INT;
  EXPECT_EQ(std::memcmp(crs.fill.data(), &int_fill, 4), 0);
  ASSERT_EQ(s.attributes.size(), 2u);
  EXPECT_EQ(s.attributes[0].json, "0.0");
  EXPECT_EQ(s.attributes[1].json, "[1, 16]");
  EXPECT_EQ(osmi_zarr::nczarr_attribute_type(s.attributes[1].type), "<u1");
}

TEST(ZarrStore, ChunksPutFromManyThreadsAtOnceLandEachInItsFile) {
  const std::size_t lines = 4 * 256;
  Folder dir;
  osmi_zarr::Store store(dir.path.string(), "test.zarr", defined(lines), 1);
  const std::size_t band = store.array("band");
  // Even chunks as encoded bytes, odd ones as chunks deflate did not
  // shrink (their shuffled bytes), which the store compresses itself.
  const auto text = [](std::size_t c) { return "chunk " + std::to_string(c); };
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      osmi_chunks::CompressedChunk stored;
      stored.level = 1;
      for (std::size_t c = t; c < lines / 4; c += 8) {
        const std::string bytes = text(c);
        if (c % 2 == 0) {
          store.put_chunk(band, {c, 0}, bytes.data(), bytes.size());
        } else {
          stored.input.assign(bytes.begin(), bytes.end());
          store.put_chunk(band, {c, 0}, stored);
        }
      }
    });
  }
  for (std::thread &t : threads) t.join();
  store.finish(".marker");
  for (std::size_t c = 0; c < lines / 4; ++c) {
    const std::string held = read(dir.path / "band" / (std::to_string(c) + ".0"));
    if (c % 2 == 0) {
      EXPECT_EQ(held, text(c));
      continue;
    }
    // zlib, the peer, decodes the stream the store made.
    char out[64];
    uLongf n = sizeof out;
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(out), &n, reinterpret_cast<const Bytef *>(held.data()),
                         held.size()),
              Z_OK);
    EXPECT_EQ(std::string(out, n), text(c));
  }
  // The marker lists them all, and the scalar never put holds its fill.
  const std::string listed = read(dir.path / ".marker");
  EXPECT_NE(listed.find("band/255.0\n"), std::string::npos);
  EXPECT_NE(listed.find("crs/0\n"), std::string::npos);
  EXPECT_EQ(listed.find("time/0"), std::string::npos);
}

TEST(ZarrStore, ChunksPutTogetherInTheStoresThreadsLandEachInItsFile) {
  const std::size_t lines = 4 * 40;
  Folder dir;
  osmi_zarr::Store store(dir.path.string(), "test.zarr", defined(lines), 1, 4);
  const std::size_t band = store.array("band");
  std::vector<osmi_chunks::CompressedChunk> chunks(lines / 4);
  std::vector<osmi_zarr::Store::Put> first, second;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    const std::string text = "chunk " + std::to_string(c);
    chunks[c].level = 1;
    chunks[c].output.assign(text.begin(), text.end());
    (c < 25 ? first : second).push_back({band, {c, 0}, &chunks[c]});
  }
  store.put_chunks(first);
  // A batch of chunks already put fails; the threads take the next batch
  // as before.
  const std::vector<osmi_zarr::Store::Put> again = {first[3], first[4], first[5]};
  EXPECT_THROW(store.put_chunks(again), osmi_zarr::Error);
  store.put_chunks(second);
  for (std::size_t c = 0; c < chunks.size(); ++c)
    EXPECT_EQ(read(dir.path / "band" / (std::to_string(c) + ".0")), "chunk " + std::to_string(c));
}

TEST(ZarrStore, BloscHoldsAChunkThatDidNotShrinkAsItsShuffledBytes) {
  // Blosc reads a stream as long as its block as the block's bytes: a
  // stream not shorter than the chunk (48 bytes, 4 lines of 3 floats) is
  // held as the bytes it decodes to.
  Folder dir;
  osmi_zarr::Store store(dir.path.string(), "test.zarr", defined(8), 1, 1, osmi_zarr::Codec::kBloscZlib);
  std::vector<unsigned char> bytes(48);
  for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<unsigned char>(k * 37 + 11);
  uLongf n = compressBound(48);
  std::vector<unsigned char> stream(n);
  ASSERT_EQ(compress2(stream.data(), &n, bytes.data(), 48, 0), Z_OK);  // stored: longer
  ASSERT_GE(n, 48u);
  store.put_chunk(0, {0, 0}, stream.data(), n);
  osmi_chunks::CompressedChunk shuffled;
  shuffled.level = 1;
  shuffled.input = bytes;
  store.put_chunk(0, {1, 0}, shuffled);
  for (const char *chunk : {"0.0", "1.0"}) {
    const std::string held = read(dir.path / "band" / chunk);
    ASSERT_EQ(held.size(), 24u + 48u) << chunk;
    EXPECT_EQ(static_cast<unsigned char>(held[20]), 48) << chunk;  // the stream's length: the block's
    EXPECT_EQ(held.substr(24), std::string(bytes.begin(), bytes.end())) << chunk;
  }
}

TEST(ZarrStore, WritesOutsideTheArraysOrTwiceAreRefused) {
  Folder dir;
  osmi_zarr::Store store(dir.path.string(), "test.zarr", defined(10), 1);
  const char bytes[4] = {};
  store.put_chunk(0, {2, 0}, bytes, 4);
  const struct {
    const char *what;
    std::vector<std::size_t> at;
  } bad[] = {{"written twice", {2, 0}}, {"past its end", {3, 0}}, {"past its end", {0, 1}},
             {"another rank", {1}}};
  for (const auto &b : bad) {
    try {
      store.put_chunk(0, b.at, bytes, 4);
      ADD_FAILURE() << b.what << ": not refused";
    } catch (const osmi_zarr::Error &e) {
      EXPECT_NE(std::string(e.what()).find(b.what), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(store.put_array(1, bytes, 4), osmi_zarr::Error);  // 10 doubles wanted
  EXPECT_THROW(store.array("none"), osmi_zarr::Error);
  // A folder already holding an array's name, a level deflate does not
  // have.
  Folder other;
  fs::create_directory(other.path / "band");
  EXPECT_THROW(osmi_zarr::Store(other.path.string(), "x", defined(10), 1), osmi_zarr::Error);
  // An array's folder that is a link is not followed.
  Folder linked;
  fs::create_directory_symlink(dir.path, linked.path / "band");
  EXPECT_THROW(osmi_zarr::Store(linked.path.string(), "x", defined(10), 1), osmi_zarr::Error);
  Folder empty;
  EXPECT_THROW(osmi_zarr::Store(empty.path.string(), "x", defined(10), 10), osmi_zarr::Error);
}

}  // namespace
