// SPDX-License-Identifier: MIT
#include "l1b/writers/write_granule.hpp"

#include <fcntl.h>

#include <algorithm>

#include "chunks/deflate_chunks.hpp"
#include "error/error.hpp"
#include "l1b/lines/granule_time.hpp"
#include "l1b/writers/zarr_store.hpp"

#ifndef OSMIL1_VERSION_TEXT
#error "OSMIL1_VERSION_TEXT must give the project's version"
#endif

namespace osmi_l1b {

namespace {

// The fill of the product's variables, netCDF's default for their types,
// as HDF5 holds it and fills the rest of an edge chunk with.
const float kFloatFill = NC_FILL_FLOAT;
const unsigned char kByteFill = NC_FILL_UBYTE;

const unsigned char *fill_bytes(nc_type type) {
  return type == NC_FLOAT ? reinterpret_cast<const unsigned char *>(&kFloatFill) : &kByteFill;
}

// Whether `v` is a per-pixel variable, whose chunks are compressed ahead.
bool per_pixel(const Variable &v) {
  return v.role == Role::kGeo || v.role == Role::kFlag || v.role == Role::kBand;
}

// Room made for the file's metadata (its definition, and what HDF5 writes
// when it closes the file) beyond the data, bytes.
constexpr std::size_t kMetadataRoom = 1 << 20;

// The netCDF default fill of a type the product uses.
template <class T>
void put_fill(osmi_nc::File &f, int var, const Variable &v) {
  f.def_fill<T>(var, v.type == NC_FLOAT ? static_cast<T>(NC_FILL_FLOAT) : static_cast<T>(NC_FILL_UBYTE));
}

// The file of a granule: the staged file open as `fd`, or, for a store,
// its definition in memory.
osmi_nc::File granule_file(int fd, const std::string &name, bool zarr) {
  if (zarr) return osmi_nc::File::create_in_memory(name);
  return osmi_nc::File::create_streamed(osmi_staging::fd_name(fd), name);
}

}  // namespace

GranuleWriter::GranuleWriter(int fd, const std::string &name, const GranuleHeader &h,
                             const std::string &zarr_folder)
    : fd_(zarr_folder.empty() ? (osmi_nc::make_room(fd, name, kMetadataRoom), fd) : -1),
      f_(granule_file(fd, name, !zarr_folder.empty())),
      h_(h),
      vars_(l1b_variables("seconds since " + date_text(h.start_year, h.start_day) + " 00:00:00",
                          h.band_units)) {
  osmi_nc::File &f = f_;
  const int id = f.id();
  // The room again, now that netCDF has created (truncated) the file.
  if (fd_ >= 0) osmi_nc::make_room(fd_, name, kMetadataRoom);
  int line_dim, pixel_dim;
  osmi_nc::check(nc_def_dim(id, "line", h.lines, &line_dim), f.path(), "cannot define dimension \"line\"");
  osmi_nc::check(nc_def_dim(id, "pixel", h.pixels, &pixel_dim), f.path(),
            "cannot define dimension \"pixel\"");
  const std::vector<int> dims2 = {line_dim, pixel_dim};
  const std::vector<std::size_t> chunk = {h.block_lines, h.pixels};

  // Every variable as the description gives it.
  for (const Variable &v : vars_) {
    int var;
    if (v.role == Role::kTime) {
      var = f.def_var(v.name.c_str(), v.type, {line_dim}, v.long_name, v.units);
      f.put_text(var, "standard_name", v.standard_name);
      f.put_text(var, "calendar", "standard");
      f.put_text(var, "axis", "T");
      ids_.push_back(var);
      continue;
    }
    if (v.role == Role::kIndex) {
      var = f.def_var(v.name.c_str(), v.type, {dims2[static_cast<std::size_t>(v.index)]},
                      v.long_name, v.units);
      f.put_text(var, "axis", v.index == 0 ? "Y" : "X");
      ids_.push_back(var);
      continue;
    }
    if (v.role == Role::kCrs) {
      osmi_nc::check(nc_def_var(id, v.name.c_str(), v.type, 0, nullptr, &var), f.path(),
                "cannot define variable \"" + v.name + "\"");
      f.put_text(var, "long_name", v.long_name);
      f.put_text(var, "grid_mapping_name", "latitude_longitude");
      f.put_att<double>(var, "semi_major_axis", NC_DOUBLE, {kEllipsoidA});
      f.put_att<double>(var, "inverse_flattening", NC_DOUBLE, {kEllipsoidInverseFlattening});
      f.put_att<double>(var, "longitude_of_prime_meridian", NC_DOUBLE, {0.0});
      f.put_text(var, "crs_wkt", kCrsWkt);
      ids_.push_back(var);
      continue;
    }
    var = f.def_var(v.name.c_str(), v.type, dims2, v.long_name, v.units, chunk, h.deflate_level);
    if (v.has_fill) {
      if (v.type == NC_FLOAT)
        put_fill<float>(f, var, v);
      else
        put_fill<std::uint8_t>(f, var, v);
    }
    f.put_text(var, "standard_name", v.standard_name);
    if (v.has_range)
      f.put_att<float>(var, "valid_range", NC_FLOAT,
                       {static_cast<float>(v.valid_min), static_cast<float>(v.valid_max)});
    if (!v.flag_masks.empty()) {
      f.put_att<std::uint8_t>(var, "flag_masks", NC_UBYTE, v.flag_masks);
      f.put_att<std::uint8_t>(var, "flag_values", NC_UBYTE, v.flag_masks);
      f.put_text(var, "flag_meanings", v.flag_meanings);
    }
    if (v.role == Role::kBand) {
      f.put_att<float>(var, "central_wavelength_nm", NC_FLOAT, {v.central_wavelength_nm});
      f.put_att<std::int16_t>(var, "band_index", NC_SHORT, {static_cast<std::int16_t>(v.index)});
    }
    if (v.has_coordinates) f.put_text(var, "coordinates", kCoordinates);
    if (v.has_grid_mapping) f.put_text(var, "grid_mapping", kGridMapping);
    ids_.push_back(var);
  }

  f.put_text(NC_GLOBAL, "Conventions", "CF-1.10");
  f.put_text(NC_GLOBAL, "title", "OSMI Level-1B granule");
  f.put_text(NC_GLOBAL, "source", "OSMI Level-1A granule " + h.input_name + ", processed by osmi-l1");
  f.put_text(NC_GLOBAL, "history", h.history);
  f.put_text(NC_GLOBAL, "date_created", h.created);
  f.put_text(NC_GLOBAL, "instrument", h.instrument);
  f.put_text(NC_GLOBAL, "osmil1_version", OSMIL1_VERSION_TEXT);
  f.put_text(NC_GLOBAL, "calibration_table", h.table_name);
  f.put_text(NC_GLOBAL, "calibration_entry_start", h.entry_start);
  f.put_text(NC_GLOBAL, "calibration_entry_end", h.entry_end);
  f.put_text(NC_GLOBAL, "calibrated_units", h.band_units);
  f.put_text(NC_GLOBAL, "time_coverage_start", h.coverage_start);
  f.put_text(NC_GLOBAL, "time_coverage_end", h.coverage_end);
  f.put_att<std::int16_t>(NC_GLOBAL, "start_year", NC_SHORT, {h.start_year});
  f.put_att<std::int16_t>(NC_GLOBAL, "start_day", NC_SHORT, {h.start_day});
  f.put_att<std::int32_t>(NC_GLOBAL, "start_msec", NC_INT, {h.start_msec});
  f.put_att<std::int16_t>(NC_GLOBAL, "end_day", NC_SHORT, {h.end_day});
  f.put_text(NC_GLOBAL, "orbit_frame", osmi_l1a::frame_name(h.frame));
  f.put_att<double>(NC_GLOBAL, "tdt_minus_utc", NC_DOUBLE, {h.offsets.tdt_utc});
  f.put_text(NC_GLOBAL, "tdt_minus_utc_source", h.offsets.tdt_source);
  f.put_att<double>(NC_GLOBAL, "ut1_minus_utc", NC_DOUBLE, {h.offsets.ut1_utc});
  f.put_text(NC_GLOBAL, "ut1_minus_utc_source", h.offsets.ut1_source);
  // What catalogues index the granule by (ACDD-1.3); its extent is written
  // when its lines are (put_bounds).
  f.put_text(NC_GLOBAL, "id", h.product_id);
  f.put_text(NC_GLOBAL, "platform", h.instrument + " spacecraft");
  f.put_text(NC_GLOBAL, "processing_level", "L1B");
  f.put_text(NC_GLOBAL, "product_version", OSMIL1_VERSION_TEXT);
  f.put_text(NC_GLOBAL, "creator_name", "osmi-l1");
  f.put_text(NC_GLOBAL, "license", "MIT");
  f.put_text(NC_GLOBAL, "keywords",
             h.instrument + ", Level-1B, top-of-atmosphere radiance, ocean colour, geolocation");
  osmi_nc::check(nc_enddef(id), f.path(), "cannot write");

  // A store is described from the definition, its arrays in the
  // variables' order; the index coordinates are written whole, now that
  // the output is defined.
  const auto index_of = [&](const Variable &v) {
    std::vector<int> index(v.index == 0 ? h.lines : h.pixels);
    for (std::size_t i = 0; i < index.size(); ++i) index[i] = static_cast<int>(i);
    return index;
  };
  // The store's chunks are the file's zlib streams in blosc's frame (zlib,
  // byte shuffle), the codec every Zarr reader of Debian 12 and 13 decodes,
  // GDAL's Zarr driver among them (which has no shuffle filter).
  if (fd_ < 0) {
    store_.emplace(zarr_folder, name, osmi_zarr::describe(id, name), h.deflate_level, 1,
                   osmi_zarr::Codec::kBloscZlib);
    for (const Variable &v : vars_) {
      arrays_.push_back(store_->array(v.name));
      if (per_pixel(v)) chunk_arrays_.push_back(arrays_.back());
      if (v.role == Role::kIndex) {
        const std::vector<int> index = index_of(v);
        store_->put_array(arrays_.back(), index.data(), index.size() * sizeof(int));
      }
    }
    times_.resize(h.lines);
    return;
  }
  for (std::size_t k = 0; k < vars_.size(); ++k) {
    if (vars_[k].role != Role::kIndex) continue;
    const std::vector<int> index = index_of(vars_[k]);
    osmi_nc::check(nc_put_var_int(id, ids_[k], index.data()), f.path(),
                   "cannot write variable \"" + vars_[k].name + "\"");
  }
  // The compressed chunks go straight into the file; a file without
  // compression is written through netCDF alone.
  if (osmi_chunks::compresses(h.deflate_level)) {
    std::vector<std::string> names;
    std::vector<std::size_t> sizes;
    std::vector<const unsigned char *> fills;
    for (const Variable &v : vars_) {
      if (!per_pixel(v)) continue;
      names.push_back(v.name);
      sizes.push_back(v.type == NC_FLOAT ? sizeof(float) : 1);
      fills.push_back(fill_bytes(v.type));
    }
    direct_ = osmi_nc::DirectChunks(f.hdf5_file(), names, sizes, fills, {h.block_lines, h.pixels},
                           static_cast<unsigned>(h.deflate_level));
    if (!direct_.usable())
      throw Error(f.path() + ": cannot write: HDF5 does not lay out the variables as defined");
  }
}

void GranuleWriter::write_times(std::size_t first, const std::vector<std::int32_t> &scan_msec) {
  std::vector<double> t(scan_msec.size());
  for (std::size_t k = 0; k < t.size(); ++k) t[k] = static_cast<double>(scan_msec[k]) / 1000.0;
  if (store_) {
    std::copy(t.begin(), t.end(), times_.begin() + static_cast<std::ptrdiff_t>(first));
    return;
  }
  const std::size_t start[1] = {first}, count[1] = {t.size()};
  osmi_nc::check(nc_put_vara_double(f_.id(), ids_[0], start, count, t.data()), f_.path(),
            "cannot write variable \"time\"");
}

std::vector<osmi_chunks::Chunk> block_chunks(const GranuleHeader &h, const LinesOut &b) {
  // Every chunk, the last, partial one filled out as HDF5 fills it.
  const std::size_t P = h.pixels, n = b.lines;
  const bool edge = n < h.block_lines && b.first + n == h.lines;
  if ((n != h.block_lines && !edge) || !osmi_chunks::compresses(h.deflate_level)) return {};
  static const std::vector<Variable> description = l1b_variables("", "");
  std::vector<osmi_chunks::Chunk> chunks;
  for (const Variable &v : description) {
    const void *data = nullptr;
    std::size_t size = sizeof(float);
    if (v.role == Role::kGeo)
      data = b.geo[v.index].data();
    else if (v.role == Role::kFlag)
      data = b.flags.data(), size = 1;
    else if (v.role == Role::kBand)
      data = b.bands[v.index].data();
    else
      continue;
    osmi_chunks::Chunk c{data, n * P * size, size};
    if (edge) {
      c.full_bytes = h.block_lines * P * size;
      c.fill = fill_bytes(v.type);
    }
    chunks.push_back(c);
  }
  return chunks;
}

void GranuleWriter::Bounds::add(const LinesOut &b, std::size_t pixels) {
  const float *lat = b.geo[kLatitude].data(), *lon = b.geo[kLongitude].data();
  for (std::size_t k = 0, n = b.lines * pixels; k < n; ++k) {
    if (lat[k] == kFloatFill || lon[k] == kFloatFill) continue;  // no ground point
    if (!any) {
      lat_lo = lat_hi = lat[k];
      lon_lo = lon_hi = lon[k];
      any = true;
    }
    lat_lo = std::min(lat_lo, lat[k]);
    lat_hi = std::max(lat_hi, lat[k]);
    lon_lo = std::min(lon_lo, lon[k]);
    lon_hi = std::max(lon_hi, lon[k]);
    if (lon[k] >= 0.0f) {
      east_lo = east ? std::min(east_lo, lon[k]) : lon[k];
      east = true;
    } else {
      west_hi = west ? std::max(west_hi, lon[k]) : lon[k];
      west = true;
    }
  }
}

void GranuleWriter::put_bounds() {
  // A granule with no ground point has no extent to give.
  if (!bounds_.any) return;
  osmi_nc::File &f = f_;
  // Longitudes more than half the globe apart are a swath across 180
  // degrees: its western edge is east of Greenwich, its eastern edge west
  // of it, and geospatial_lon_min is then greater than geospatial_lon_max.
  const bool across = bounds_.east && bounds_.west && bounds_.lon_hi - bounds_.lon_lo > 180.0f;
  f.put_att<float>(NC_GLOBAL, "geospatial_lat_min", NC_FLOAT, {bounds_.lat_lo});
  f.put_att<float>(NC_GLOBAL, "geospatial_lat_max", NC_FLOAT, {bounds_.lat_hi});
  f.put_text(NC_GLOBAL, "geospatial_lat_units", "degrees_north");
  f.put_att<float>(NC_GLOBAL, "geospatial_lon_min", NC_FLOAT, {across ? bounds_.east_lo : bounds_.lon_lo});
  f.put_att<float>(NC_GLOBAL, "geospatial_lon_max", NC_FLOAT, {across ? bounds_.west_hi : bounds_.lon_hi});
  f.put_text(NC_GLOBAL, "geospatial_lon_units", "degrees_east");
}

void GranuleWriter::write(const LinesIn &in, const LinesOut &out,
                          std::vector<osmi_chunks::CompressedChunk> &compressed) {
  write_times(out.first, in.scan_msec);
  write_block(out, compressed);
}

void GranuleWriter::put_chunk(const LinesOut &out, std::size_t k, const osmi_chunks::CompressedChunk &chunk) {
  store_->put_chunk(chunk_arrays_.at(k), {out.first / h_.block_lines, 0}, chunk);
}

void GranuleWriter::write_block(const LinesOut &b, std::vector<osmi_chunks::CompressedChunk> &compressed) {
  const std::size_t P = h_.pixels, n = b.lines;
  bounds_.add(b, P);

  // Room for the block's chunks uncompressed, which they take at most (a
  // partial block's chunks are whole chunks in the file), and the metadata
  // after them.
  const std::size_t lines = std::max(n, h_.block_lines);
  if (fd_ >= 0) osmi_nc::make_room(fd_, f_.path(), lines * P * (16 * sizeof(float) + 1) + kMetadataRoom);

  // A store's chunks, without compression, as the values are.
  if (store_) {
    // The compressed chunks are in the store already (put_chunk).
    if (!compressed.empty()) return;
    const std::vector<std::size_t> at = {b.first / h_.block_lines, 0};
    for (std::size_t k = 0; k < vars_.size(); ++k) {
      const Variable &v = vars_[k];
      if (!per_pixel(v)) continue;
      const std::size_t size = v.type == NC_FLOAT ? sizeof(float) : 1;
      const auto *data = v.role == Role::kGeo    ? reinterpret_cast<const unsigned char *>(b.geo[v.index].data())
                         : v.role == Role::kFlag ? b.flags.data()
                                                 : reinterpret_cast<const unsigned char *>(b.bands[v.index].data());
      // An edge chunk filled out with the fill, as the file's.
      std::vector<unsigned char> whole(h_.block_lines * P * size);
      std::copy(data, data + n * P * size, whole.begin());
      for (std::size_t at_byte = n * P * size; at_byte < whole.size(); at_byte += size)
        std::copy(fill_bytes(v.type), fill_bytes(v.type) + size, whole.begin() + static_cast<std::ptrdiff_t>(at_byte));
      store_->put_chunk(arrays_[k], at, whole.data(), whole.size());
    }
    return;
  }

  // Its chunks, compressed ahead, placed in the file as they are.
  if (direct_.usable()) {
    std::size_t chunk = 0;
    for (const Variable &v : vars_) {
      if (!per_pixel(v)) continue;
      if (chunk >= compressed.size() || !direct_.write(chunk, b.first, compressed[chunk]))
        throw Error(f_.path() + ": cannot write variable \"" + v.name + "\"");
      ++chunk;
    }
    // The block's pages start on their way to the disk now, while the next
    // blocks are computed, rather than all at once when the file is put in
    // place.
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    return;
  }

  // The block, variable by variable.
  const std::size_t start[2] = {b.first, 0}, count[2] = {n, P};
  for (std::size_t k = 0; k < vars_.size(); ++k) {
    const Variable &v = vars_[k];
    const std::string what = "cannot write variable \"" + v.name + "\"";
    if (v.role == Role::kGeo)
      osmi_nc::check(nc_put_vara_float(f_.id(), ids_[k], start, count, b.geo[v.index].data()),
                f_.path(), what);
    else if (v.role == Role::kFlag)
      osmi_nc::check(nc_put_vara_uchar(f_.id(), ids_[k], start, count, b.flags.data()), f_.path(), what);
    else if (v.role == Role::kBand)
      osmi_nc::check(nc_put_vara_float(f_.id(), ids_[k], start, count, b.bands[v.index].data()),
                f_.path(), what);
  }
}

void GranuleWriter::close() {
  put_bounds();
  if (store_) {
    // The store's time, and its attributes as the definition has them now,
    // with the extent; the definition in memory is then dropped.
    for (std::size_t k = 0; k < vars_.size(); ++k)
      if (vars_[k].role == Role::kTime) store_->put_array(arrays_[k], times_.data(), times_.size() * sizeof(double));
    store_->update_attributes(f_.id(), f_.path());
    f_.close();
    store_->finish(kZarrMarker);
    return;
  }
  direct_.close();
  f_.close();
  osmi_nc::release_room(fd_);
}

}  // namespace osmi_l1b
