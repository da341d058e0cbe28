// SPDX-License-Identifier: MIT
#include "l1a.hpp"

#include <osmil1.h>

#include <algorithm>
#include <cstdio>

#include "l1b.hpp"
#include "nc_file.hpp"
#include "staging/staged_files.hpp"

namespace osmi_l1b {

namespace {

// One row of the expected layout. check_variable compares the type and the dimension names, in
// order, with what the file has; lengths are checked apart, through kFixedDims. The position of a
// row in kVariables also matters: read_l1a refers to variables by index, such as ids[4] for
// "orbit", so a row added in the middle shifts those indices.
struct VarShape {
  const char *name;
  nc_type type;
  // Slowest varying first, as netCDF lists them. The order counts: {"band", "line", "pixel"} in a
  // file does not match {"line", "band", "pixel"}.
  std::vector<const char *> dims;
};

// Every variable the reader needs, with its type and dimensions.
const VarShape kVariables[] = {
    {"counts", NC_SHORT, {"line", "band", "pixel"}},
    {"scan_msec", NC_INT, {"line"}},
    {"pos_index", NC_INT, {"line"}},
    {"temperature", NC_SHORT, {"line"}},
    {"orbit", NC_DOUBLE, {"line", "orbit_state"}},
    {"attitude", NC_DOUBLE, {"line", "attitude_axis"}},
    {"view_angles", NC_DOUBLE, {"pixel", "view_axis"}},
};

// Dimensions of a fixed length.
struct FixedDim {
  const char *name;
  std::size_t length;
};
// read_l1a sizes its buffers with these lengths (L * 8 * P, L * 6, L * 3, P * 2), and nc_get_var
// is not told how large a buffer is. A file with other lengths must therefore be refused before
// the data are read.
const FixedDim kFixedDims[] = {{"band", 8}, {"orbit_state", 6}, {"attitude_axis", 3}, {"view_axis", 2}};

// Used for both halves of the shape message, wanted and found, so that they can be compared by
// eye. The dimension part looks like "(line, orbit_state)"; a scalar variable gives "()".
std::string shape_text(nc_type type, const std::vector<std::string> &dims) {
  std::string s = nc::type_name(type) + " (";
  for (std::size_t k = 0; k < dims.size(); ++k) s += (k ? ", " : "") + dims[k];
  return s + ")";
}

std::string quoted(const std::string &s) { return "\"" + s + "\""; }

// Checks one variable's type and dimensions; returns its id.
int check_variable(const nc::File &f, const VarShape &v) {
  const std::string var = "variable " + quoted(v.name);
  int id = -1;
  // Any failure to find the variable is reported as missing, in the words of the format rather
  // than as a netCDF status.
  if (nc_inq_varid(f.id(), v.name, &id) != NC_NOERR) throw Error(f.path() + ": " + var + " is missing");
  nc_type type = 0;
  int ndims = 0;
  nc::check(nc_inq_var(f.id(), id, nullptr, &type, &ndims, nullptr, nullptr), f.path(), var);
  // The clamp keeps a negative count from turning into a huge size. A scalar variable leaves the
  // list empty and then fails the comparison of names below.
  std::vector<int> dimids(static_cast<std::size_t>(std::max(ndims, 0)));
  nc::check(nc_inq_vardimid(f.id(), id, dimids.data()), f.path(), var);
  std::vector<std::string> names;
  for (int d : dimids) {
    char name[NC_MAX_NAME + 1] = {};
    nc::check(nc_inq_dimname(f.id(), d, name), f.path(), var);
    names.emplace_back(name);
  }
  // Copied into strings so that the comparison is by text; the table holds plain pointers, which
  // would compare by address.
  const std::vector<std::string> want(v.dims.begin(), v.dims.end());
  if (type != v.type || names != want)
    throw Error(f.path() + ": " + var + " must be " + shape_text(v.type, want) + ", found " +
                shape_text(type, names));
  return id;
}

std::size_t dim_length(const nc::File &f, const char *name) {
  int id = -1;
  nc::check(nc_inq_dimid(f.id(), name, &id), f.path(), std::string("dimension ") + quoted(name));
  std::size_t n = 0;
  nc::check(nc_inq_dimlen(f.id(), id, &n), f.path(), std::string("dimension ") + quoted(name));
  return n;
}

// A global attribute of one value of `type`.
template <class T>
T scalar_attribute(const nc::File &f, const char *name, nc_type type) {
  const std::string what = "global attribute " + quoted(name);
  nc_type t = 0;
  std::size_t len = 0;
  if (nc_inq_att(f.id(), NC_GLOBAL, name, &t, &len) != NC_NOERR)
    throw Error(f.path() + ": " + what + " is missing");
  // nc_get_att copies the values in the type they have in the file, without conversion, into a
  // single T. Another type or more than one value could write past `value`, so both are checked
  // first, and T must be the C++ type that matches `type`.
  if (t != type || len != 1)
    throw Error(f.path() + ": " + what + " must be one " + nc::type_name(type) + ", found " +
                std::to_string(len) + " " + nc::type_name(t));
  T value{};
  nc::check(nc_get_att(f.id(), NC_GLOBAL, name, &value), f.path(), what);
  return value;
}

// Reads from variable `var`, or from the file itself with NC_GLOBAL; `what` is the wording for
// messages. Only NC_CHAR is accepted, so an attribute stored as NC_STRING is refused.
std::string text_attribute(const nc::File &f, int var, const char *name, const std::string &what) {
  nc_type t = 0;
  std::size_t len = 0;
  if (nc_inq_att(f.id(), var, name, &t, &len) != NC_NOERR)
    throw Error(f.path() + ": " + what + " is missing");
  if (t != NC_CHAR) throw Error(f.path() + ": " + what + " must be text, found " + nc::type_name(t));
  // The stored length can include terminating nulls. They are stripped so that comparisons work:
  // "earth-fixed" stored with its null has length 12 and comes back with 11 characters.
  std::string s(len, '\0');
  nc::check(nc_get_att_text(f.id(), var, name, s.data()), f.path(), what);
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

// Reads the whole variable without conversion. T must match the variable's type in the file and
// `n` must be the product of its dimension lengths; the checks made earlier in read_l1a establish
// both.
template <class T>
void get_all(const nc::File &f, int var, const char *name, std::vector<T> &out, std::size_t n) {
  out.resize(n);
  nc::check(nc_get_var(f.id(), var, out.data()), f.path(),
            std::string("cannot read variable ") + quoted(name));
}

}  // namespace

// write_l1a stores these texts and read_l1a compares against them, so changing one makes granules
// already written unreadable.
const char *frame_name(Frame frame) {
  return frame == Frame::kEarthFixed ? "earth-fixed" : "celestial-of-date";
}

L1A read_l1a(const std::string &path) { return read_l1a(path, path); }

// Works from layout to content: variable shapes, fixed lengths, sizes, attributes, then data and
// the range of each line's values. The later steps index and allocate on the strength of the
// earlier ones, so the order must stay.
L1A read_l1a(const std::string &file, const std::string &path) {
  const nc::File f = nc::File::open(file, path);
  int ids[std::size(kVariables)];
  for (std::size_t k = 0; k < std::size(kVariables); ++k) ids[k] = check_variable(f, kVariables[k]);
  for (const FixedDim &d : kFixedDims) {
    const std::size_t n = dim_length(f, d.name);
    if (n != d.length)
      throw Error(path + ": dimension " + quoted(d.name) + " has length " + std::to_string(n) +
                  ", must be " + std::to_string(d.length));
  }
  L1A g;
  g.lines = static_cast<long>(dim_length(f, "line"));
  g.pixels = static_cast<long>(dim_length(f, "pixel"));
  // At least one line is needed later: the calibration entry is chosen with scan_msec[0], and the
  // coverage texts use the first and last line.
  if (g.lines < 1 || g.pixels < 1)
    throw Error(path + ": variable \"counts\" is empty (" + std::to_string(g.lines) + " lines, " +
                std::to_string(g.pixels) + " pixels)");

  const std::string frame = text_attribute(f, ids[4], "frame", "attribute \"frame\" of variable \"orbit\"");
  if (frame == frame_name(Frame::kEarthFixed))
    g.frame = Frame::kEarthFixed;
  else if (frame == frame_name(Frame::kCelestialOfDate))
    g.frame = Frame::kCelestialOfDate;
  else
    throw Error(path + ": attribute \"frame\" of variable \"orbit\" is \"" + frame +
                "\", must be \"earth-fixed\" or \"celestial-of-date\"");

  g.start_year = scalar_attribute<std::int16_t>(f, "start_year", NC_SHORT);
  g.start_day = scalar_attribute<std::int16_t>(f, "start_day", NC_SHORT);
  g.start_msec = scalar_attribute<std::int32_t>(f, "start_msec", NC_INT);
  g.end_day = scalar_attribute<std::int16_t>(f, "end_day", NC_SHORT);
  g.instrument = text_attribute(f, NC_GLOBAL, "instrument", "global attribute \"instrument\"");
  g.calibration_table =
      text_attribute(f, NC_GLOBAL, "calibration_table", "global attribute \"calibration_table\"");
  if (g.start_day < 1 || g.start_day > 366)
    throw Error(path + ": global attribute \"start_day\" is " + std::to_string(g.start_day) + ", outside 1..366");
  if (g.end_day < 1 || g.end_day > 366)
    throw Error(path + ": global attribute \"end_day\" is " + std::to_string(g.end_day) + ", outside 1..366");
  // 86399999 is the last millisecond of a day, 24 * 3600 * 1000 - 1.
  if (g.start_msec < 0 || g.start_msec > 86399999)
    throw Error(path + ": global attribute \"start_msec\" is " + std::to_string(g.start_msec) +
                ", outside 0..86399999");

  const auto L = static_cast<std::size_t>(g.lines), P = static_cast<std::size_t>(g.pixels);
  get_all(f, ids[0], "counts", g.counts, L * 8 * P);
  get_all(f, ids[1], "scan_msec", g.scan_msec, L);
  get_all(f, ids[2], "pos_index", g.pos_index, L);
  get_all(f, ids[3], "temperature", g.temperature, L);
  get_all(f, ids[4], "orbit", g.orbit, L * 6);
  get_all(f, ids[5], "attitude", g.attitude, L * 3);
  get_all(f, ids[6], "view_angles", g.view_angles, P * 2);
  for (std::size_t i = 0; i < L; ++i) {
    // process turns this into 95 - pos_index to pick one of 96 DC values per band, so a value
    // outside the range would index another band or leave the table.
    if (g.pos_index[i] < 0 || g.pos_index[i] > 95)
      throw Error(path + ": variable \"pos_index\" at line " + std::to_string(i) + " is " +
                  std::to_string(g.pos_index[i]) + ", outside 0..95");
    // No upper limit applies: a granule that crosses midnight goes on counting from the start day,
    // past 86399999.
    if (g.scan_msec[i] < 0)
      throw Error(path + ": variable \"scan_msec\" at line " + std::to_string(i) + " is " +
                  std::to_string(g.scan_msec[i]) + ", negative");
  }
  return g;
}

void write_l1a(const std::string &path, const L1A &g) {
  try {
    osmi_staging::Staging staging;
    // Passing false means an existing file is not replaced. The commit comes only after the writer
    // has returned, so a failed write never reaches it.
    write_l1a(staging.open(path, false), path, g);
    staging.commit();
  } catch (const osmi_staging::Error &e) {
    throw nc::staging_error(e);
  }
}

// Defines dimensions, variables and attributes, then puts the data. The vectors must have the
// sizes that follow from lines and pixels, since nc_put_var gets only a pointer.
void write_l1a(int fd, const std::string &path, const L1A &g) {
  nc::File f = nc::File::create(fd, path);
  const int id = f.id();
  const auto L = static_cast<std::size_t>(g.lines), P = static_cast<std::size_t>(g.pixels);
  int line, band, pixel, state, axis, view;
  const auto dim = [&](const char *name, std::size_t n, int *d) {
    nc::check(nc_def_dim(id, name, n, d), path, std::string("cannot define dimension ") + quoted(name));
  };
  dim("line", L, &line);
  dim("band", 8, &band);
  dim("pixel", P, &pixel);
  dim("orbit_state", 6, &state);
  dim("attitude_axis", 3, &axis);
  dim("view_axis", 2, &view);

  // A chunk holds at most 64 lines and no more than the granule has, because netCDF refuses a
  // chunk longer than a fixed dimension: 20 lines give 20, 1000 lines give 64.
  const std::size_t block = std::min<std::size_t>(L, 64);
  const int counts = f.def_var("counts", NC_SHORT, {line, band, pixel}, "raw counts of each band",
                               "1", {block, 8, P}, 1);
  const int msec = f.def_var("scan_msec", NC_INT, {line},
                             "millisecond of the start day of the scan line", "ms");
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

  // The types here must be exactly those read_l1a asks for, as it accepts no other integer type.
  f.put_att<std::int16_t>(NC_GLOBAL, "start_year", NC_SHORT, {g.start_year});
  f.put_att<std::int16_t>(NC_GLOBAL, "start_day", NC_SHORT, {g.start_day});
  f.put_att<std::int32_t>(NC_GLOBAL, "start_msec", NC_INT, {g.start_msec});
  f.put_att<std::int16_t>(NC_GLOBAL, "end_day", NC_SHORT, {g.end_day});
  f.put_text(NC_GLOBAL, "instrument", g.instrument);
  f.put_text(NC_GLOBAL, "calibration_table", g.calibration_table);
  f.put_text(NC_GLOBAL, "title", "OSMI Level-1A granule");

  const auto put = [&](int var, const char *name, const void *data) {
    nc::check(nc_put_var(id, var, data), path, std::string("cannot write variable ") + quoted(name));
  };
  put(counts, "counts", g.counts.data());
  put(msec, "scan_msec", g.scan_msec.data());
  // "time" repeats scan_msec as doubles, unchanged, because its units count from midnight of the
  // same start day. read_l1a does not use it.
  std::vector<double> t(g.scan_msec.begin(), g.scan_msec.end());
  put(time, "time", t.data());
  put(pos, "pos_index", g.pos_index.data());
  put(temp, "temperature", g.temperature.data());
  put(orbit, "orbit", g.orbit.data());
  put(att, "attitude", g.attitude.data());
  put(views, "view_angles", g.view_angles.data());
  // Closed before the caller commits its staging, so that the file is complete when it gets its
  // final name.
  f.close();
}

}  // namespace osmi_l1b
