// SPDX-License-Identifier: MIT
// osmi-l1 demo: the main job on the bundled sample. Simulates a pass as
// Level-1A granules, processes each into a Level-1B granule exactly as
// `osmi-l1 l1b` does, and draws a quick-look and a footprint map from the
// Level-1B files, so that the pictures show the product a user gets.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "cli.hpp"
#include "geo_util.hpp"
#include "l1b.hpp"
#include "png_image.hpp"
#include "simulate.hpp"
#include "stream.hpp"
#include "table_common.hpp"

namespace osmi_cli {

namespace {

namespace fs = std::filesystem;

struct DemoOptions {
  SimulateOptions sim;
  std::string out = "out/demo";
  int band = 7;
  bool force = false;
  Format format = Format::kText;
};

// A band's calibrated values over the pass: least, greatest, mean.
struct BandStats {
  float lo, hi;
  double mean;
};

BandStats band_stats(const std::vector<float> &v) {
  double sum = 0.0;
  float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
  for (float x : v) lo = std::min(lo, x), hi = std::max(hi, x), sum += x;
  return {lo, hi, sum / static_cast<double>(v.size())};
}

// The swath of the whole pass from its Level-1B granules, line after line.
struct Swath {
  long lines = 0, npix = 0;
  std::vector<float> lat, lon, sza, band;
  std::vector<float> all_bands[8];
};

void append(std::vector<float> &to, const std::vector<float> &from) {
  to.insert(to.end(), from.begin(), from.end());
}

Swath read_swath(const std::vector<std::string> &files, int band) {
  Swath s;
  for (const std::string &f : files) {
    long lines = 0, npix = 0;
    const auto get = [&](const std::string &name) {
      try {
        return osmi_l1b::read_l1b_variable(f, name, &lines, &npix);
      } catch (const osmi_l1b::Error &e) {
        fail(e.what());
      }
    };
    append(s.lat, get("latitude"));
    append(s.lon, get("longitude"));
    append(s.sza, get("solar_zenith_angle"));
    for (int b = 0; b < 8; ++b)
      append(s.all_bands[b], get("band_" + std::to_string(osmi_l1b::kBandWavelengthNm[b])));
    s.lines += lines;
    s.npix = npix;
  }
  s.band = s.all_bands[band];
  // Fill values are no values.
  for (std::vector<float> *v : {&s.lat, &s.lon, &s.sza})
    for (float &x : *v)
      if (!(std::fabs(x) <= 1e30f)) x = std::numeric_limits<float>::quiet_NaN();
  return s;
}

// A value of `v` at fraction q of its sorted order, NaN left out.
float quantile(std::vector<float> v, double q) {
  v.erase(std::remove_if(v.begin(), v.end(), [](float x) { return std::isnan(x); }), v.end());
  if (v.empty()) return 0.0f;
  const std::size_t k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

std::string deg_text(double d, bool lat) {
  return strf("%.3f%c", std::fabs(d), lat ? (d < 0 ? 'S' : 'N') : (d < 0 ? 'W' : 'E'));
}

// A step of 1, 2, 5, 10, 15, 30 ... that cuts `span` into at most `most` parts.
double nice_step(double span, int most, const std::vector<double> &steps) {
  for (double s : steps)
    if (span / s <= most) return s;
  return steps.back();
}

// The quick-look of one band, north up, east on the right (the pass
// descends, so pixel 1, left of the flight, is the east end of a line). A
// long pass is averaged down to at most 1200 rows; a grey bar gives the
// values and a scale the line numbers.
Image quicklook(const Swath &s, int band) {
  const long lines = s.lines, npix = s.npix;
  const long f = std::max({1L, (lines + 1199) / 1200, (npix + 1099) / 1100});
  const int w = static_cast<int>(npix / f), h = static_cast<int>(lines / f);
  const float lo = quantile(s.band, 0.01), hi = quantile(s.band, 0.995);
  const int left = 64, top = 26, right = 16, bottom = 52;
  Image img(left + std::max(w, 420) + right, top + h + bottom, false, {250, 250, 250});
  const Rgb ink{40, 40, 48};
  const auto grey = [&](double v) {
    const double t = hi > lo ? (v - lo) / (hi - lo) : 0.0;
    const auto g = static_cast<std::uint8_t>(std::lround(255.0 * std::clamp(t, 0.0, 1.0)));
    return Rgb{g, g, g};
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double sum = 0.0;
      int n = 0;
      for (long i = y * f; i < (y + 1) * f; ++i)
        for (long p = x * f; p < (x + 1) * f; ++p) {
          const float v = s.band[static_cast<std::size_t>(i * npix + p)];
          if (!std::isnan(v)) sum += v, ++n;
        }
      img.set(left + w - 1 - x, top + y, n ? grey(sum / n) : Rgb{255, 0, 255});
    }
  img.rect(left - 1, top - 1, left + w, top + h, ink);
  img.text(left, 8, strf("OSMI L1B BAND %d, %d NM, NORTH UP", band, osmi_l1b::kBandWavelengthNm[band]),
           ink);
  // Line numbers down the left edge.
  const double step = nice_step(static_cast<double>(lines), 8,
                                {10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000});
  for (double l = 0; l < lines; l += step) {
    const int y = top + static_cast<int>(l / f);
    img.hline(left - 5, left - 2, y, ink);
    const std::string label = strf("%.0f", l);
    img.text(left - 7 - Image::text_width(label), y - 3, label, ink);
  }
  img.text(2, top + h + 6, "LINE", ink);
  // The grey bar with its two ends.
  const int bar_x = left + 60, bar_y = top + h + 22, bar_w = 300;
  for (int x = 0; x < bar_w; ++x) img.vline(bar_x + x, bar_y, bar_y + 12, grey(lo + (hi - lo) * x / (bar_w - 1.0)));
  img.rect(bar_x - 1, bar_y - 1, bar_x + bar_w, bar_y + 13, ink);
  const std::string lo_text = strf("%.3g", lo), hi_text = strf("%.3g", hi);
  img.text(bar_x - Image::text_width(lo_text) - 6, bar_y + 3, lo_text, ink);
  img.text(bar_x + bar_w + 6, bar_y + 3, hi_text, ink);
  return img;
}

// The swath on a latitude-longitude map, every ground cell coloured by its
// solar zenith angle, with the centre pixel's track, a graticule and a colour
// bar. Longitudes are unwrapped about the swath's first ground point, so a
// swath across the antimeridian is drawn in one piece.
Image footprint_map(const Swath &s, double sza_lo, double sza_hi) {
  const long lines = s.lines, npix = s.npix;
  std::vector<double> lon(s.lon.size());
  double ref = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t k = 0; k < lon.size(); ++k) {
    if (std::isnan(s.lat[k])) {
      lon[k] = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    if (std::isnan(ref)) ref = s.lon[k];
    lon[k] = ref + std::remainder(s.lon[k] - ref, 360.0);
  }
  double lat0 = 90, lat1 = -90, lon0 = 1e9, lon1 = -1e9;
  for (std::size_t k = 0; k < lon.size(); ++k) {
    if (std::isnan(lon[k])) continue;
    lat0 = std::min<double>(lat0, s.lat[k]);
    lat1 = std::max<double>(lat1, s.lat[k]);
    lon0 = std::min(lon0, lon[k]);
    lon1 = std::max(lon1, lon[k]);
  }
  if (lat0 > lat1) lat0 = -1, lat1 = 1, lon0 = -1, lon1 = 1;
  const double mlat = 0.08 * (lat1 - lat0) + 0.3, mlon = 0.08 * (lon1 - lon0) + 0.3;
  lat0 = std::max(-90.0, lat0 - mlat);
  lat1 = std::min(90.0, lat1 + mlat);
  lon0 -= mlon;
  lon1 += mlon;
  const double aspect = std::max(0.2, std::cos(deg2rad(0.5 * (lat0 + lat1))));
  // At most 880 x 900 map pixels, at least 480 wide for the colour bar.
  double scale = std::min(880.0 / ((lon1 - lon0) * aspect), 900.0 / (lat1 - lat0));
  if ((lon1 - lon0) * aspect * scale < 480.0) {
    const double widen = 480.0 / (aspect * scale) - (lon1 - lon0);
    lon0 -= 0.5 * widen;
    lon1 += 0.5 * widen;
  }
  const int map_w = static_cast<int>(std::lround((lon1 - lon0) * aspect * scale));
  const int map_h = static_cast<int>(std::lround((lat1 - lat0) * scale));
  const int left = 44, top = 26, bottom = 62;
  Image img(left + map_w + 24, top + map_h + bottom, false, {250, 250, 250});
  const Rgb sea{222, 230, 238}, grid{190, 198, 208}, ink{40, 40, 48};
  for (int y = 0; y < map_h; ++y) img.hline(left, left + map_w - 1, top + y, sea);
  const auto px = [&](double lo) { return left + (lo - lon0) * aspect * scale; };
  const auto py = [&](double la) { return top + (lat1 - la) * scale; };

  // Graticule, labelled at the edges; longitudes named in -180..180.
  const std::vector<double> steps = {1, 2, 5, 10, 15, 30, 45, 90};
  const double lat_step = nice_step(lat1 - lat0, 9, steps), lon_step = nice_step(lon1 - lon0, 8, steps);
  for (double la = std::ceil(lat0 / lat_step) * lat_step; la <= lat1; la += lat_step) {
    const int y = static_cast<int>(std::lround(py(la)));
    img.hline(left, left + map_w - 1, y, grid);
    img.text(2, y - 3, strf("%.0f%c", std::fabs(la), la < 0 ? 'S' : 'N'), ink);
  }
  for (double lo = std::ceil(lon0 / lon_step) * lon_step; lo <= lon1; lo += lon_step) {
    const int x = static_cast<int>(std::lround(px(lo)));
    img.vline(x, top, top + map_h - 1, grid);
    const double named = std::remainder(lo, 360.0);
    const std::string label =
        strf("%.0f%s", std::fabs(named), std::fabs(named) == 180.0 || named == 0.0 ? "" : named < 0 ? "W" : "E");
    img.text(x - Image::text_width(label) / 2, top + map_h + 4, label, ink);
  }

  // The swath, cell by cell (two triangles per cell of f x f samples).
  const long f = std::max(2L, lines / 600);
  const auto at = [&](long i, long p) { return static_cast<std::size_t>(i * npix + p); };
  for (long i = 0; i + f < lines; i += f)
    for (long p = 0; p + 2 < npix; p += 2) {
      const std::size_t a = at(i, p), b = at(i, p + 2), c = at(i + f, p), d = at(i + f, p + 2);
      if (std::isnan(lon[a]) || std::isnan(lon[b]) || std::isnan(lon[c]) || std::isnan(lon[d]))
        continue;
      const double z = 0.25 * (s.sza[a] + s.sza[b] + s.sza[c] + s.sza[d]);
      const Rgb colour = ramp_colour(sza_hi > sza_lo ? (z - sza_lo) / (sza_hi - sza_lo) : 0.5);
      img.fill_triangle(px(lon[a]), py(s.lat[a]), px(lon[b]), py(s.lat[b]), px(lon[d]),
                        py(s.lat[d]), colour);
      img.fill_triangle(px(lon[a]), py(s.lat[a]), px(lon[d]), py(s.lat[d]), px(lon[c]),
                        py(s.lat[c]), colour);
    }

  // The track of the centre pixel.
  for (long i = 0; i < lines; ++i) {
    const std::size_t k = at(i, npix / 2);
    if (std::isnan(lon[k])) continue;
    const int x = static_cast<int>(std::lround(px(lon[k]))), y = static_cast<int>(std::lround(py(s.lat[k])));
    img.set(x, y, ink);
    img.set(x + 1, y, ink);
  }
  img.rect(left, top, left + map_w - 1, top + map_h - 1, ink);
  img.text(left, 8, "OSMI L1B: SOLAR ZENITH ANGLE OF THE SWATH", ink);

  // Colour bar with its two ends.
  const int bar_x = left + 90, bar_y = top + map_h + 24, bar_w = std::min(300, map_w - 180);
  for (int x = 0; x < bar_w; ++x)
    img.vline(bar_x + x, bar_y, bar_y + 12, ramp_colour(static_cast<double>(x) / (bar_w - 1)));
  img.rect(bar_x - 1, bar_y - 1, bar_x + bar_w, bar_y + 13, ink);
  const std::string lo_text = strf("%.2f*", sza_lo), hi_text = strf("%.2f*", sza_hi);
  img.text(bar_x - Image::text_width(lo_text) - 6, bar_y + 3, lo_text, ink);
  img.text(bar_x + bar_w + 6, bar_y + 3, hi_text, ink);
  img.text(left, bar_y + 3, "SZA", ink);
  return img;
}

int run_demo(const DemoOptions &o) {
  if (o.band < 0 || o.band > 7) bad_argument(strf("--band %d: bands are 0 to 7", o.band));
  refuse_empty_path(o.out, "--out", "a directory");
  // The folder and every file of the demo appear together, on one commit;
  // a folder that holds files is written into only with --force.
  Staging staging;
  staging.create_directories(o.out, o.force);
  const fs::path dir = o.out;
  const Simulated sim = simulate_pass(o.sim, staging, dir, o.force);

  // Every granule through the processing step, as `osmi-l1 l1b` runs it.
  std::vector<std::string> l1b_files, l1b_names;
  double seconds = 0.0, seconds_library = 0.0, seconds_writing = 0.0;
  long no_ground = 0;
  std::string entry;
  std::pair<std::string, std::string> entry_span;
  for (const std::string &g : sim.granules) {
    osmi_l1b::Options options;
    options.history = "osmi-l1 demo " + g;
    options.force = o.force;
    options.staging = &staging;
    osmi_l1b::Summary s;
    try {
      s = osmi_l1b::process((dir / g).string(), options);
    } catch (const osmi_l1b::Error &e) {
      fail(e.what());
    }
    l1b_files.push_back(s.output);
    l1b_names.push_back(fs::path(s.output).filename().string());
    seconds += s.seconds_total;
    seconds_library += s.seconds_library;
    seconds_writing += s.seconds_writing;
    no_ground += s.no_ground;
    entry = s.entry_start + " to " + s.entry_end;
    entry_span = {s.entry_start, s.entry_end};
  }

  // The pictures, from the Level-1B files.
  std::vector<std::string> l1b_reached;
  for (const std::string &f : l1b_files) l1b_reached.push_back(staging.reach(f));
  const Swath swath = read_swath(l1b_reached, o.band);
  const double sza_lo = quantile(swath.sza, 0.0), sza_hi = quantile(swath.sza, 1.0);
  const std::string ql_name = strf("quicklook_band%d.png", o.band);
  write_png(staging.open(dir / ql_name, o.force), dir / ql_name, quicklook(swath, o.band),
            {{"Title", strf("osmi-l1 demo: band %d quick-look", o.band)},
             {"Description", strf("calibrated values of band %d (%s), north up, east right",
                                  o.band, osmi_l1b::kDefaultUnits)}});
  write_png(staging.open(dir / "footprint_sza.png", o.force), dir / "footprint_sza.png",
            footprint_map(swath, sza_lo, sza_hi),
            {{"Title", "osmi-l1 demo: swath footprint"},
             {"Description", strf("coloured by solar zenith angle, %.2f (dark) to %.2f deg "
                                  "(bright)",
                                  sza_lo, sza_hi)}});
  staging.commit();

  // The summary.
  const long lines = swath.lines, npix = swath.npix;
  const auto corner = [&](long i, long p) {
    const std::size_t k = static_cast<std::size_t>(i * npix + p);
    return std::isnan(swath.lat[k]) ? std::string("no ground")
                                    : deg_text(swath.lat[k], true) + " " + deg_text(swath.lon[k], false);
  };
  if (o.format == Format::kCsv) {
    // The per-band statistics, the table of values of the summary.
    std::printf("band,min,max,mean\n");
    for (int b = 0; b < 8; ++b) {
      const BandStats st = band_stats(swath.all_bands[b]);
      Record r;
      r.integer("band", b);
      r.number("min", fjson(st.lo), "%.6f");
      r.number("max", fjson(st.hi), "%.6f");
      r.number("mean", st.mean, "%.6f");
      std::printf("%s\n", r.line(Format::kCsv).c_str());
    }
    return kExitOk;
  }
  if (o.format == Format::kJson) {
    using nlohmann::ordered_json;
    const auto corner_json = [&](long i, long p) {
      const std::size_t k = static_cast<std::size_t>(i * npix + p);
      return std::isnan(swath.lat[k]) ? ordered_json()
                                      : ordered_json{{"pixel", p + 1},
                                                     {"lat_deg", fjson(swath.lat[k])},
                                                     {"lon_deg", fjson(swath.lon[k])}};
    };
    ordered_json bands = ordered_json::array();
    for (int b = 0; b < 8; ++b) {
      const BandStats st = band_stats(swath.all_bands[b]);
      bands.push_back(
          {{"band", b}, {"min", fjson(st.lo)}, {"max", fjson(st.hi)}, {"mean", st.mean}});
    }
    ordered_json files = ordered_json::array();
    files.push_back(sim.table);
    for (std::size_t k = 0; k < sim.granules.size(); ++k) {
      files.push_back(sim.granules[k]);
      files.push_back(l1b_names[k]);
    }
    files.push_back(ql_name);
    files.push_back("footprint_sza.png");
    const ordered_json doc = {
        {"orbit",
         {{"altitude_km", 685},
          {"inclination_deg", rad2deg(sim.inclination_rad)},
          {"descending_node_local_time", "10:30"}}},
        {"start", o.sim.start},
        {"lines", lines},
        {"granules", o.sim.granules},
        {"lines_per_granule", o.sim.lines},
        {"line_period_ms", sim.line_period_ms},
        {"pixels", npix},
        {"table",
         {{"path", (fs::path(o.out) / sim.table).string()},
          {"entries", sim.entries},
          {"source", sim.source},
          {"entry_start", entry_span.first},
          {"entry_end", entry_span.second}}},
        {"calibration", {{"pos_index", o.sim.pos_index}, {"temperature", o.sim.temperature}}},
        {"bands", bands},
        {"corners",
         {{"first_line", {corner_json(0, 0), corner_json(0, npix - 1)}},
          {"last_line", {corner_json(lines - 1, 0), corner_json(lines - 1, npix - 1)}}}},
        {"solar_zenith_deg",
         {{"min", fjson(static_cast<float>(sza_lo))}, {"max", fjson(static_cast<float>(sza_hi))}}},
        {"no_ground_pixels", no_ground},
        {"processing",
         {{"lines_per_second", lines / seconds},
          {"library_percent", 100.0 * seconds_library / seconds},
          {"writing_percent", 100.0 * seconds_writing / seconds}}},
        {"out", o.out},
        {"wrote", files}};
    std::printf("%s\n", doc.dump(2).c_str());
    return kExitOk;
  }
  std::printf("osmi-l1 demo: a simulated pass of OSMI, 685 km sun-synchronous circular orbit\n");
  std::printf("  (inclination %.2f deg, descending node at 10:30 local time)\n",
              rad2deg(sim.inclination_rad));
  std::printf("start          %s\n", o.sim.start.c_str());
  std::printf("scan lines     %ld in %d granules of %d, %d ms apart, %ld pixels per band\n", lines,
              o.sim.granules, o.sim.lines, sim.line_period_ms, npix);
  std::printf("table          %s (%zu entries, from %s), entry %s\n",
              (fs::path(o.out) / sim.table).c_str(), sim.entries, sim.source.c_str(), entry.c_str());
  std::printf("calibration    position index %d, temperature %d, one context per granule\n",
              o.sim.pos_index, o.sim.temperature);
  std::printf("band  calibrated min        max       mean\n");
  for (int b = 0; b < 8; ++b) {
    const BandStats st = band_stats(swath.all_bands[b]);
    std::printf("  %d   %14.6g %10.6g %10.6g\n", b, st.lo, st.hi, st.mean);
  }
  std::printf("swath corners  first line: pixel 1 %s, pixel %ld %s\n", corner(0, 0).c_str(), npix,
              corner(0, npix - 1).c_str());
  std::printf("               last line:  pixel 1 %s, pixel %ld %s\n",
              corner(lines - 1, 0).c_str(), npix, corner(lines - 1, npix - 1).c_str());
  std::printf("solar zenith   %.3f to %.3f deg\n", sza_lo, sza_hi);
  if (no_ground > 0) std::printf("no ground      %ld pixels\n", no_ground);
  std::printf("processing     %.0f lines/s (library %.0f %%, netCDF writing %.0f %%)\n",
              lines / seconds, 100.0 * seconds_library / seconds, 100.0 * seconds_writing / seconds);
  std::printf("wrote          %s: %s", o.out.c_str(), sim.table.c_str());
  for (std::size_t k = 0; k < sim.granules.size(); ++k)
    std::printf(", %s, %s", sim.granules[k].c_str(), l1b_names[k].c_str());
  std::printf(", %s, footprint_sza.png\n", ql_name.c_str());
  return kExitOk;
}

}  // namespace

void add_demo_command(CLI::App &app, Action &action) {
  auto o = std::make_shared<DemoOptions>();
  CLI::App *cmd = app.add_subcommand(
      "demo",
      "The main job on the bundled sample: simulate a pass as Level-1A granules, process "
      "each into a Level-1B granule, draw a quick-look and a footprint map from them");
  cmd->add_option("--out", o->out, "directory for the outputs")->capture_default_str();
  cmd->add_flag("--force", o->force, "write into --out although it holds files, replacing them");
  cmd->add_option("--band", o->band, "band of the quick-look, 0 to 7")
      ->check(CLI::Range(0, 7))
      ->capture_default_str();
  add_simulate_options(cmd, o->sim);
  add_format_options(cmd, o->format);
  cmd->footer(
      "The orbit is demo code: a circle 685 km above the equatorial radius in the celestial\n"
      "frame of date, at the sun-synchronous inclination, its node 10:30 local time\n"
      "(descending), turned Earth-fixed with gmha and gmhadot (the demo's UTC standing in\n"
      "for UT1). The scanner sweeps 1044 pixels from 30 deg left to 30 deg right of the\n"
      "nadir every 100 ms. Each granule's first line is the data's start (the calibration's\n"
      "cache key) and its last line's day the end day.\n\n"
      "Writes to DIR: sample_table.hdf, the Level-1A granules OSMI_L1A_<start>.nc\n"
      "(as 'osmi-l1 simulate'), the Level-1B granules OSMI_L1B_<start>.nc (as 'osmi-l1\n"
      "l1b'), quicklook_bandB.png and footprint_sza.png drawn from the Level-1B granules.\n"
      "Existing files of these names are replaced; nothing is written when the demo fails.\n"
      "With --json, the summary as one document; with --csv, the calibrated values'\n"
      "statistics, one row per band.\n\n"
      "Examples:\n"
      "  osmi-l1 demo --out out/demo\n"
      "  osmi-l1 demo --out out/granules --granules 2 --lines 200");
  cmd->callback([o, &action] { action = [o] { return run_demo(*o); }; });
}

}  // namespace osmi_cli
