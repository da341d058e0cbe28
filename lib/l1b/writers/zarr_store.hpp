// SPDX-License-Identifier: MIT
// Level-1B granules as Zarr (version 2) stores: netCDF's NCZarr writes the
// store, in the pure Zarr layout that Zarr readers read, with its chunks
// uncompressed (netCDF's NCZarr here carries no compression filters); the
// step then compresses each chunk as a zlib stream, records the "zlib"
// compressor in each array's ".zarray", and consolidates the metadata in
// ".zmetadata", as Zarr readers expect of a store opened whole.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "pool/pool.hpp"

namespace osmi_l1b {

// The file a folder holds when it is a Zarr store (of any writer).
inline constexpr const char *kZarrGroup = ".zgroup";
// The file the step writes last in each store it makes: the paths of the
// store's files, one per line. --force replaces a store only when it holds
// this file and nothing it does not list (osmi_staging::Staging::open_folder).
inline constexpr const char *kZarrMarker = ".osmi-l1b";

// The URL under which netCDF creates a pure Zarr store in the folder at the
// absolute path `folder`.
std::string zarr_url(const std::string &folder);

// One array of a store as the netCDF file has it: its Zarr type ("<f4"),
// shape and chunks (both empty for a scalar), dimension names, fill value
// as JSON ("null": none, as for a netCDF variable without "_FillValue"),
// its attributes as a JSON object and, for a scalar netCDF never wrote, the
// bytes netCDF reads for it.
struct ZarrArray {
  std::string name, dtype;
  std::vector<std::size_t> shape, chunks;
  std::vector<std::string> dims;
  std::string fill = "null", attributes = "{}";
  std::string unwritten;
};

// Completes the store that netCDF wrote in `folder`: every chunk compressed
// with zlib at `level` (0: left uncompressed), each array's ".zarray" and
// ".zattrs" and the group's ".zattrs" (`group_attributes`, a JSON object)
// written from the description, exact where netCDF's text of numbers is
// not, the metadata consolidated in ".zmetadata", and last kZarrMarker
// listing the store's files. The chunks are compressed on `pool` (none:
// on the calling thread). `name` names the store in messages. Throws Error.
void finish_zarr_store(const std::string &folder, const std::string &name, int level, osmi_pool::Pool *pool,
                       const std::string &group_attributes, const std::vector<ZarrArray> &arrays);

}  // namespace osmi_l1b
