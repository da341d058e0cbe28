// SPDX-License-Identifier: MIT
#include "l1b.hpp"

#include <osmil1.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

#include "deflate_filter.hpp"
#include "l1a.hpp"
#include "nc_file.hpp"
#include "staging/staged_files.hpp"
#include "table/table_inspect.hpp"

#ifndef OSMIL1_VERSION_TEXT
#error "OSMIL1_VERSION_TEXT must give the project's version"
#endif

namespace osmi_l1b {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 0.5 * kPi;
// Used both as the declared fill value of the geolocation variables and as the value put in their
// buffers for pixels without a ground point; the two must stay equal.
constexpr float kFill = NC_FILL_FLOAT;

// Quality flag bits.
constexpr std::uint8_t kNoGround = 1, kBehind = 2, kClippedLow = 4, kClippedHigh = 8;

// Radians to degrees, stored as float: times 180, then over pi.
float degrees(double rad) { return static_cast<float>((rad * 180.0) / kPi); }

// Clock is a steady clock, so a change of the system time during a run does not distort the
// durations.
double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A time given as year, day of the year and millisecond of that day (carried
// past midnight), as "YYYY-MM-DDTHH:MM:SS.sssZ" or, with `yday`, as
// "YYYY-DDDTHH:MM:SS.sssZ".
std::string time_text(int year, int day, long msec, bool yday) {
  // Each pass moves one day from the milliseconds to the date. Day 365 of 2001 with 86400500 ms
  // becomes day 1 of 2002 with 500 ms, shown as 00:00:00.500.
  while (msec >= 86400000) {
    msec -= 86400000;
    if (++day > daysInYear(year)) {
      day = 1;
      ++year;
    }
  }
  // After the carry msec is below one day, so the hour stays under 24. For example 45296789 splits
  // into 12 h, 34 min, 56 s and 789 ms.
  const int h = static_cast<int>(msec / 3600000), m = static_cast<int>(msec / 60000 % 60),
            sec = static_cast<int>(msec / 1000 % 60), ms = static_cast<int>(msec % 1000);
  char text[48];
  if (yday) {
    std::snprintf(text, sizeof text, "%04d-%03dT%02d:%02d:%02d.%03dZ", year, day, h, m, sec, ms);
  } else {
    int month = 0, mday = 0;
    getCalDay(year, day, &month, &mday);
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, mday, h,
                  m, sec, ms);
  }
  return text;
}

// An end year of 0 marks an entry without an end, written as "open"; select_entry applies the same
// rule to the chosen entry.
std::string entry_span(const osmi_table::Entry &e) {
  return time_text(e.syear, e.sday, e.smsec, true) + " to " +
         (e.eyear == 0 ? std::string("open") : time_text(e.eyear, e.eday, e.emsec, true));
}

std::string now_text() {
  // gmtime_r gives UTC, as the final Z in the text promises, and fills the local `tm` rather than
  // a buffer shared between threads.
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The calibration table of a granule: the option, or the granule's attribute
// in the granule's folder. The attribute must be a bare file name, so that a
// granule cannot point the step at a file elsewhere.
std::string table_path(const std::string &l1a_path, const L1A &g, const Options &o) {
  // A table given as an option is used as it stands, with any folder; the limits below apply only
  // to the name found in the granule.
  if (!o.table.empty()) return o.table;
  const std::string &name = g.calibration_table;
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    throw Error(l1a_path + ": global attribute \"calibration_table\" is \"" + name +
                "\", not a file name in the granule's folder; give the table with --table");
  // For "/data/x.nc" and the name "cal.hdf" this gives "/data/cal.hdf"; a granule path without a
  // folder gives the bare name.
  return (fs::path(l1a_path).parent_path() / name).string();
}

// The entry the calibration uses and the DC values it subtracts: the
// library's own selection for the granule's start, end day and first line.
struct Calibration {
  // 96 values for each of 8 bands, band after band: band b at position q is element b * 96 + q.
  float dcs[768];
  std::string entry_start, entry_end;
};

// Lets the library choose the entry, then reads the table's spans to find that entry's end, which
// the library call does not return. `table` is the name for messages and `table_file` the one that
// is opened.
Calibration select_entry(const std::string &l1a_path, const std::string &table,
                         const std::string &table_file, const L1A &g) {
  Calibration c;
  std::int16_t cy = 0, cd = 0;
  std::int32_t cm = 0;
  // The call fills all of these, but only the entry's start (cy, cd, cm) and the DC values are
  // used here.
  float eoffset, egain[8], tempcorr[8], mirror[8], tc[8], tl[8], tq[8], slopes[768], scan_mod[1044];
  const int status =
      get_cal_osmi(table_file.c_str(), g.start_year, g.start_day, g.end_day, g.scan_msec[0], &cy, &cd,
                   &cm, &eoffset, egain, tempcorr, mirror, tc, tl, tq, slopes, c.dcs, scan_mod);
  // A missing entry is let through for now, so that the spans can be read and listed in its
  // message.
  if (status != OSMI_CAL_OK && status != OSMI_CAL_ERR_NO_ENTRY)
    throw Error(table + ": the calibration table fails: " + osmi_cal_strerror(status));

  std::vector<osmi_table::Entry> spans;
  try {
    // Whatever the reader throws is rethrown as Error with the table's name in front, the same
    // wording as for a failure of the library call.
    spans = osmi_table::TableReader(table_file).read_spans();
  } catch (const std::exception &e) {
    throw Error(table + ": the calibration table fails: " + e.what());
  }
  // The message lists every span in the table, so that the user can see whether the date or the
  // table is the wrong one.
  if (status == OSMI_CAL_ERR_NO_ENTRY) {
    std::string list;
    for (const auto &e : spans) list += (list.empty() ? "" : ", ") + entry_span(e);
    throw Error(l1a_path + ": the start " + time_text(g.start_year, g.start_day, g.start_msec, true) +
                " (global attributes \"start_year\", \"start_day\", \"start_msec\") is covered by no "
                "entry of " + table + ", whose entries span " + (list.empty() ? "nothing" : list));
  }
  // Among entries of the selected start, the highest record wins, as in the
  // library's search.
  for (auto it = spans.rbegin(); it != spans.rend(); ++it)
    if (it->syear == cy && it->sday == cd && it->smsec == cm) {
      c.entry_start = time_text(it->syear, it->sday, it->smsec, true);
      c.entry_end = it->eyear == 0 ? "open" : time_text(it->eyear, it->eday, it->emsec, true);
      return c;
    }
  // Reached only if none of the spans read has the start that the library reported.
  throw Error(table + ": the calibration table fails: the selected entry's start " +
              time_text(cy, cd, cm, true) + " is not in \"CalTime\"");
}

// Releases the context on every way out of process, exceptions included. The caller has to check
// ctx for null before use. Do not copy it: each instance destroys the context it points to.
struct OwnedContext {
  osmi_cal_context *ctx = osmi_cal_context_create();
  ~OwnedContext() { osmi_cal_context_destroy(ctx); }
};

// One per-pixel float variable of the Level-1B granule.
struct PixelVar {
  const char *name, *long_name, *standard_name, *units;
  float lo, hi;  // valid range; lo > hi: none
};

// The order of kGeo is relied on in process: out[0] to out[6] are filled by index, and the first
// two entries, latitude and longitude, are treated apart when the "coordinates" attribute is
// written.
constexpr int kGeoVars = 7;
const PixelVar kGeo[kGeoVars] = {
    {"latitude", "geodetic latitude of the ground point", "latitude", "degrees_north", -90.0f, 90.0f},
    {"longitude", "longitude of the ground point", "longitude", "degrees_east", -180.0f, 180.0f},
    {"height", "height of the ground point above the ellipsoid",
     "height_above_reference_ellipsoid", "m", 1.0f, 0.0f},
    {"solar_zenith_angle", "zenith angle of the Sun at the ground point", "solar_zenith_angle",
     "degree", 0.0f, 180.0f},
    {"solar_azimuth_angle", "azimuth of the Sun from the ground point, from north through east",
     "solar_azimuth_angle", "degree", 0.0f, 360.0f},
    {"sensor_zenith_angle", "zenith angle of the spacecraft at the ground point",
     "sensor_zenith_angle", "degree", 0.0f, 180.0f},
    {"sensor_azimuth_angle",
     "azimuth of the spacecraft from the ground point, from north through east",
     "sensor_azimuth_angle", "degree", 0.0f, 360.0f},
};

}  // namespace

std::string default_output(const std::string &l1a_path) {
  const fs::path in(l1a_path);
  std::string name = in.filename().string();
  // Only the file name is searched, not the folder, and the last match is replaced:
  // "L1A_day_L1A.nc" becomes "L1A_day_L1B.nc".
  const std::size_t at = name.rfind("L1A");
  if (at != std::string::npos) {
    name.replace(at, 3, "L1B");
  } else {
    // Without "L1A" in the name a suffix goes before the extension: "g.nc" becomes "g_L1B.nc", and
    // "g" without an extension also becomes "g_L1B.nc".
    const std::string stem = in.stem().string(), ext = in.extension().string();
    name = stem + "_L1B" + (ext.empty() ? std::string(".nc") : ext);
  }
  return (in.parent_path() / name).string();
}

// Checks the options, reads the granule and selects the calibration entry, defines the whole
// output, then works through the lines block by block: calibrate, locate, flag, compress, write.
// The file is closed before the staging is committed.
Summary process(const std::string &l1a_path, const Options &o) {
  const auto t_start = Clock::now();
  Summary s;
  s.input = l1a_path;
  s.output = o.output.empty() ? default_output(l1a_path) : o.output;
  // With an error code the file queries do not throw; a path that cannot be examined counts here
  // as not being a directory.
  std::error_code ec;
  if (fs::is_directory(s.output, ec))
    throw Error(l1a_path + ": the output " + s.output + " is a directory");
  // symlink_status looks at the link itself, so a link whose target is gone still counts as an
  // existing output.
  if (!o.force && fs::exists(fs::symlink_status(s.output, ec)))
    throw Error(l1a_path + ": the output " + s.output + " exists; use --force to replace it");
  // Checked before anything is read. The deflate code keeps one compressor per level in an array
  // of ten, indexed by the level.
  if (o.deflate_level < 0 || o.deflate_level > 9)
    throw Error("deflate level " + std::to_string(o.deflate_level) + " outside 0..9");

  // The files the step reads, through the caller's staging when it has
  // them staged; the output, staged there or in a staging of the step's own.
  osmi_staging::Staging own;
  // When the caller passes a staging, `own` stays unused and the commit at the end is left to the
  // caller.
  osmi_staging::Staging &staging = o.staging != nullptr ? *o.staging : own;
  // The file is opened under the name that reach returns, while messages keep the path the user
  // gave.
  const L1A g = read_l1a(staging.reach(l1a_path), l1a_path);
  s.table = table_path(l1a_path, g, o);
  const std::string table_file = staging.reach(s.table);
  // The granule and the table are both dealt with before the output is opened, so a bad input
  // fails without an output having been started.
  const Calibration cal = select_entry(l1a_path, s.table, table_file, g);
  s.entry_start = cal.entry_start;
  s.entry_end = cal.entry_end;
  s.lines = g.lines;
  s.pixels = g.pixels;
  const auto L = static_cast<std::size_t>(g.lines), P = static_cast<std::size_t>(g.pixels);
  // Held between 1 and the number of lines: a request of 0 gives 1, and 256 lines for a granule of
  // 100 gives 100.
  const std::size_t block = static_cast<std::size_t>(std::max(1, std::min<int>(o.block_lines, static_cast<int>(L))));

  // The output, defined in full before any data.
  int out_fd = -1;
  try {
    out_fd = staging.open(s.output, o.force);
  } catch (const osmi_staging::Error &e) {
    throw nc::staging_error(e);
  }
  nc::File f = nc::File::create(out_fd, s.output);
  const int id = f.id();
  int line_dim, pixel_dim;
  nc::check(nc_def_dim(id, "line", L, &line_dim), f.path(), "cannot define dimension \"line\"");
  nc::check(nc_def_dim(id, "pixel", P, &pixel_dim), f.path(), "cannot define dimension \"pixel\"");
  const std::vector<int> dims2 = {line_dim, pixel_dim};
  // A chunk is one block of lines at full width, the same unit the loop below writes. Each full
  // block is thus exactly one chunk of each variable, which the compression ahead depends on.
  const std::vector<std::size_t> chunk = {block, P};
  const std::string coordinates = "time latitude longitude";

  int month = 0, mday = 0;
  // month and mday are used again below for the Julian date, so they must stay those of the start
  // day.
  getCalDay(g.start_year, g.start_day, &month, &mday);
  char day[16];
  std::snprintf(day, sizeof day, "%04d-%02d-%02d", static_cast<int>(g.start_year), month, mday);
  const int time_var = f.def_var("time", NC_DOUBLE, {line_dim}, "time of the scan line (UTC)",
                                 std::string("milliseconds since ") + day + " 00:00:00");
  f.put_text(time_var, "standard_name", "time");
  f.put_text(time_var, "calendar", "standard");
  f.put_text(time_var, "axis", "T");

  int geo_var[kGeoVars];
  for (int k = 0; k < kGeoVars; ++k) {
    const PixelVar &v = kGeo[k];
    geo_var[k] = f.def_var(v.name, NC_FLOAT, dims2, v.long_name, v.units, chunk, o.deflate_level);
    nc::check(nc_def_var_fill(id, geo_var[k], NC_FILL, &kFill), f.path(),
              std::string("cannot define variable \"") + v.name + "\"");
    f.put_text(geo_var[k], "standard_name", v.standard_name);
    // Height has lo = 1 and hi = 0, which marks it as having no valid range.
    if (v.lo <= v.hi) f.put_att<float>(geo_var[k], "valid_range", NC_FLOAT, {v.lo, v.hi});
    // Latitude and longitude, the first two, are themselves coordinates named in this text, so
    // they do not carry it.
    if (k >= 2) f.put_text(geo_var[k], "coordinates", coordinates);
  }
  const int flag_var = f.def_var("quality_flag", NC_UBYTE, dims2, "quality of the pixel", "1",
                                 chunk, o.deflate_level);
  f.put_text(flag_var, "standard_name", "status_flag");
  // Each flag is a bit of its own and they combine: 5 means no ground point and a count clipped at
  // 0. Masks and values are therefore the same list, and its order must match the words in
  // flag_meanings.
  const std::vector<std::uint8_t> bits = {kNoGround, kBehind, kClippedLow, kClippedHigh};
  f.put_att<std::uint8_t>(flag_var, "flag_masks", NC_UBYTE, bits);
  f.put_att<std::uint8_t>(flag_var, "flag_values", NC_UBYTE, bits);
  f.put_text(flag_var, "flag_meanings",
             "no_ground_point meeting_point_behind counts_clipped_at_0 counts_clipped_at_1023");
  f.put_text(flag_var, "coordinates", coordinates);
  int band_var[8];
  for (int b = 0; b < 8; ++b) {
    const std::string name = "band_" + std::to_string(kBandWavelengthNm[b]);
    band_var[b] = f.def_var(name.c_str(), NC_FLOAT, dims2,
                            "calibrated value of band " + std::to_string(b) + " (" +
                                std::to_string(kBandWavelengthNm[b]) + " nm)",
                            o.units, chunk, o.deflate_level);
    f.put_text(band_var[b], "standard_name", "toa_outgoing_radiance_per_unit_wavelength");
    f.put_att<float>(band_var[b], "central_wavelength_nm", NC_FLOAT,
                     {static_cast<float>(kBandWavelengthNm[b])});
    f.put_att<std::int16_t>(band_var[b], "band_index", NC_SHORT, {static_cast<std::int16_t>(b)});
    f.put_text(band_var[b], "coordinates", coordinates);
  }

  // Taken once, so that "history" and "date_created" show the same time.
  const std::string created = now_text();
  const std::string input_name = fs::path(l1a_path).filename().string();
  f.put_text(NC_GLOBAL, "Conventions", "CF-1.10");
  f.put_text(NC_GLOBAL, "title", "OSMI Level-1B granule");
  f.put_text(NC_GLOBAL, "source", "OSMI Level-1A granule " + input_name + ", processed by osmi-l1");
  f.put_text(NC_GLOBAL, "history",
             created + ": " + (o.history.empty() ? "osmi-l1 l1b " + l1a_path : o.history));
  f.put_text(NC_GLOBAL, "date_created", created);
  f.put_text(NC_GLOBAL, "instrument", g.instrument);
  f.put_text(NC_GLOBAL, "osmil1_version", OSMIL1_VERSION_TEXT);
  f.put_text(NC_GLOBAL, "calibration_table", fs::path(s.table).filename().string());
  f.put_text(NC_GLOBAL, "calibration_entry_start", s.entry_start);
  f.put_text(NC_GLOBAL, "calibration_entry_end", s.entry_end);
  f.put_text(NC_GLOBAL, "calibrated_units", o.units);
  // Start and end come from the first and the last line as stored. time_text carries a last line
  // past midnight into the next day.
  f.put_text(NC_GLOBAL, "time_coverage_start", time_text(g.start_year, g.start_day, g.scan_msec[0], false));
  f.put_text(NC_GLOBAL, "time_coverage_end", time_text(g.start_year, g.start_day, g.scan_msec[L - 1], false));
  f.put_att<std::int16_t>(NC_GLOBAL, "start_year", NC_SHORT, {g.start_year});
  f.put_att<std::int16_t>(NC_GLOBAL, "start_day", NC_SHORT, {g.start_day});
  f.put_att<std::int32_t>(NC_GLOBAL, "start_msec", NC_INT, {g.start_msec});
  f.put_att<std::int16_t>(NC_GLOBAL, "end_day", NC_SHORT, {g.end_day});
  f.put_text(NC_GLOBAL, "orbit_frame", frame_name(g.frame));
  nc::check(nc_enddef(id), f.path(), "cannot write");

  {
    // No conversion of values is needed: scan_msec and the units of "time" both count milliseconds
    // from midnight of the start day.
    std::vector<double> t(g.scan_msec.begin(), g.scan_msec.end());
    const auto t0 = Clock::now();
    nc::check(nc_put_var_double(id, time_var, t.data()), f.path(), "cannot write variable \"time\"");
    s.seconds_writing += seconds_since(t0);
  }

  // The UTC of the start day's midnight, as a reduced Julian date.
  const double rjd0 = (static_cast<double>(julday(g.start_year, month, mday) - 2400000) - 0.5);

  // One context serves all lines, so it is created outside the loop.
  OwnedContext context;
  if (!context.ctx) throw Error(l1a_path + ": cannot allocate a calibration context");
  // Sized for a full block and reused. Each variable has its own slab of block * P values, so line
  // k of variable v starts at (v * block + k) * P, even when the last block is shorter.
  std::vector<float> geo_out(kGeoVars * block * P), band_out(8 * block * P), calibrated(8 * P);
  std::vector<std::uint8_t> flags(block * P);
  // `points` has a place for every pixel of the line; the other arrays are packed, holding only
  // pixels with a ground point, and `located` maps them back.
  std::vector<double> points(3 * P), ground(3 * P), geo(3 * P), sun_topo(3 * P), sc_topo(3 * P);
  std::vector<int> status(P);
  std::vector<std::size_t> located(P);

  for (std::size_t b0 = 0; b0 < L; b0 += block) {
    // The last block takes what is left: 250 lines in blocks of 100 give 100, 100 and 50.
    const std::size_t n = std::min(block, L - b0);
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = b0 + k;
      const std::int16_t *counts = g.counts.data() + i * 8 * P;
      const double *posvel = g.orbit.data() + i * 6, *att = g.attitude.data() + i * 3;
      const auto t0 = Clock::now();

      // The line's calibration, with the granule's own context.
      const int cal_status = osmi_cal_context_calibrate(
          context.ctx, table_file.c_str(), g.start_year, g.start_day, g.start_msec, g.end_day,
          g.scan_msec[i], 0, 1, static_cast<std::int32_t>(P), g.pos_index[i], 0, 0,
          g.temperature[i], counts, calibrated.data());
      // One failed line ends the whole run; no line is skipped or filled in.
      if (cal_status != OSMI_CAL_OK)
        throw Error(s.table + ": calibration of line " + std::to_string(i) + " of " + l1a_path +
                    " fails: " + osmi_cal_strerror(cal_status));

      // The line's time scales, the Sun, and the frame's hour angle.
      const double rjd_utc = rjd0 + static_cast<double>(g.scan_msec[i]) / 86400000.0;
      const char *msg = nullptr;
      // Two time scales are needed: tdt for the position of the Sun and ut1 for the rotation of
      // the Earth.
      const double tdt = tconv("utc:tdt", &msg, rjd_utc);
      const double ut1 = tconv("utc:ut1", &msg, rjd_utc);
      const double gst = gmha(ut1);
      // The angle for the granule's own vectors. Earth-fixed positions already turn with the
      // Earth, so theirs is zero; celestial ones need the full angle.
      const double gha = g.frame == Frame::kEarthFixed ? 0.0 : gst;
      double sun[3];
      if (sunpos(sun, &msg, tdt) != 0)
        throw Error(l1a_path + ": variable \"scan_msec\" at line " + std::to_string(i) +
                    ": sunpos fails: " + (msg ? msg : "no message"));

      // Every pixel's ground point, then the geodetic place of those that
      // have one, all at once.
      std::uint8_t *flag = flags.data() + k * P;
      osmi_locate_n(P, posvel, att, g.view_angles.data(), points.data(), status.data());
      std::size_t m = 0;
      for (std::size_t p = 0; p < P; ++p) {
        // This assignment also clears what the previous block left in the byte. It has to come
        // before the clipping bits are added with |= further down.
        flag[p] = status[p] == OSMI_LOCATE_OK ? 0 : status[p] == OSMI_LOCATE_MISS ? kNoGround : kBehind;
        if (status[p] != OSMI_LOCATE_OK) continue;
        // Packs the located points without gaps. If pixels 0 and 2 have a ground point and pixel 1
        // has none, `ground` holds points 0 and 2, `located` starts with 0, 2 and m is 2.
        std::copy_n(points.data() + 3 * p, 3, ground.data() + 3 * m);
        located[m++] = p;
      }
      osmi_ctogd_n(m, ground.data(), geo.data(), nullptr, gha);

      // The Sun and the spacecraft seen from each ground point.
      osmi_ctotc_n(m, sun, 0, geo.data(), 3, sun_topo.data(), nullptr, gst);
      // The spacecraft position is in the granule's frame and takes gha, zero for earth-fixed
      // data. The Sun's vector above takes gst whichever frame the granule uses.
      osmi_ctotc_n(m, posvel, 0, geo.data(), 3, sc_topo.data(), nullptr, gha);
      float *out[kGeoVars];
      for (int v = 0; v < kGeoVars; ++v) {
        out[v] = geo_out.data() + (static_cast<std::size_t>(v) * block + k) * P;
        // Filled first, because the loop below writes only located pixels; without it the others
        // would show values of an earlier block.
        std::fill(out[v], out[v] + P, kFill);
      }
      for (std::size_t j = 0; j < m; ++j) {
        // j counts the packed points and p is the pixel each belongs to, so results go back to
        // their place in the line.
        const std::size_t p = located[j];
        const double *obs = geo.data() + 3 * j, *st = sun_topo.data() + 3 * j,
                     *ct = sc_topo.data() + 3 * j;
        out[0][p] = degrees(obs[0]);
        out[1][p] = degrees(obs[1]);
        out[2][p] = static_cast<float>(obs[2]);
        // The library gives the angle above the horizon, and the zenith angle is its complement:
        // an elevation of 30 degrees gives 60.
        out[3][p] = degrees(kHalfPi - st[1]);
        out[4][p] = degrees(st[0]);
        out[5][p] = degrees(kHalfPi - ct[1]);
        out[6][p] = degrees(ct[0]);
      }
      s.seconds_library += seconds_since(t0);

      // The bands, and which counts the calibration clipped.
      const int position = 95 - g.pos_index[i];
      for (int b = 0; b < 8; ++b) {
        // Positions run opposite to pos_index: 0 selects 95, and 95 selects 0. For band 2 and
        // pos_index 10 the element is 2 * 96 + 85 = 277.
        const float dc = cal.dcs[b * 96 + position];
        const float *src = calibrated.data() + static_cast<std::size_t>(b) * P;
        // Band values are kept for every pixel, including those without a ground point; the
        // quality flag tells these apart.
        std::copy(src, src + P, band_out.data() + (static_cast<std::size_t>(b) * block + k) * P);
        const std::int16_t *cb = counts + static_cast<std::size_t>(b) * P;
        for (std::size_t p = 0; p < P; ++p) {
          // The subtraction is repeated here only to set the flags; the stored value stays the
          // library's. A count of 50 with a DC of 60.5 gives -10.5 and sets the low bit, while
          // exactly 0 or 1023 sets none.
          const float v = static_cast<float>(cb[p]) - dc;
          if (v < 0.0f) flag[p] |= kClippedLow;
          if (v > 1023.0f) flag[p] |= kClippedHigh;
        }
      }
      for (std::size_t p = 0; p < P; ++p) {
        // Pixels are counted, not bands: one clipped in three bands adds one. A pixel without a
        // ground point can also count as clipped.
        if (flag[p] & (kNoGround | kBehind)) ++s.no_ground;
        if (flag[p] & (kClippedLow | kClippedHigh)) ++s.clipped;
      }
    }

    // The block, variable by variable; a whole chunk is compressed ahead in
    // parallel, which the deflate filter then finds.
    const auto t0 = Clock::now();
    const std::size_t start[2] = {b0, 0}, count[2] = {n, P};
    // A short last block does not fill its chunk, so the bytes HDF5 passes to the filter would not
    // equal those compressed ahead. At level 0 there is nothing to compress.
    if (n == block && o.deflate_level > 0) {
      std::vector<Chunk> chunks;
      for (int v = 0; v < kGeoVars; ++v)
        chunks.push_back({geo_out.data() + static_cast<std::size_t>(v) * block * P,
                          block * P * sizeof(float), sizeof(float)});
      // With elements of one byte the shuffle leaves the bytes in order.
      chunks.push_back({flags.data(), block * P, 1});
      for (int b = 0; b < 8; ++b)
        chunks.push_back({band_out.data() + static_cast<std::size_t>(b) * block * P,
                          block * P * sizeof(float), sizeof(float)});
      // The results are kept for the calling thread, so the writes below must run on this same
      // thread to find them. The order of the chunks does not matter, since the filter matches by
      // content.
      precompress(chunks, o.deflate_level, o.compress_threads);
    }
    // start and count cover n lines at full width, so netCDF takes the first n * P values of each
    // slab.
    for (int v = 0; v < kGeoVars; ++v)
      nc::check(nc_put_vara_float(id, geo_var[v], start, count,
                                  geo_out.data() + static_cast<std::size_t>(v) * block * P),
                f.path(), std::string("cannot write variable \"") + kGeo[v].name + "\"");
    nc::check(nc_put_vara_uchar(id, flag_var, start, count, flags.data()), f.path(),
              "cannot write variable \"quality_flag\"");
    for (int b = 0; b < 8; ++b)
      nc::check(nc_put_vara_float(id, band_var[b], start, count,
                                  band_out.data() + static_cast<std::size_t>(b) * block * P),
                f.path(), "cannot write variable \"band_" + std::to_string(kBandWavelengthNm[b]) + "\"");
    s.seconds_writing += seconds_since(t0);
    // Reports lines done so far, after the block has been handed to netCDF, out of the total.
    if (o.progress) o.progress(static_cast<long>(b0 + n), static_cast<long>(L));
  }

