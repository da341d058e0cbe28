// SPDX-License-Identifier: MIT
// The Level-1A file read in this process: netCDF for the names, dimensions
// and attributes, HDF5 for the data, every chunk read raw and decoded into a
// buffer of exactly its checked size. It runs HDF5 on hostile bytes, so only
// the reader process (l1a_reader_main.cpp) and tests use it; everyone else
// goes through L1AReader.
#pragma once

#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "l1a/l1a.hpp"
#include "netcdf/nc_file.hpp"

namespace osmi_l1a {

class L1AFile {
 public:
  // Opens and checks the granule; throws Error naming the file and what is
  // at fault.
  L1AFile(const std::string &file, const std::string &path, const L1ALimits &limits);
  L1AFile(const L1AFile &) = delete;
  L1AFile &operator=(const L1AFile &) = delete;
  ~L1AFile();

  const L1AHeader &header() const { return header_; }
  // As L1AReader::read.
  void read(long first_line, long n, L1ABlock &block);

  // One variable as HDF5 stores it.
  struct Dataset {
    const char *name = nullptr;
    hid_t id = -1;
    int rank = 0;
    hsize_t dims[3] = {1, 1, 1};
    std::size_t element_size = 0;
    bool big_endian = false;
    bool chunked = false;
    hsize_t chunk[3] = {1, 1, 1};
    std::size_t chunk_bytes = 0;
    std::vector<unsigned> filters;  // in the order applied on writing
    // The last chunk decoded, at chunk_origin.
    std::vector<unsigned char> decoded, raw;
    hsize_t chunk_origin[3] = {0, 0, 0};
    bool have_chunk = false;
  };

 private:
  // Elements [first, first + n) of the first dimension, all of the others,
  // converted to the native element of `element_size` bytes in `out`.
  void read_rows(Dataset &d, hid_t native, hsize_t first, hsize_t n, void *out);
  void decode_chunk(Dataset &d, const hsize_t origin[3]);

  std::string path_;
  osmi_nc::File nc_;
  hid_t file_ = -1;
  Dataset data_[8];
  std::uintmax_t file_bytes_ = 0;
  L1AHeader header_;
};

}  // namespace osmi_l1a
