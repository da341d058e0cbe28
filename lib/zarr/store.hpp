// SPDX-License-Identifier: MIT
// A Zarr (version 2) store written from chunks already encoded: each array
// shuffled then zlib-compressed (numcodecs' "shuffle" filter of the
// array's element size, then its "zlib" compressor; or blosc, see Codec),
// from the bytes HDF5's shuffle and deflate filters give a netCDF-4 chunk
// of the same shape, so that a writer of both formats compresses each
// chunk once (deflate_chunks.hpp). The metadata is NCZarr's (its superblock, each
// array's dimension references, the attributes' netCDF types) beside
// xarray's "_ARRAY_DIMENSIONS" and consolidated in ".zmetadata", so that
// netCDF, zarr and xarray each read the store with the netCDF file's
// dimensions and attribute types.
//
// The store is written into a folder of its own (a staged one,
// staging/staged_files.hpp), relative to the folder's descriptor, every file
// made exclusively and never through a symbolic link. Each chunk's pages
// start on their way to the disk as it is written; the staging's commit
// then syncs the whole folder at once (one syncfs) before it renames it
// into place, rather than each file on its own.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "zarr/describe.hpp"

namespace osmi_chunks {
struct CompressedChunk;
}

namespace osmi_zarr {

// How a store's compressed arrays are encoded, both from the same zlib
// stream of each chunk shuffled: numcodecs' "shuffle" filter then its
// "zlib" compressor (the stream as it is), or its "blosc" compressor
// (zlib, byte shuffle), the stream in blosc's frame of one block, which
// GDAL 3.6's Zarr driver reads where it has no shuffle filter.
enum class Codec { kShuffleZlib, kBloscZlib };

class Store {
 public:
  // The store `spec` in the empty folder `folder` (made by the caller: the
  // staged folder, named by Staging::reach through its descriptor), its
  // arrays in `codec` at zlib `level` (1 to 9; 0: chunks stored as they
  // are, no codec); `name` names it in messages; put_chunks writes in up
  // to `threads` threads (the caller's one of them). Makes the arrays'
  // folders. Throws Error "<name>: cannot write: <reason>".
  Store(const std::string &folder, const std::string &name, StoreSpec spec, int level, int threads = 1,
        Codec codec = Codec::kShuffleZlib);
  Store(const Store &) = delete;
  Store &operator=(const Store &) = delete;
  ~Store();

  const StoreSpec &spec() const { return spec_; }
  int level() const { return level_; }
  // The index of the array `name` in spec().arrays (that of its netCDF
  // variable's id, for a spec describe() gave); throws Error if none.
  std::size_t array(const std::string &name) const;

  // Writes the chunk of array `a` at chunk coordinates `at` (one index a
  // dimension, in chunks: {first_line / chunk_lines, 0} for a block of
  // lines; {} for a scalar): `n` bytes of `data`, the zlib stream of the
  // chunk shuffled (raw bytes at level 0), held as the store's codec holds
  // it. An edge chunk is a whole chunk, filled out past the array's
  // end (with the array's fill, as HDF5 fills it). Callable from several
  // threads at once for distinct chunks; a chunk written twice is an
  // Error.
  void put_chunk(std::size_t a, const std::vector<std::size_t> &at, const void *data, std::size_t n);
  // The same from the step's compressed chunk (deflate_chunks.hpp): its zlib
  // stream, or, for a chunk whose stream did not shrink, its shuffled bytes,
  // which shuffle and zlib compress here (its chunk is always a zlib
  // stream) and blosc holds as they are.
  void put_chunk(std::size_t a, const std::vector<std::size_t> &at, const osmi_chunks::CompressedChunk &c);

  // Chunks to put together: each chunk's array, coordinates and the
  // compressed chunk (borrowed until put_chunks returns).
  struct Put {
    std::size_t array;
    std::vector<std::size_t> at;
    const osmi_chunks::CompressedChunk *chunk;
  };
  // Puts every one of `puts` as put_chunk does, in the store's threads and
  // the caller's at once (the files of a block of lines made and sent to
  // the disk in parallel), and returns once all are written; on a failure,
  // the threads stop taking chunks and the first failure is thrown once
  // they have. From one thread at a time.
  void put_chunks(const std::vector<Put> &puts);

  // Writes the whole of array `a` from its values (C order, `bytes` bytes:
  // the product of its shape times its element size), cut into its chunks
  // and encoded here: for the small arrays (a coordinate, a value a line,
  // a scalar). Callable from several threads for distinct arrays.
  void put_array(std::size_t a, const void *values, std::size_t bytes);

  // Replaces the attributes of the group and of every array with those of
  // the netCDF definition `ncid` now (describe_attributes): for attributes
  // put once the data are known. Not while chunks are being put.
  void update_attributes(int ncid, const std::string &nc_name);

  // Completes the store: a scalar never put holds its fill; the metadata
  // (".zgroup", ".zattrs", each array's ".zarray" and ".zattrs",
  // ".zmetadata"), then, unless `marker` is empty, the file `marker`
  // listing the paths of the store's files, one per line, sorted. Syncs
  // nothing: the staging's commit does, once for the folder. Throws Error.
  void finish(const std::string &marker = "");

 private:
  struct Array;
  struct Pool;
  void put_all(const std::vector<Put> &puts);
  void write_file(int dir, const std::string &file, const void *data, std::size_t n, bool start_sync,
                  const void *head = nullptr, std::size_t head_n = 0);
  // `shuffled`: `data` is the chunk's shuffled bytes, not compressed.
  void put_encoded(std::size_t a, const std::vector<std::size_t> &at, const void *data, std::size_t n,
                   bool shuffled = false);
  std::string name_;
  StoreSpec spec_;
  int level_;
  Codec codec_;
  int root_ = -1;
  std::vector<Array> arrays_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace osmi_zarr
