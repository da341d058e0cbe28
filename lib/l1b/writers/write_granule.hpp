// SPDX-License-Identifier: MIT
// The writing stage of the Level-1B step: the CF file defined in full from
// the variable description (l1b_variables.hpp) and the granule's
// attributes, then filled block by block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chunks/deflate_chunks.hpp"
#include "l1b/lines/compute_lines.hpp"
#include "l1b/lines/l1b_variables.hpp"
#include "l1b/lines/time_offsets.hpp"
#include "l1b/writers/block_writer.hpp"
#include "netcdf/direct_chunks.hpp"
#include "netcdf/nc_file.hpp"
#include "zarr/store.hpp"

namespace osmi_l1b {

// What the file says of its granule besides the lines.
struct GranuleHeader {
  std::size_t lines = 0, pixels = 0;
  std::size_t block_lines = 0;  // lines per chunk
  int deflate_level = 1;
  bool zarr = false;  // a Zarr store, compressed once written (zarr_store.hpp)
  std::string band_units;
  std::string history;  // with its UTC time in front
  std::string created;  // date_created
  std::string input_name, product_id, instrument, table_name, entry_start, entry_end;
  std::string coverage_start, coverage_end;
  std::int16_t start_year = 0, start_day = 0, end_day = 0;
  std::int32_t start_msec = 0;
  osmi_l1a::Frame frame = osmi_l1a::Frame::kEarthFixed;
  OffsetsUsed offsets;  // the time scales of the lines
};

// The chunks of a block of `h`'s file that are compressed ahead, in the
// order its writer takes them: every chunk of the block's per-pixel
// variables (the last block's filled out as HDF5 fills an edge chunk); none
// without compression or for a Zarr store. Callable from any thread.
std::vector<osmi_chunks::Chunk> block_chunks(const GranuleHeader &h, const LinesOut &block);

class GranuleWriter : public BlockWriter {
 public:
  // Defines the whole file in the staged file open as `fd` (not owned),
  // named `name` in messages (standard output, "-", included: its
  // temporary has a name too); blocks go to the file as they are written.
  // With `zarr_folder` (the staged, empty folder), the granule is written
  // as a Zarr store in that folder instead (zarr/store.hpp), described from
  // the same definition held in memory, and `fd` is not used. Throws Error.
  GranuleWriter(int fd, const std::string &name, const GranuleHeader &h,
                const std::string &zarr_folder = "");

  // The block's scan-line times, given in milliseconds of the start day and
  // written as seconds, msec / 1000.0, and its lines: its chunks,
  // compressed ahead, placed in the file or the store as they are, or,
  // without compression, its lines written as they are.
  void write(const LinesIn &in, const LinesOut &out,
             std::vector<osmi_chunks::CompressedChunk> &compressed) override;
  // A store's chunks go to its files from any thread as they are compressed.
  bool puts_chunks() const override { return store_.has_value(); }
  void put_chunk(const LinesOut &out, std::size_t k, const osmi_chunks::CompressedChunk &chunk) override;
  // Completes the file (a store: its metadata written); a failed write is
  // reported here.
  void close() override;

 private:
  int fd_;
  // The file, or for a store its definition in memory.
  osmi_nc::File f_;
  std::optional<osmi_zarr::Store> store_;
  std::vector<std::size_t> arrays_;  // the store's array of each of vars_
  std::vector<std::size_t> chunk_arrays_;  // the store's array of each chunk of a block
  std::vector<double> times_;        // the store's "time", put on close
  GranuleHeader h_;
  std::vector<Variable> vars_;
  std::vector<int> ids_;  // netCDF id of each of vars_
  // The per-pixel variables' datasets, for their compressed chunks; closed
  // before f_.
  osmi_nc::DirectChunks direct_;
  // The extent of the ground points written so far: latitude and longitude
  // least and greatest, and the least longitude east of Greenwich and the
  // greatest west of it (for a swath across 180 degrees).
  struct Bounds {
    float lat_lo = 0, lat_hi = 0, lon_lo = 0, lon_hi = 0, east_lo = 0, west_hi = 0;
    bool any = false, east = false, west = false;
    void add(const LinesOut &b, std::size_t pixels);
  } bounds_;
  // The file's discovery attributes of its extent (close).
  void put_bounds();
  void write_times(std::size_t first, const std::vector<std::int32_t> &scan_msec);
  void write_block(const LinesOut &block, std::vector<osmi_chunks::CompressedChunk> &compressed);
};

}  // namespace osmi_l1b