  const auto t0 = Clock::now();
  f.close();
  // HDF5 can hold chunks in its cache and filter them only on close, so the kept results must last
  // until the file is closed.
  forget_precompressed();
  s.seconds_writing += seconds_since(t0);
  // Only the step's own staging is committed here. With the caller's, the output is closed but
  // gets its final name when the caller commits.
  if (o.staging == nullptr) {
    try {
      own.commit();
    } catch (const osmi_staging::Error &e) {
      throw nc::staging_error(e);
    }
  }
  s.seconds_total = seconds_since(t_start);
  return s;
}

}  // namespace osmi_l1b

namespace osmi_l1b {

// Returns -1 on any failure instead of throwing. It looks up only the length of "line" and checks
// nothing else of the format; the file is closed whether or not the dimension is found.
long l1a_lines(const std::string &l1a_path) {
  int id = -1, dim = -1;
  std::size_t n = 0;
  if (nc_open(l1a_path.c_str(), NC_NOWRITE, &id) != NC_NOERR) return -1;
  const bool ok = nc_inq_dimid(id, "line", &dim) == NC_NOERR && nc_inq_dimlen(id, dim, &n) == NC_NOERR;
  nc_close(id);
  return ok ? static_cast<long>(n) : -1;
}

// Returns the values line after line, so line i, pixel p is at i * pixels + p. Fill values come
// back as stored. `lines` and `pixels` are set only on success and must not be null.
std::vector<float> read_l1b_variable(const std::string &l1b_path, const std::string &name,
                                     long *lines, long *pixels) {
  const nc::File f = nc::File::open(l1b_path);
  const std::string what = "variable \"" + name + "\"";
  int var = -1, ndims = 0, dims[NC_MAX_VAR_DIMS];
  if (nc_inq_varid(f.id(), name.c_str(), &var) != NC_NOERR)
    throw Error(l1b_path + ": " + what + " is missing");
  nc::check(nc_inq_varndims(f.id(), var, &ndims), l1b_path, what);
  // Checked before the two lengths are read, since dims holds entries only for the dimensions the
  // variable has.
  if (ndims != 2) throw Error(l1b_path + ": " + what + " must be (line, pixel)");
  nc::check(nc_inq_vardimid(f.id(), var, dims), l1b_path, what);
  std::size_t n0 = 0, n1 = 0;
  nc::check(nc_inq_dimlen(f.id(), dims[0], &n0), l1b_path, what);
  nc::check(nc_inq_dimlen(f.id(), dims[1], &n1), l1b_path, what);
  std::vector<float> values(n0 * n1);
  // netCDF converts other numeric types to float here, so "quality_flag" can be read the same way
  // as the bands.
  nc::check(nc_get_var_float(f.id(), var, values.data()), l1b_path, "cannot read " + what);
  *lines = static_cast<long>(n0);
  *pixels = static_cast<long>(n1);
  return values;
}

}  // namespace osmi_l1b
