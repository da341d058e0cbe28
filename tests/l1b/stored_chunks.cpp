// SPDX-License-Identifier: MIT
// The chunks an HDF5 file stores, as a reader of stored chunks gets them
// through HDF5's public chunk queries (H5Dget_chunk_info, H5Dread_chunk):
// for every chunked dataset of the root group, by name, each chunk's
// offset in the dataset, filter mask and size, then its bytes as stored
// (compressed). Where in the file a chunk lies is left out. Written to
// standard output for product_digests.py, which digests it.
//
// usage: stored_chunks FILE
#include <hdf5.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

bool dump_dataset(hid_t d, const std::string &name) {
  const hid_t dcpl = H5Dget_create_plist(d);
  if (dcpl < 0) return false;
  const bool chunked = H5Pget_layout(dcpl) == H5D_CHUNKED;
  H5Pclose(dcpl);
  if (!chunked) return true;
  const hid_t space = H5Dget_space(d);
  const int rank = space < 0 ? -1 : H5Sget_simple_extent_ndims(space);
  hsize_t count = 0;
  const bool ok = rank > 0 && H5Dget_num_chunks(d, space, &count) >= 0;
  if (!ok) {
    if (space >= 0) H5Sclose(space);
    return false;
  }
  std::printf("dataset %s chunks %llu\n", name.c_str(), static_cast<unsigned long long>(count));
  std::vector<hsize_t> offset(static_cast<std::size_t>(rank));
  std::vector<unsigned char> bytes;
  for (hsize_t k = 0; k < count; ++k) {
    unsigned mask = 0;
    haddr_t address = 0;
    hsize_t size = 0;
    if (H5Dget_chunk_info(d, space, k, offset.data(), &mask, &address, &size) < 0) {
      H5Sclose(space);
      return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    std::uint32_t read_mask = 0;
    if (H5Dread_chunk(d, H5P_DEFAULT, offset.data(), &read_mask, bytes.data()) < 0) {
      H5Sclose(space);
      return false;
    }
    std::printf("chunk");
    for (const hsize_t o : offset) std::printf(" %llu", static_cast<unsigned long long>(o));
    std::printf(" mask %u size %llu\n", read_mask, static_cast<unsigned long long>(size));
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::printf("\n");
  }
  H5Sclose(space);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: stored_chunks FILE\n");
    return 2;
  }
  const hid_t f = H5Fopen(argv[1], H5F_ACC_RDONLY, H5P_DEFAULT);
  if (f < 0) return 1;
  H5G_info_t info{};
  if (H5Gget_info(f, &info) < 0) return 1;
  for (hsize_t k = 0; k < info.nlinks; ++k) {
    const ssize_t length = H5Lget_name_by_idx(f, ".", H5_INDEX_NAME, H5_ITER_INC, k, nullptr, 0, H5P_DEFAULT);
    if (length < 0) return 1;
    std::string name(static_cast<std::size_t>(length) + 1, '\0');
    H5Lget_name_by_idx(f, ".", H5_INDEX_NAME, H5_ITER_INC, k, name.data(), name.size(), H5P_DEFAULT);
    name.resize(static_cast<std::size_t>(length));
    const hid_t o = H5Oopen(f, name.c_str(), H5P_DEFAULT);
    if (o < 0) return 1;
    const bool ok = H5Iget_type(o) != H5I_DATASET || dump_dataset(o, name);
    H5Oclose(o);
    if (!ok) return 1;
  }
  H5Fclose(f);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
