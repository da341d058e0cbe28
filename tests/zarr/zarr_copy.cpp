// SPDX-License-Identifier: MIT
// zarr_copy FILE.nc STORE [--threads N] [--codec shuffle|blosc] [--repeat K | --compare K]
// A netCDF-4 file copied into a Zarr store by osmi_zarr::Store: the store
// described from the file itself, each variable stored shuffled then
// deflated given its chunks as HDF5 holds them (read raw through HDF5's
// public H5Dread_chunk, put from N threads at once), every other variable
// read through netCDF and encoded by the store. The store is made in the
// folder STORE (which must not exist) and completed with the marker file
// ".osmi-l1b", then synced as the staging syncs a store. With --repeat K, the chunks are read once and the store
// written K times (STORE.1 ...), each write timed: the seconds of each on
// standard output, one a line. With --compare K, the netCDF file is written
// from the same chunks as the step writes it (HDF5's direct chunk writes,
// then an fsync) before each store, and each line is "netcdf SECONDS" or
// "zarr SECONDS".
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

#include "chunks/deflate_chunks.hpp"
#include "netcdf/direct_chunks.hpp"
#include "netcdf/nc_file.hpp"
#include "zarr/store.hpp"

namespace {

[[noreturn]] void die(const std::string &what) {
  std::fprintf(stderr, "zarr_copy: %s\n", what.c_str());
  std::exit(1);
}

void nc(int status, const std::string &what) {
  if (status != NC_NOERR) die(what + ": " + nc_strerror(status));
}

// A chunk as HDF5 holds it: its zlib stream, or its shuffled bytes when
// deflate was skipped (filter mask 2), as the step's pipeline gives them.
struct RawChunk {
  std::size_t array;
  std::vector<std::size_t> at;
  osmi_chunks::CompressedChunk encoded;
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

// Writes `path`, the netCDF file `ncid` is, from the same chunks as the
// step writes its own: defined as the file (dimensions, variables, their
// chunking, deflate and fill, attributes copied), the compressed chunks
// placed with HDF5's direct chunk writes, the other variables through
// netCDF, then the file synced.
void write_netcdf(int ncid, const osmi_zarr::StoreSpec &spec, int level, const std::vector<bool> &direct,
                  const std::vector<RawChunk> &chunks,
                  const std::vector<std::vector<unsigned char>> &whole, const std::string &path) {
  osmi_nc::File f = osmi_nc::File::create_streamed(path, path);
  const int id = f.id();
  std::vector<int> dims;
  for (const auto &[name, length] : spec.dims) {
    int d;
    nc(nc_def_dim(id, name.c_str(), length, &d), path);
    dims.push_back(d);
  }
  std::vector<std::string> names;
  std::vector<std::size_t> sizes;
  std::vector<const unsigned char *> fills;
  std::vector<std::size_t> slot(spec.arrays.size(), 0);
  for (std::size_t a = 0; a < spec.arrays.size(); ++a) {
    const osmi_zarr::ArraySpec &s = spec.arrays[a];
    std::vector<int> var_dims;
    for (const std::string &d : s.dims) {
      for (std::size_t k = 0; k < spec.dims.size(); ++k)
        if (spec.dims[k].first == d) var_dims.push_back(dims[k]);
    }
    int v;
    nc(nc_def_var(id, s.name.c_str(), s.type, static_cast<int>(var_dims.size()), var_dims.data(), &v), path);
    if (direct[a]) {
      nc(nc_def_var_chunking(id, v, NC_CHUNKED, s.chunks.data()), path);
      nc(nc_def_var_deflate(id, v, 1, 1, level), path);
      nc(nc_set_var_chunk_cache(id, v, 0, 1, 1.0f), path);
      slot[a] = names.size();
      names.push_back(s.name);
      sizes.push_back(s.element_size);
      fills.push_back(s.fill.data());
    }
    if (s.fill_value != "null") nc(nc_def_var_fill(id, v, NC_FILL, s.fill.data()), path);
    for (const osmi_zarr::Attribute &att : s.attributes) {
      if (att.name != "_FillValue") nc(nc_copy_att(ncid, v, att.name.c_str(), id, v), path);
    }
  }
  for (const osmi_zarr::Attribute &att : spec.attributes)
    nc(nc_copy_att(ncid, NC_GLOBAL, att.name.c_str(), id, NC_GLOBAL), path);
  nc(nc_enddef(id), path);
  osmi_nc::DirectChunks placed(f.hdf5_file(), names, sizes, fills,
                                spec.arrays[chunks.empty() ? 0 : chunks[0].array].chunks,
                                static_cast<unsigned>(level));
  if (!names.empty() && !placed.usable()) die(path + ": HDF5 does not lay out the variables as defined");
  for (const RawChunk &c : chunks) {
    if (!placed.write(slot[c.array], c.at[0] * spec.arrays[c.array].chunks[0], c.encoded))
      die(path + ": cannot place a chunk of " + spec.arrays[c.array].name);
  }
  placed.close();
  for (std::size_t a = 0; a < spec.arrays.size(); ++a) {
    if (!direct[a]) nc(nc_put_var(id, static_cast<int>(a), whole[a].data()), path);
  }
  f.close();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) die(path + ": cannot sync: " + std::strerror(errno));
  ::close(fd);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) die("usage: zarr_copy FILE.nc STORE [--threads N] [--repeat K]");
  const std::string file = argv[1], out = argv[2];
  int threads = 1, repeat = 0;
  bool compare = false;
  osmi_zarr::Codec codec = osmi_zarr::Codec::kShuffleZlib;
  for (int k = 3; k + 1 < argc; k += 2) {
    if (std::strcmp(argv[k], "--threads") == 0) threads = std::atoi(argv[k + 1]);
    else if (std::strcmp(argv[k], "--repeat") == 0) repeat = std::atoi(argv[k + 1]);
    else if (std::strcmp(argv[k], "--compare") == 0) repeat = std::atoi(argv[k + 1]), compare = true;
    else if (std::strcmp(argv[k], "--codec") == 0 && std::strcmp(argv[k + 1], "blosc") == 0)
      codec = osmi_zarr::Codec::kBloscZlib;
    else if (std::strcmp(argv[k], "--codec") == 0 && std::strcmp(argv[k + 1], "shuffle") == 0)
      codec = osmi_zarr::Codec::kShuffleZlib;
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
          std::vector<unsigned char> bytes(size);
          if (H5Dread_chunk(d, H5P_DEFAULT, offset.data(), &mask, bytes.data()) < 0)
            die(s.name + ": chunk " + std::to_string(i) + " unreadable");
          if (mask != 0 && mask != 2) die(s.name + ": a chunk with filter mask " + std::to_string(mask));
          RawChunk c{a, {}, {}};
          c.encoded.level = static_cast<unsigned>(level);
          (mask == 0 ? c.encoded.output : c.encoded.input) = std::move(bytes);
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

    for (int run = 0; run < std::max(1, repeat); ++run) {
      const std::string folder = repeat > 0 ? out + "." + std::to_string(run + 1) : out;
      if (compare) {
        const auto start = std::chrono::steady_clock::now();
        write_netcdf(ncid, spec, level, direct, chunks, whole, folder + ".nc");
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("netcdf %.6f\n", took.count());
      }
      const auto start = std::chrono::steady_clock::now();
      if (::mkdir(folder.c_str(), 0777) != 0) die(folder + ": " + std::strerror(errno));
      osmi_zarr::Store store(folder, folder, spec, level, 1, codec);
      std::atomic<std::size_t> next{0};
      std::mutex mutex;
      std::exception_ptr error;
      const auto work = [&] {
        try {
          for (std::size_t i; (i = next++) < chunks.size();) {
            const RawChunk &c = chunks[i];
            if (c.encoded.output.empty())
              store.put_chunk(c.array, c.at, c.encoded);
            else
              store.put_chunk(c.array, c.at, c.encoded.output.data(), c.encoded.output.size());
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
      if (compare)
        std::printf("zarr %.6f\n", took.count());
      else if (repeat > 0)
        std::printf("%.6f\n", took.count());
    }
    nc(nc_close(ncid), file);
  } catch (const std::exception &e) {
    die(e.what());
  }
  return 0;
}
