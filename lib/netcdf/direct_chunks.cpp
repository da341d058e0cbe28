// SPDX-License-Identifier: MIT
#include "netcdf/direct_chunks.hpp"

#include <hdf5.h>

#include <cstring>
#include <utility>
#include <vector>

namespace osmi_nc {

namespace {

// The filter mask of a chunk that did not shrink: deflate, the second
// filter, skipped; shuffle applied.
constexpr std::uint32_t kSkipDeflate = 1u << 1;

// Whether dataset `d` holds elements of `size` bytes in chunks of the shape
// `chunk`, filtered by shuffle then deflate at `level`, and nothing else,
// with `fill` (one element) the value HDF5 fills an edge chunk with.
bool qualifies(hid_t d, std::size_t size, const unsigned char *fill,
               const std::vector<std::size_t> &chunk, unsigned level) {
  const hid_t type = H5Dget_type(d);
  if (type < 0) return false;
  const std::size_t type_size = H5Tget_size(type);
  // A wrong element size leaves -1 here, so it takes the same way out as a property list that
  // cannot be had.
  const hid_t dcpl = type_size == size ? H5Dget_create_plist(d) : -1;
  if (dcpl < 0) {
    H5Tclose(type);
    return false;
  }
  unsigned char held[16] = {};
  H5D_fill_value_t defined = H5D_FILL_VALUE_UNDEFINED;
  H5D_fill_time_t when = H5D_FILL_TIME_NEVER;
  // The order matters: the size is checked against the buffer before HDF5 writes a fill value into
  // it. The values are compared as bytes, so a NaN fill matches a NaN of the same bits.
  bool ok = size <= sizeof held && fill != nullptr && H5Pfill_value_defined(dcpl, &defined) >= 0 &&
            defined != H5D_FILL_VALUE_UNDEFINED && H5Pget_fill_time(dcpl, &when) >= 0 &&
            when != H5D_FILL_TIME_NEVER && H5Pget_fill_value(dcpl, type, held) >= 0 &&
            std::memcmp(held, fill, size) == 0;
  H5Tclose(type);
  ok = ok && H5Pget_layout(dcpl) == H5D_CHUNKED;
  const int rank = static_cast<int>(chunk.size());
  std::vector<hsize_t> dims(chunk.size());
  // H5Pget_chunk returns the dataset's own number of dimensions, so one with more or fewer than
  // the chunk shape is turned down.
  ok = ok && rank > 0 && H5Pget_chunk(dcpl, rank, dims.data()) == rank;
  for (std::size_t k = 0; ok && k < chunk.size(); ++k) ok = dims[k] == chunk[k];
  // Exactly two, as a further filter such as a checksum would change the stored bytes. Shuffle
  // must come first, deflate second: kSkipDeflate names deflate by that position.
  ok = ok && H5Pget_nfilters(dcpl) == 2;
  const H5Z_filter_t want[2] = {H5Z_FILTER_SHUFFLE, H5Z_FILTER_DEFLATE};
  for (unsigned k = 0; ok && k < 2; ++k) {
    unsigned flags = 0, config = 0, values[8] = {};
    // Holds the room in values on the way in and the filter's number of parameters on the way out;
    // deflate's first one is its level.
    std::size_t count = 8;
    char name[64];
    const H5Z_filter_t f =
        H5Pget_filter2(dcpl, k, &flags, &count, values, sizeof name, name, &config);
    ok = f == want[k] && (f != H5Z_FILTER_DEFLATE || (count >= 1 && values[0] == level));
  }
  H5Pclose(dcpl);
  return ok;
}

}  // namespace

DirectChunks::DirectChunks(std::int64_t file, const std::vector<std::string> &names,
                           const std::vector<std::size_t> &sizes,
                           const std::vector<const unsigned char *> &fills,
                           const std::vector<std::size_t> &chunk, unsigned level)
    : rank_(chunk.size()), level_(level) {
  // The three lists run in parallel, one entry per dataset. Returning here leaves no dataset open,
  // so usable() is false.
  if (file < 0 || level < 1 || level > 9 || names.size() != sizes.size() ||
      names.size() != fills.size())
    return;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const hid_t d = H5Dopen2(file, names[k].c_str(), H5P_DEFAULT);
    if (d < 0 || !qualifies(d, sizes[k], fills[k], chunk, level)) {
      // This dataset is not in the list yet, so close() would miss it. If the second of three
      // fails, it is closed here and the first by close().
      if (d >= 0) H5Dclose(d);
      close();
      return;
    }
    datasets_.push_back(d);
  }
}

DirectChunks::DirectChunks(DirectChunks &&other) noexcept
    : datasets_(std::move(other.datasets_)),
      rank_(other.rank_),
      level_(other.level_) {
  // The identifiers now belong to this object; left in the other, they would be closed twice.
  other.datasets_.clear();
}

DirectChunks &DirectChunks::operator=(DirectChunks &&other) noexcept {
  if (this != &other) {
    // The datasets held so far are closed first, or their identifiers would be lost. The test
    // above keeps self-assignment from closing its own.
    close();
    datasets_ = std::move(other.datasets_);
    other.datasets_.clear();
    rank_ = other.rank_;
    level_ = other.level_;
  }
  return *this;
}

DirectChunks::~DirectChunks() { close(); }

bool DirectChunks::write(std::size_t k, std::size_t first_line, const osmi_chunks::CompressedChunk &c) {
  // Also the way out when nothing is open, as every k is then out of range. A chunk of another
  // level is refused because the dataset's deflate filter states level_.
  if (k >= datasets_.size() || c.level != level_) return false;
  std::vector<hsize_t> offset(rank_, 0);
  // The offset counts elements, not chunks: in chunks of 100 lines the third has first_line 200
  // and offset {200, 0, ...}. The other dimensions stay 0, since a chunk spans them whole.
  offset[0] = first_line;
  const bool shrunk = !c.output.empty();
  const std::vector<unsigned char> &bytes = shrunk ? c.output : c.input;
  // The mask is stored with the chunk: 0 has readers undo both filters, kSkipDeflate only the
  // shuffle.
  return H5Dwrite_chunk(datasets_[k], H5P_DEFAULT, shrunk ? 0u : kSkipDeflate, offset.data(),
                        bytes.size(), bytes.data()) >= 0;
}

void DirectChunks::close() {
  for (const hid_t d : datasets_) H5Dclose(d);
  // Emptying the list makes a second call, such as the destructor's, do nothing.
  datasets_.clear();
}

}  // namespace osmi_nc
