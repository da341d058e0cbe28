// SPDX-License-Identifier: MIT
// zarr_copy FILE.nc STORE [--threads N] [--repeat K]
// A netCDF-4 file copied into a Zarr store by osmi_zarr::Store: the store
// described from the file itself, each variable stored shuffled then
// deflated given its chunks as HDF5 holds them (read raw through HDF5's
// public H5Dread_chunk, put from N threads at once), every other variable
// read through netCDF and encoded by the store. The store is made in the
// folder STORE (which must not exist) and completed with the marker file
// ".osmi-l1b", then synced as the staging syncs a store. With --repeat K, the chunks are read once and the store
// written K times (STORE.1 ...), each write timed: the seconds of each on
// standard output, one a line.
#include <hdf5.h>
#include <netcdf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "deflate_chunks.hpp"
#include "zarr/store.hpp"

namespace {

[[noreturn]] void die(const std::string &what) {
  std::fprintf(stderr, "zarr_copy: %s\n", what.c_str());
  std::exit(1);
}

void nc(int status, const std::string &what) {
  if (status != NC_NOERR) die(what + ": " + nc_strerror(status));
}

struct RawChunk {
  std::size_t array;
  std::vector<std::size_t> at;
  unsigned mask;
  std::vector<unsigned char> bytes;
};

// Whether the HDF5 dataset `name` is filtered exactly as shuffle then
// deflate at `level`.
bool shuffled_deflated(hid_t file, const std::string &name, int level) {
  const hid_t d = H5Dopen2(file, name.c_str(), H5P_DEFAULT);
  if (d < 0) return false;
  const hid_t p = H5Dget_create_plist(d);
  bool ok = H5Pget_layout(p) == H5D_CHUNKED && H5Pget_nfilters(p) == 2;
  for (unsigned k = 0; ok && k < 2; ++k) {
    unsigned flags, values[8];
    std::size_t n = 8;
    const H5Z_filter_t id = H5Pget_filter2(p, k, &flags, &n, values, 0, nullptr, nullptr);
    ok = k == 0 ? id == H5Z_FILTER_SHUFFLE
                : id == H5Z_FILTER_DEFLATE && n >= 1 && values[0] == static_cast<unsigned>(level);
  }
  H5Pclose(p);
  H5Dclose(d);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) die("usage: zarr_copy FILE.nc STORE [--threads N] [--repeat K]");
  const std::string file = argv[1], out = argv[2];
  int threads = 1, repeat = 0;
  for (int k = 3; k + 1 < argc; k += 2) {
    if (std::strcmp(argv[k], "--threads") == 0) threads = std::atoi(argv[k + 1]);
    else if (std::strcmp(argv[k], "--repeat") == 0) repeat = std::atoi(argv[k + 1]);
    else die(std::string("unknown option ") + argv[k]);
  }
  try {
    int ncid;
    nc(nc_open(file.c_str(), NC_NOWRITE, &ncid), file);
    const osmi_zarr::StoreSpec spec = osmi_zarr::describe(ncid, file);
    // The store's level: the deflate level of the file's compressed
    // variables (all at one), 0 when none is.
    int level = 0;
    for (int v = 0; v < static_cast<int>(spec.arrays.size()); ++v) {
      int shuffle, deflate, l;
      nc(nc_inq_var_deflate(ncid, v, &shuffle, &deflate, &l), file);
      if (deflate != 0 && shuffle != 0) level = l;
    }
    const hid_t h5 = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (h5 < 0) die(file + ": HDF5 cannot open it");
    std::vector<RawChunk> chunks;
    std::vector<std::vector<unsigned char>> whole(spec.arrays.size());
    std::vector<bool> direct(spec.arrays.size(), false);
    for (std::size_t a = 0; a < spec.arrays.size(); ++a) {
      const osmi_zarr::ArraySpec &s = spec.arrays[a];
      direct[a] = level > 0 && !s.shape.empty() && shuffled_deflated(h5, s.name, level);
      if (direct[a]) {
        const hid_t d = H5Dopen2(h5, s.name.c_str(), H5P_DEFAULT);
        const hid_t space = H5Dget_space(d);
        hsize_t n = 0;
        if (H5Dget_num_chunks(d, space, &n) < 0) die(s.name + ": no chunks");
        for (hsize_t i = 0; i < n; ++i) {
          std::vector<hsize_t> offset(s.shape.size());
          unsigned mask = 0;
          haddr_t addr;
          hsize_t size = 0;
          if (H5Dget_chunk_info(d, space, i, offset.data(), &mask, &addr, &size) < 0)
            die(s.name + ": chunk " + std::to_string(i));
          RawChunk c{a, {}, mask, std::vector<unsigned char>(size)};
          if (H5Dread_chunk(d, H5P_DEFAULT, offset.data(), &c.mask, c.bytes.data()) < 0)
            die(s.name + ": chunk " + std::to_string(i) + " unreadable");
          for (std::size_t k = 0; k < offset.size(); ++k) c.at.push_back(offset[k] / s.chunks[k]);
          chunks.push_back(std::move(c));
        }
        H5Sclose(space);
        H5Dclose(d);
      } else {
        std::size_t n = s.element_size;
        for (const std::size_t e : s.shape) n *= e;
        whole[a].resize(n);
        nc(nc_get_var(ncid, static_cast<int>(a), whole[a].data()), file + ": " + s.name);
      }
    }
    H5Fclose(h5);
    nc(nc_close(ncid), file);

    for (int run = 0; run < std::max(1, repeat); ++run) {
      const std::string folder = repeat > 0 ? out + "." + std::to_string(run + 1) : out;
      const auto start = std::chrono::steady_clock::now();
      if (::mkdir(folder.c_str(), 0777) != 0) die(folder + ": " + std::strerror(errno));
      osmi_zarr::Store store(folder, folder, spec, level);
      std::atomic<std::size_t> next{0};
      std::mutex mutex;
      std::exception_ptr error;
      const auto work = [&] {
        try {
          osmi_l1b::Compressed k;
          for (std::size_t i; (i = next++) < chunks.size();) {
            const RawChunk &c = chunks[i];
            if (c.mask == 0) {
              store.put_chunk(c.array, c.at, c.bytes.data(), c.bytes.size());
            } else if (c.mask == 2) {
              // Deflate skipped: the shuffled bytes alone.
              k.level = static_cast<unsigned>(level);
              k.output.clear();
              k.input = c.bytes;
              store.put_chunk(c.array, c.at, k);
            } else {
              throw osmi_zarr::Error("a chunk with filter mask " + std::to_string(c.mask));
            }
          }
        } catch (...) {
          const std::lock_guard<std::mutex> lock(mutex);
          if (!error) error = std::current_exception();
        }
      };
      std::vector<std::thread> pool;
      for (int t = 1; t < threads; ++t) pool.emplace_back(work);
      work();
      for (std::thread &t : pool) t.join();
      if (error) std::rethrow_exception(error);
      for (std::size_t a = 0; a < spec.arrays.size(); ++a) {
        if (!direct[a]) store.put_array(a, whole[a].data(), whole[a].size());
      }
      store.finish(".osmi-l1b");
      // On disk as the staging's commit puts a store: one sync of its
      // file system.
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0 || ::syncfs(fd) != 0) die(folder + ": cannot sync: " + std::strerror(errno));
      ::close(fd);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      if (repeat > 0) std::printf("%.6f\n", took.count());
    }
  } catch (const std::exception &e) {
    die(e.what());
  }
  return 0;
}
