// SPDX-License-Identifier: MIT
#include "l1a/l1a.hpp"

#include <osmil1.h>

#include <algorithm>
#include <cstdio>

#include "chunks/deflate_chunks.hpp"
#include "error/error.hpp"
#include "l1a/l1a_checks.hpp"
#include "netcdf/direct_chunks.hpp"
#include "netcdf/nc_file.hpp"
#include "staging/staged_files.hpp"

namespace osmi_l1a {

namespace {

// The counts' fill, netCDF's default for their type, as HDF5 holds it and
// fills the rest of an edge chunk with.
const std::int16_t kCountsFill = NC_FILL_SHORT;

// Room made for the file's metadata beyond its data, bytes.
constexpr std::size_t kMetadataRoom = 1 << 20;

}  // namespace

// The one path is both the file to open and the granule's name given alongside it; the overload
// below keeps them apart for a file opened under another name, such as a descriptor's.
L1A read_l1a(const std::string &path) { return read_l1a(path, path); }

L1A read_l1a(const std::string &file, const std::string &path, const L1ALimits &limits) {
  L1AReader reader = L1AReader::open(file, path, limits);
  L1A g;
  // Only the header part of the granule is assigned, through its base class. This has to come
  // before the read, which takes its line count from g.lines.
  static_cast<L1AHeader &>(g) = reader.header();
  reader.read(0, g.lines, g);
  return g;
}

// Writes through a staged descriptor. An exception from the write skips the commit, and staging
// errors are rethrown as the netCDF layer's own; other exceptions pass unchanged.
void write_l1a(const std::string &path, const L1A &g) {
  try {
    osmi_staging::Staging staging;
    write_l1a(staging.open(path, false), path, g);
    staging.commit();
  } catch (const osmi_staging::Error &e) {
    throw osmi_nc::staging_error(e);
  }
}

// Defines everything first, then writes the counts as ready-made compressed chunks and the other
// variables through netCDF. The descriptor is not closed here, and `path` only names the file in
// calls and messages.
void write_l1a(int fd, const std::string &path, const L1A &g) {
  const auto L = static_cast<std::size_t>(g.lines), P = static_cast<std::size_t>(g.pixels);
  // Lines per chunk of the counts: 64, or all of them in a shorter granule. It is 0 only when
  // there are no lines, and then the chunk loop below does not run.
  const std::size_t block = std::min<std::size_t>(L, 64);
  osmi_nc::File f = osmi_nc::File::create_streamed(osmi_staging::fd_name(fd), path);
  // Room for every variable uncompressed, which the compressed counts take
  // at most (a partial last chunk is a whole chunk in the file), and the
  // metadata; made once netCDF has created (truncated) the file.
  const std::size_t chunked_lines = block == 0 ? 0 : (L + block - 1) / block * block;
  // With 100 lines the counts are reckoned as 128, two chunks of 64. Each line adds 90 bytes: two
  // 4-byte integers, one 2-byte temperature and ten doubles (time, six of orbit, three of
  // attitude). The view angles add two doubles per pixel.
  osmi_nc::make_room(fd, path,
                chunked_lines * 8 * P * sizeof(std::int16_t) +
                    L * (2 * sizeof(std::int32_t) + sizeof(std::int16_t) + 10 * sizeof(double)) +
                    P * 2 * sizeof(double) + kMetadataRoom);
  const int id = f.id();
  int line, band, pixel, state, axis, view;
  const auto dim = [&](const char *name, std::size_t n, int *d) {
    osmi_nc::check(nc_def_dim(id, name, n, d), path, std::string("cannot define dimension ") + quoted(name));
  };
  dim("line", L, &line);
  dim("band", 8, &band);
  dim("pixel", P, &pixel);
  dim("orbit_state", 6, &state);
  dim("attitude_axis", 3, &axis);
  dim("view_axis", 2, &view);

  // "counts", whose chunks are written directly below.
  f.def_var("counts", NC_SHORT, {line, band, pixel}, "raw counts of each band", "1", {block, 8, P}, 1);
  const int msec = f.def_var("scan_msec", NC_INT, {line},
                             "millisecond of the start day of the scan line", "ms");
  // The date becomes the reference of the time units, so the time values can be the scan
  // milliseconds unchanged. A date with a four-digit year takes 10 characters and the terminator.
  char day[16];
  int month = 0, mday = 0;
  getCalDay(g.start_year, g.start_day, &month, &mday);
  std::snprintf(day, sizeof day, "%04d-%02d-%02d", static_cast<int>(g.start_year), month, mday);
  const int time = f.def_var("time", NC_DOUBLE, {line}, "time of the scan line",
                             std::string("milliseconds since ") + day + " 00:00:00");
  f.put_text(time, "standard_name", "time");
  f.put_text(time, "calendar", "standard");
  const int pos = f.def_var("pos_index", NC_INT, {line}, "position index of the calibration", "1");
  const int temp = f.def_var("temperature", NC_SHORT, {line},
                             "temperature value of the calibration", "1");
  const int orbit = f.def_var("orbit", NC_DOUBLE, {line, state},
                              "spacecraft position x, y, z and velocity vx, vy, vz", "m, m s-1");
  f.put_text(orbit, "frame", frame_name(g.frame));
  const int att = f.def_var("attitude", NC_DOUBLE, {line, axis},
                            "instrument pitch, roll, yaw against the orbital frame", "rad");
  const int views = f.def_var("view_angles", NC_DOUBLE, {pixel, view},
                              "view angles of each pixel: along track, across track", "rad");

  f.put_att<std::int16_t>(NC_GLOBAL, "start_year", NC_SHORT, {g.start_year});
  f.put_att<std::int16_t>(NC_GLOBAL, "start_day", NC_SHORT, {g.start_day});
  f.put_att<std::int32_t>(NC_GLOBAL, "start_msec", NC_INT, {g.start_msec});
  f.put_att<std::int16_t>(NC_GLOBAL, "end_day", NC_SHORT, {g.end_day});
  f.put_text(NC_GLOBAL, "instrument", g.instrument);
  f.put_text(NC_GLOBAL, "calibration_table", g.calibration_table);
  f.put_text(NC_GLOBAL, "title", "OSMI Level-1A granule");

  // nc_put_var writes the whole variable without converting types, so `data` must point to as many
  // elements as its dimensions span, in the type it was defined with.
  const auto put = [&](int var, const char *name, const void *data) {
    osmi_nc::check(nc_put_var(id, var, data), path, std::string("cannot write variable ") + quoted(name));
  };
  osmi_nc::check(nc_enddef(id), path, "cannot write");
  // The counts' chunks compressed here and placed in the file as they are.
  if (g.counts.size() != L * 8 * P)
    throw Error(path + ": cannot write variable \"counts\": " + std::to_string(g.counts.size()) +
                " counts for " + std::to_string(L) + " lines of 8 bands of " + std::to_string(P) + " pixels");
  {
    // The chunk shape and deflate level repeat those given when "counts" was defined; change them
    // together.
    osmi_nc::DirectChunks direct(f.hdf5_file(), {"counts"}, {sizeof(std::int16_t)},
                        {reinterpret_cast<const unsigned char *>(&kCountsFill)}, {block, 8, P}, 1);
    if (!direct.usable())
      throw Error(path + ": cannot write: HDF5 does not lay out variable \"counts\" as defined");
    osmi_chunks::CompressedChunk c;
    const std::size_t line_bytes = 8 * P * sizeof(std::int16_t);
    // For 100 lines the passes start at 0 and 64 and take 64 and 36 lines.
    for (std::size_t first = 0; first < L; first += block) {
      const std::size_t n = std::min(block, L - first);
      osmi_chunks::Chunk chunk{g.counts.data() + first * 8 * P, n * line_bytes, sizeof(std::int16_t)};
      // A chunk in the file has its full size, so a short last one is given that size and the fill
      // value for the missing lines, 28 of them in the example of 100.
      if (n < block) {
        chunk.full_bytes = block * line_bytes;
        chunk.fill = reinterpret_cast<const unsigned char *>(&kCountsFill);
      }
      osmi_chunks::compress_chunk(chunk, 1, c);
      if (!direct.write(0, first, c)) throw Error(path + ": cannot write variable \"counts\"");
    }
    direct.close();
  }
  put(msec, "scan_msec", g.scan_msec.data());
  // The same milliseconds as scan_msec, widened because the variable is defined as double.
  std::vector<double> t(g.scan_msec.begin(), g.scan_msec.end());
  put(time, "time", t.data());
  put(pos, "pos_index", g.pos_index.data());
  put(temp, "temperature", g.temperature.data());
  put(orbit, "orbit", g.orbit.data());
  put(att, "attitude", g.attitude.data());
  put(views, "view_angles", g.view_angles.data());
  // Closing comes before the room is released, because HDF5 can still write metadata while the
  // file closes.
  f.close();
  osmi_nc::release_room(fd);
}

}  // namespace osmi_l1a
