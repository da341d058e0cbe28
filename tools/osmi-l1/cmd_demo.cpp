// SPDX-License-Identifier: MIT
// osmi-l1 demo: the main job on the bundled sample. Builds the sample table,
// simulates a pass, and for every scan line calibrates the counts, places
// every pixel on the ground and computes its solar zenith angle with the
// library; then prints a summary and writes a quick-look, a footprint map, a
// per-line geometry CSV and, on request, the simulated granules.
#include <osmil1.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli.hpp"
#include "demo_pass.hpp"
#include "geo_util.hpp"
#include "png_image.hpp"
#include "table/table_builder.hpp"
#include "table/table_json.hpp"
#include "timefmt.hpp"

namespace osmi_cli {

extern const char *const kSampleTableJson;

namespace {

namespace fs = std::filesystem;

struct DemoOptions {
  std::string out = "out/demo";
  int granules = 0;
  int lines = 200;
  int band = 7;
  std::string start = "2026-06-21T10:00:00Z";
  std::string description;
  int pos_index = 17;
  int temperature = 25;
  bool force = false;
};

// Per-line geometry for the CSV.
struct LineGeometry {
  ScanLine line;
  int granule;
  double gha;
  double sc[3];                         // spacecraft latitude, longitude, height
  double first[2], centre[2], last[2];  // latitude, longitude of pixels 1, 523, 1044
  double sza_min, sza_centre, sza_max;
  int ground;  // pixels with a ground point
};

struct BandStats {
  float min = std::numeric_limits<float>::max();
  float max = std::numeric_limits<float>::lowest();
  double sum = 0.0;
  long n = 0;
};

// A value of `v` at fraction q of its sorted order.
float quantile(std::vector<float> v, double q) {
  if (v.empty()) return 0.0f;
  const std::size_t k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

std::string deg_text(double rad, bool lat) {
  const double d = rad2deg(rad);
  return strf("%.3f%c", std::fabs(d), lat ? (d < 0 ? 'S' : 'N') : (d < 0 ? 'W' : 'E'));
}

// The quick-look of one band: north up, east on the right (the pass
// descends, so pixel 1, left of the flight, is the east end of a line).
Image quicklook(const std::vector<float> &values, int lines, int npix) {
  const float lo = quantile(values, 0.01), hi = quantile(values, 0.995);
  Image img(npix, lines, true);
  for (int i = 0; i < lines; ++i)
    for (int p = 0; p < npix; ++p) {
      const float v = values[static_cast<std::size_t>(i) * npix + p];
      const double t = hi > lo ? (v - lo) / (hi - lo) : 0.0;
      img.set_grey(npix - 1 - p, i,
                   static_cast<std::uint8_t>(std::lround(255.0 * std::clamp(t, 0.0, 1.0))));
    }
  return img;
}

// The swath on a latitude-longitude map, every ground cell coloured by its
// solar zenith angle, with the ground track, a graticule and a colour bar.
Image footprint_map(const std::vector<float> &lat, const std::vector<float> &lon,
                    const std::vector<float> &sza, const std::vector<LineGeometry> &geometry,
                    int lines, int npix, double sza_lo, double sza_hi) {
  double lat0 = 90, lat1 = -90, lon0 = 180, lon1 = -180;
  for (std::size_t k = 0; k < lat.size(); ++k) {
    if (std::isnan(lat[k])) continue;
    lat0 = std::min<double>(lat0, lat[k]);
    lat1 = std::max<double>(lat1, lat[k]);
    lon0 = std::min<double>(lon0, lon[k]);
    lon1 = std::max<double>(lon1, lon[k]);
  }
  const double mlat = 0.12 * (lat1 - lat0) + 0.3, mlon = 0.08 * (lon1 - lon0) + 0.3;
  lat0 -= mlat;
  lat1 += mlat;
  lon0 -= mlon;
  lon1 += mlon;
  const double aspect = std::cos(deg2rad(0.5 * (lat0 + lat1)));
  const int map_w = 880;
  const double scale = map_w / ((lon1 - lon0) * aspect);  // pixels per degree of latitude
  const int map_h = static_cast<int>(std::lround((lat1 - lat0) * scale));
  const int left = 44, top = 26, bottom = 62;
  Image img(left + map_w + 16, top + map_h + bottom, false, {250, 250, 250});
  const Rgb sea{222, 230, 238}, grid{190, 198, 208}, ink{40, 40, 48};
  for (int y = 0; y < map_h; ++y) img.hline(left, left + map_w - 1, top + y, sea);
  const auto px = [&](double lo) { return left + (lo - lon0) * aspect * scale; };
  const auto py = [&](double la) { return top + (lat1 - la) * scale; };

  // Graticule every 1, 2 or 5 degrees, labelled at the edges.
  const double span = std::max(lat1 - lat0, lon1 - lon0);
  const double step = span > 24 ? 5.0 : span > 10 ? 2.0 : 1.0;
  for (double la = std::ceil(lat0 / step) * step; la <= lat1; la += step) {
    const int y = static_cast<int>(std::lround(py(la)));
    img.hline(left, left + map_w - 1, y, grid);
    img.text(2, y - 3, strf("%.0f%c", std::fabs(la), la < 0 ? 'S' : 'N'), ink);
  }
  for (double lo = std::ceil(lon0 / step) * step; lo <= lon1; lo += step) {
    const int x = static_cast<int>(std::lround(px(lo)));
    img.vline(x, top, top + map_h - 1, grid);
    const std::string label = strf("%.0f%c", std::fabs(lo), lo < 0 ? 'W' : 'E');
    img.text(x - Image::text_width(label) / 2, top + map_h + 4, label, ink);
  }

  // The swath, cell by cell (two triangles per cell of 2 x 2 samples).
  const int s = 2;
  const auto at = [&](int i, int p) { return static_cast<std::size_t>(i) * npix + p; };
  for (int i = 0; i + s < lines; i += s)
    for (int p = 0; p + s < npix; p += s) {
      const std::size_t a = at(i, p), b = at(i, p + s), c = at(i + s, p), d = at(i + s, p + s);
      if (std::isnan(lat[a]) || std::isnan(lat[b]) || std::isnan(lat[c]) || std::isnan(lat[d]))
        continue;
      const double z = 0.25 * (sza[a] + sza[b] + sza[c] + sza[d]);
      const Rgb colour = ramp_colour(sza_hi > sza_lo ? (z - sza_lo) / (sza_hi - sza_lo) : 0.5);
      img.fill_triangle(px(lon[a]), py(lat[a]), px(lon[b]), py(lat[b]), px(lon[d]), py(lat[d]),
                        colour);
      img.fill_triangle(px(lon[a]), py(lat[a]), px(lon[d]), py(lat[d]), px(lon[c]), py(lat[c]),
                        colour);
    }

  // The ground track of the spacecraft.
  for (const LineGeometry &g : geometry) {
    const int x = static_cast<int>(std::lround(px(rad2deg(g.sc[1]))));
    const int y = static_cast<int>(std::lround(py(rad2deg(g.sc[0]))));
    img.set(x, y, ink);
    img.set(x + 1, y, ink);
  }
  img.rect(left, top, left + map_w - 1, top + map_h - 1, ink);
  img.text(left, 8, "OSMI DEMO PASS: SOLAR ZENITH ANGLE OF THE SWATH", ink);

  // Colour bar with its two ends.
  const int bar_x = left + 120, bar_y = top + map_h + 24, bar_w = 400;
  for (int x = 0; x < bar_w; ++x)
    img.vline(bar_x + x, bar_y, bar_y + 12, ramp_colour(static_cast<double>(x) / (bar_w - 1)));
  img.rect(bar_x - 1, bar_y - 1, bar_x + bar_w, bar_y + 13, ink);
  const std::string lo_text = strf("%.2f*", sza_lo), hi_text = strf("%.2f*", sza_hi);
  img.text(bar_x - Image::text_width(lo_text) - 6, bar_y + 3, lo_text, ink);
  img.text(bar_x + bar_w + 6, bar_y + 3, hi_text, ink);
  img.text(left, bar_y + 3, "SZA", ink);
  return img;
}

void put_le(std::string &out, const void *data, std::size_t n) {
  static_assert(std::endian::native == std::endian::little,
                "granule files are little-endian, as this machine");
  out.append(static_cast<const char *>(data), n);
}

std::string read_file(const std::string &path) {
  return read_input(path, kMaxDescriptionBytes, "a description");
}

// The simulated pass and its table: the sample table built into the output
// folder, and a pass whose dark counts are the table's DC values at the
// position the calibration uses, read through the library.
struct Simulation {
  std::string source;  // where the table's description came from
  osmil1::table::Table table;
  std::filesystem::path table_path;  // the staged table file
  PassSettings settings;
  Pass pass{PassSettings{}};
  int granules = 0, lines = 0, npix = 1044;
};

Simulation simulate(const DemoOptions &o, Staging &staging, const fs::path &dir) {
  Simulation sim;
  sim.granules = o.granules > 0 ? o.granules : 3;
  sim.lines = sim.granules * o.lines;
  const double start_rjd = parse_time(o.start, "--start");

  // The sample table, from the bundled description or the given one.
  sim.source = o.description.empty() ? "the bundled sample_table.json" : o.description;
  try {
    sim.table = osmil1::table::table_from_json(
        o.description.empty() ? std::string(kSampleTableJson) : read_file(o.description),
        sim.source);
  } catch (const osmil1::table::TableError &e) {
    fail(e.what());
  }
  staging.create_directories(dir, o.force);
  sim.table_path = staging.add(dir / "sample_table.hdf", true);
  const std::string error = osmil1::table::build_table(sim.table, sim.table_path.string());
  if (!error.empty())
    fail(strf("cannot write %s: %s", (dir / "sample_table.hdf").c_str(), error.c_str()));

  sim.settings.start_rjd_utc = start_rjd;
  sim.settings.lines = sim.lines;
  sim.settings.npix = sim.npix;
  sim.pass = Pass(sim.settings);
  const ScanLine first = sim.pass.line(0);
  std::int16_t cy, cd;
  std::int32_t cm;
  float eoffset, egain[8], tempcorr[8], mirror[8], tc[8], tl[8], tq[8], slopes[768], dcs[768],
      scan_mod[1044];
  const int status = get_cal_osmi(sim.table_path.c_str(), first.year, first.day, first.day,
                                  first.msec, &cy, &cd, &cm, &eoffset, egain, tempcorr, mirror,
                                  tc, tl, tq, slopes, dcs, scan_mod);
  if (status != OSMI_CAL_OK)
    fail(strf("get_cal_osmi on %s at %d day %d msec %d returned %d: %s", sim.source.c_str(),
              first.year, first.day, first.msec, status, cal_status_text(status)));
  for (int b = 0; b < 8; ++b) sim.settings.dark[b] = dcs[b * 96 + (95 - o.pos_index)];
  sim.pass = Pass(sim.settings);
  return sim;
}

// What processing the pass gives: per-line geometry, per-pixel latitude,
// longitude and solar zenith angle, the quick-look band, the band statistics.
struct Processed {
  std::vector<LineGeometry> geometry;
  std::vector<float> lat, lon, sza, band_values;
  std::vector<std::int16_t> all_counts;  // the whole pass, when granules are written
  BandStats stats[8];
  double seconds = 0.0;  // in the library's processing of the lines
  int loads = 0;
  long misses = 0;
  double sza_lo = 0.0, sza_hi = 0.0;  // solar zenith range over the swath (degrees)
};

// Calibrates every scan line and places every pixel, with the Sun's zenith
// angle, through the library; each granule's first line is the data's start.
Processed process(const DemoOptions &o, const Simulation &sim) {
  const Pass &pass = sim.pass;
  const int npix = sim.npix, lines = sim.lines;
  const auto &views = pass.views();
  Processed r;
  r.lat.resize(static_cast<std::size_t>(lines) * npix);
  r.lon.resize(r.lat.size());
  r.sza.resize(r.lat.size());
  r.band_values.resize(r.lat.size());
  if (o.granules > 0) r.all_counts.resize(static_cast<std::size_t>(lines) * 8 * npix);
  std::vector<std::int16_t> counts(static_cast<std::size_t>(8) * npix);
  std::vector<float> calibrated(counts.size());
  bool have_key = false;
  std::int16_t key_year = 0, key_day = 0;
  std::int32_t key_msec = 0;
  const double kHalfPi = 0.5 * kPi;

  for (int g = 0; g < sim.granules; ++g) {
    const ScanLine g_first = pass.line(g * o.lines), g_last = pass.line(g * o.lines + o.lines - 1);
    for (int k = 0; k < o.lines; ++k) {
      const int i = g * o.lines + k;
      const ScanLine line = pass.line(i);
      pass.counts(line, i, counts.data());
      if (o.granules > 0)
        std::copy(counts.begin(), counts.end(),
                  r.all_counts.begin() + static_cast<std::ptrdiff_t>(i) * 8 * npix);

      // The processing of one scan line, timed.
      const auto t0 = std::chrono::steady_clock::now();
      const int status = calibrate_l1a_osmi(
          sim.table_path.c_str(), g_first.year, g_first.day, g_first.msec, g_last.day, line.msec,
          0, 1, npix, o.pos_index, 0, 0, static_cast<std::int16_t>(o.temperature), counts.data(),
          calibrated.data());
      if (status != OSMI_CAL_OK)
        fail(strf("calibrate_l1a_osmi, line %d (%d day %d msec %d) returned %d: %s", i, line.year,
                  line.day, line.msec, status, cal_status_text(status)));
      if (!have_key || key_year != g_first.year || key_day != g_first.day ||
          key_msec != g_first.msec) {
        // A new start time is a new cache key: the library loads the table.
        ++r.loads;
        have_key = true;
        key_year = g_first.year;
        key_day = g_first.day;
        key_msec = g_first.msec;
      }
      double sun[3];
      const char *msg = nullptr;
      if (sunpos(sun, &msg, line.rjd_utc) != 0) fail(strf("sunpos: %s", msg ? msg : "failed"));
      const double gha = gmha(line.rjd_utc);
      LineGeometry lg{};
      lg.line = line;
      lg.granule = g;
      lg.gha = gha;
      lg.sza_min = std::numeric_limits<double>::infinity();
      lg.sza_max = -lg.sza_min;
      lg.sza_centre = std::numeric_limits<double>::quiet_NaN();
      for (int p = 0; p < npix; ++p) {
        const std::size_t at = static_cast<std::size_t>(i) * npix + p;
        const PixelSun ps = pixel_sun(line, views[p].data(), sun, gha);
        if (!ps.ground) {
          ++r.misses;
          r.lat[at] = r.lon[at] = r.sza[at] = std::numeric_limits<float>::quiet_NaN();
          continue;
        }
        const double zenith = kHalfPi - ps.topo[1];
        r.lat[at] = static_cast<float>(rad2deg(ps.geo[0]));
        r.lon[at] = static_cast<float>(rad2deg(ps.geo[1]));
        r.sza[at] = static_cast<float>(rad2deg(zenith));
        lg.sza_min = std::min(lg.sza_min, zenith);
        lg.sza_max = std::max(lg.sza_max, zenith);
        ++lg.ground;
        double *slot = p == 0          ? lg.first
                       : p == npix / 2 ? lg.centre
                       : p == npix - 1 ? lg.last
                                       : nullptr;
        if (slot) {
          slot[0] = ps.geo[0];
          slot[1] = ps.geo[1];
        }
        if (p == npix / 2) lg.sza_centre = zenith;
      }
      r.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

      ctogd(line.posvel, lg.sc, nullptr, 0.0);
      r.geometry.push_back(lg);
      for (int b = 0; b < 8; ++b)
        for (int p = 0; p < npix; ++p) {
          const float v = calibrated[static_cast<std::size_t>(b) * npix + p];
          r.stats[b].min = std::min(r.stats[b].min, v);
          r.stats[b].max = std::max(r.stats[b].max, v);
          r.stats[b].sum += v;
          ++r.stats[b].n;
        }
      std::copy_n(calibrated.begin() + static_cast<std::ptrdiff_t>(o.band) * npix, npix,
                  r.band_values.begin() + static_cast<std::ptrdiff_t>(i) * npix);
    }
  }

  r.sza_lo = std::numeric_limits<double>::infinity();
  r.sza_hi = -r.sza_lo;
  for (const LineGeometry &g : r.geometry) {
    r.sza_lo = std::min(r.sza_lo, rad2deg(g.sza_min));
    r.sza_hi = std::max(r.sza_hi, rad2deg(g.sza_max));
  }
  return r;
}

// The outputs, each to a temporary file, all renamed into place at the end:
// the pictures, the per-line CSV and, on request, the granule files.
void write_outputs(const DemoOptions &o, const Simulation &sim, const Processed &r,
                   Staging &staging, const fs::path &dir) {
  const Pass &pass = sim.pass;
  const int npix = sim.npix, lines = sim.lines;
  const std::string ql_name = strf("quicklook_band%d.png", o.band);
  write_png(staging.add(dir / ql_name, true), quicklook(r.band_values, lines, npix),
            {{"Title", strf("osmi-l1 demo: band %d quick-look", o.band)},
             {"Description", "calibrated values of one band, north up, east right"}});
  write_png(staging.add(dir / "footprint_sza.png", true),
            footprint_map(r.lat, r.lon, r.sza, r.geometry, lines, npix, r.sza_lo, r.sza_hi),
            {{"Title", "osmi-l1 demo: swath footprint"},
             {"Description", strf("coloured by solar zenith angle, %.2f (dark) to %.2f deg "
                                  "(bright)",
                                  r.sza_lo, r.sza_hi)}});

  std::string csv =
      "line,granule,year,day,msec,rjd_utc,gmha_deg,sc_lat_deg,sc_lon_deg,sc_height_m,"
      "first_lat_deg,first_lon_deg,centre_lat_deg,centre_lon_deg,last_lat_deg,last_lon_deg,"
      "sza_min_deg,sza_centre_deg,sza_max_deg,ground_pixels\n";
  for (std::size_t i = 0; i < r.geometry.size(); ++i) {
    const LineGeometry &g = r.geometry[i];
    csv += strf(
        "%zu,%d,%d,%d,%d,%.10f,%.6f,%.6f,%.6f,%.1f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.4f,"
        "%.4f,%.4f,%d\n",
        i, g.granule, g.line.year, g.line.day, g.line.msec, g.line.rjd_utc, rad2deg(g.gha),
        rad2deg(g.sc[0]), rad2deg(g.sc[1]), g.sc[2], rad2deg(g.first[0]), rad2deg(g.first[1]),
        rad2deg(g.centre[0]), rad2deg(g.centre[1]), rad2deg(g.last[0]), rad2deg(g.last[1]),
        rad2deg(g.sza_min), rad2deg(g.sza_centre), rad2deg(g.sza_max), g.ground);
  }
  staging.write_text(dir / "geometry.csv", csv, true);

  for (int g = 0; g < o.granules; ++g) {
    const std::string stem = strf("granule_%03d", g);
    const ScanLine first = pass.line(g * o.lines), last = pass.line(g * o.lines + o.lines - 1);
    nlohmann::ordered_json meta = {
        {"format", "osmi-l1-granule/1"},
        {"table", "sample_table.hdf"},
        {"start", {{"year", first.year}, {"day", first.day}, {"msec", first.msec}}},
        {"end_day", last.day},
        {"lines", o.lines},
        {"npix", npix},
        {"pos_index", o.pos_index},
        {"temperature", o.temperature},
        {"frame", "earth-fixed"},
        {"counts", stem + ".counts"},
        {"lines_file", stem + ".lines"},
        {"view_file", stem + ".view"}};
    staging.write_text(dir / (stem + ".json"), meta.dump(2) + "\n", true);

    std::string cbytes;
    put_le(cbytes, r.all_counts.data() + static_cast<std::size_t>(g) * o.lines * 8 * npix,
           static_cast<std::size_t>(o.lines) * 8 * npix * sizeof(std::int16_t));
    staging.write_text(dir / (stem + ".counts"), cbytes, true);

    std::string lbytes;
    for (int k = 0; k < o.lines; ++k) {
      const ScanLine l = pass.line(g * o.lines + k);
      const double row[11] = {static_cast<double>(l.msec),
                              l.rjd_utc,
                              l.posvel[0],
                              l.posvel[1],
                              l.posvel[2],
                              l.posvel[3],
                              l.posvel[4],
                              l.posvel[5],
                              l.att[0],
                              l.att[1],
                              l.att[2]};
      put_le(lbytes, row, sizeof row);
    }
    staging.write_text(dir / (stem + ".lines"), lbytes, true);

    std::string vbytes;
    for (const auto &v : pass.views()) put_le(vbytes, v.data(), 2 * sizeof(double));
    staging.write_text(dir / (stem + ".view"), vbytes, true);
  }
}

// The summary on standard output.
void print_summary(const DemoOptions &o, const Simulation &sim, const Processed &r,
                   const fs::path &dir) {
  const int npix = sim.npix, lines = sim.lines, granules = sim.granules;
  const std::string ql_name = strf("quicklook_band%d.png", o.band);

  // The summary.
  const LineGeometry &g0 = r.geometry.front(), &gn = r.geometry.back();
  std::printf("osmi-l1 demo: a simulated pass of OSMI, 685 km sun-synchronous circular orbit\n");
  std::printf("  (inclination %.2f deg, descending node at 10:30 local time)\n",
              rad2deg(sim.pass.inclination_rad()));
  std::printf("start          %sZ  (%d day %03d msec %d)\n", iso_time(g0.line.rjd_utc).c_str(),
              g0.line.year, g0.line.day, g0.line.msec);
  std::printf("scan lines     %d in %d granules of %d, %d ms apart, %d pixels per band\n", lines,
              granules, o.lines, sim.settings.line_period_ms, npix);
  std::printf("table          %s (%zu entries, from %s)\n", (dir / "sample_table.hdf").c_str(),
              sim.table.entries.size(), sim.source.c_str());
  std::printf("table loads    %d (one per granule start: the calibration's cache key)\n", r.loads);
  std::printf("calibration    position index %d, temperature %d\n", o.pos_index, o.temperature);
  std::printf("band  calibrated min        max       mean\n");
  for (int b = 0; b < 8; ++b)
    std::printf("  %d   %14.6g %10.6g %10.6g\n", b, r.stats[b].min, r.stats[b].max,
                r.stats[b].sum / static_cast<double>(r.stats[b].n));
  std::printf("swath corners  first line: pixel 1 %s %s, pixel %d %s %s\n",
              deg_text(g0.first[0], true).c_str(), deg_text(g0.first[1], false).c_str(), npix,
              deg_text(g0.last[0], true).c_str(), deg_text(g0.last[1], false).c_str());
  std::printf("               last line:  pixel 1 %s %s, pixel %d %s %s\n",
              deg_text(gn.first[0], true).c_str(), deg_text(gn.first[1], false).c_str(), npix,
              deg_text(gn.last[0], true).c_str(), deg_text(gn.last[1], false).c_str());
  std::printf("solar zenith   %.3f to %.3f deg\n", r.sza_lo, r.sza_hi);
  if (r.misses > 0) std::printf("no ground      %ld pixels\n", r.misses);
  std::printf(
      "time per line  %.1f us (calibrate 8 x %d, locate + ctogd and ctotc per pixel, "
      "sunpos and gmha)\n",
      1e6 * r.seconds / lines, npix);
  std::printf("wrote          %s: sample_table.hdf, %s, footprint_sza.png, geometry.csv",
              dir.c_str(), ql_name.c_str());
  if (o.granules > 0)
    std::printf(", granule_000..%03d (.json .counts .lines .view)", o.granules - 1);
  std::printf("\n");
}

int run_demo(const DemoOptions &o) {
  if (o.band < 0 || o.band > 7) bad_argument(strf("--band %d: bands are 0 to 7", o.band));
  if (o.pos_index < 0 || o.pos_index > 95)
    bad_argument(strf("--pos-index %d: outside 0..95", o.pos_index));
  if (o.lines < 2) bad_argument(strf("--lines %d: a granule needs 2 lines or more", o.lines));
  Staging staging;
  const fs::path dir(o.out);
  const Simulation sim = simulate(o, staging, dir);
  const Processed r = process(o, sim);
  write_outputs(o, sim, r, staging, dir);
  staging.commit();
  print_summary(o, sim, r, dir);
  return kExitOk;
}

}  // namespace

void add_demo_command(CLI::App &app, Action &action) {
  auto o = std::make_shared<DemoOptions>();
  CLI::App *cmd = app.add_subcommand(
      "demo",
      "The main job on the bundled sample: build the sample table, simulate a pass, "
      "calibrate and locate every scan line, summarise, write pictures and a CSV");
  cmd->add_option("--out", o->out, "directory for the outputs")->capture_default_str();
  cmd->add_flag("--force", o->force, "write into --out although it holds files, replacing them");
  cmd->add_option("--granules", o->granules,
                  "also write the pass as N granule files (the pass is then N granules long; "
                  "default 3 granules, not written)")
      ->check(CLI::Range(1, 100))
      ->type_name("N");
  cmd->add_option("--lines", o->lines, "scan lines per granule")
      ->check(CLI::Range(2, 5000))
      ->capture_default_str();
  cmd->add_option("--band", o->band, "band of the quick-look, 0 to 7")
      ->check(CLI::Range(0, 7))
      ->capture_default_str();
  cmd->add_option("--start", o->start,
                  "time of the first scan line, UTC (forms as for "
                  "'osmi-l1 time')")
      ->capture_default_str();
  cmd->add_option("--table-json", o->description,
                  "build the table from this description instead of the bundled sample")
      ->type_name("FILE");
  cmd->add_option("--pos-index", o->pos_index, "position index of the calibration, 0 to 95")
      ->check(CLI::Range(0, 95))
      ->capture_default_str();
  cmd->add_option("--temperature", o->temperature, "temperature value of the calibration")
      ->check(CLI::Range(-32768, 32767))
      ->capture_default_str();
  cmd->footer(
      "The orbit is demo code: a circle 685 km above the equatorial radius in the celestial\n"
      "frame of date, at the sun-synchronous inclination, its node 10:30 local time\n"
      "(descending), turned Earth-fixed with gmha and gmhadot (the demo's UTC standing in\n"
      "for UT1). The scanner sweeps 1044 pixels from 30 deg left to 30 deg right of the\n"
      "nadir every 100 ms. Each granule's first line is the data's start (the calibration's\n"
      "cache key) and its last line's day the end day.\n\n"
      "For every scan line: calibrate_l1a_osmi on the synthetic counts; locate and ctogd\n"
      "(gha 0, Earth-fixed) for every pixel; sunpos and gmha once, ctotc for every pixel,\n"
      "solar zenith = pi/2 - elevation.\n\n"
      "Writes to DIR: sample_table.hdf, quicklook_bandB.png, footprint_sza.png,\n"
      "geometry.csv, and with --granules N granule_000.json ... with their .counts, .lines\n"
      "and .view files (docs/granule-format.md). Nothing is written when the demo fails.\n\n"
      "Examples:\n"
      "  osmi-l1 demo --out out/demo\n"
      "  osmi-l1 demo --out out/granules --granules 2 --lines 200");
  cmd->callback([o, &action] { action = [o] { return run_demo(*o); }; });
}

}  // namespace osmi_cli
