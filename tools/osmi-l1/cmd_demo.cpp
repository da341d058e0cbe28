// SPDX-License-Identifier: MIT
// osmi-l1 demo: the main job on the bundled sample. Simulates a pass as
// Level-1A granules, processes each into a Level-1B granule exactly as
// `osmi-l1 l1b` does, and summarises the Level-1B files. The pictures of the
// pass are drawn from the same files by the Python package
// (python -m osmil1.quicklook), which `./x demo` runs next.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "cli.hpp"
#include "geo_util.hpp"
#include "json_text.hpp"
#include "l1b/l1b.hpp"
#include "simulate.hpp"
#include "stream.hpp"
#include "table_common.hpp"

namespace osmi_cli {

namespace {

namespace fs = std::filesystem;

// The force flag reaches three places in run_demo: the making of the folder, the simulated files
// and each Level-1B output.
struct DemoOptions {
  SimulateOptions sim;
  std::string out = "out/demo";
  bool force = false;
  Format format = Format::kText;
};

// A band's calibrated values over the pass: least, greatest, mean.
struct BandStats {
  float lo, hi;
  double mean;
};

// The vector must hold at least one value, as the mean divides by its size. A NaN would leave lo
// and hi as they were but turn the mean into NaN.
BandStats band_stats(const std::vector<float> &v) {
  double sum = 0.0;
  // The search for the greatest starts at lowest(), the most negative float; min() is the smallest
  // positive one and would hide a maximum below zero.
  float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
  // The sum is kept in double, so that adding many floats does not lose the small ones.
  for (float x : v) lo = std::min(lo, x), hi = std::max(hi, x), sum += x;
  return {lo, hi, sum / static_cast<double>(v.size())};
}

// The swath of the whole pass from its Level-1B granules, line after line.
struct Swath {
  // All the vectors share one index: pixel p of line i is at i * npix + p. This holds only while
  // every granule has the same number of pixels per line.
  long lines = 0, npix = 0;
  std::vector<float> lat, lon, sza;
  std::vector<float> all_bands[8];
};

void append(std::vector<float> &to, const std::vector<float> &from) {
  to.insert(to.end(), from.begin(), from.end());
}

// Appends the granules in the order of files, so that order must be the order of the lines in the
// pass; nothing here sorts them by time.
Swath read_swath(const std::vector<std::string> &files) {
  Swath s;
  for (const std::string &f : files) {
    // Set anew by each call of get through the pointers it passes on, and used after the last read
    // of the file.
    long lines = 0, npix = 0;
    const auto get = [&](const std::string &name) {
      try {
        return osmi_l1b::read_l1b_variable(f, name, &lines, &npix);
      } catch (const osmi_l1b::Error &e) {
        // fail throws and is declared noreturn, so the lambda needs no return value here. It also
        // turns the library's error into the Failure that carries the exit status.
        fail(e);
      }
    };
    append(s.lat, get("latitude"));
    append(s.lon, get("longitude"));
    append(s.sza, get("solar_zenith_angle"));
    for (int b = 0; b < 8; ++b)
      append(s.all_bands[b], get("band_" + std::to_string(osmi_l1b::kBandWavelengthNm[b])));
    // Added once per file, not once per variable: eleven variables are read from each granule, all
    // over the same lines.
    s.lines += lines;
    s.npix = npix;
  }
  // Fill values are no values.
  for (std::vector<float> *v : {&s.lat, &s.lon, &s.sza})
    for (float &x : *v)
      if (!(std::fabs(x) <= 1e30f)) x = std::numeric_limits<float>::quiet_NaN();
  return s;
}

// A value of `v` at fraction q of its sorted order, NaN left out.
float quantile(std::vector<float> v, double q) {
  // v is a copy, so removing and reordering values here leaves the caller's swath in place.
  v.erase(std::remove_if(v.begin(), v.end(), [](float x) { return std::isnan(x); }), v.end());
  // Needed before the index is worked out: size() is unsigned, and size() - 1 would wrap round to
  // a huge number.
  if (v.empty()) return 0.0f;
  // The index is cut down to a whole one, with no interpolation: q = 0 gives the least value, q =
  // 1 the greatest, and q = 0.3 of five values gives 0.3 * 4 = 1.2, so index 1.
  const std::size_t k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
  // Puts only the k-th value in its sorted place, which is cheaper than sorting the whole swath.
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

// The sign becomes a letter: -33.5 gives 33.500S as a latitude and 33.500W as a longitude. Zero
// counts as N or E.
std::string deg_text(double d, bool lat) {
  return strf("%.3f%c", std::fabs(d), lat ? (d < 0 ? 'S' : 'N') : (d < 0 ? 'W' : 'E'));
}

// Simulates the granules, processes each, reads the results back for the figures, commits, and
// only then prints. A failure in the earlier steps throws before the commit, so the outputs do not
// appear.
int run_demo(const DemoOptions &o) {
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
  // Goes through the granules in pass order; l1b_files and l1b_names grow in step with
  // sim.granules, and the list of written files below relies on the shared index.
  for (const std::string &g : sim.granules) {
    osmi_l1b::Options options;
    options.history = "osmi-l1 demo " + g;
    options.force = o.force;
    // Each granule is given the same staging, so its output waits for the one commit below and is
    // not put in place by itself.
    options.staging = &staging;
    osmi_l1b::Summary s;
    try {
      s = osmi_l1b::process((dir / g).string(), options);
    } catch (const osmi_l1b::Error &e) {
      fail(e);
    }
    l1b_files.push_back(s.output);
    l1b_names.push_back(fs::path(s.output).filename().string());
    // Times are summed over the granules, so the percentages in the summary are shares of the
    // whole run and not averages of each granule's share.
    seconds += s.seconds_total;
    seconds_library += s.seconds_library;
    seconds_writing += s.seconds_writing;
    no_ground += s.no_ground;
    // Overwritten on every pass of the loop: the summary names the calibration entry of the last
    // granule.
    entry = s.entry_start + " to " + s.entry_end;
    entry_span = {s.entry_start, s.entry_end};
  }

  // The summary's figures, from the Level-1B files.
  std::vector<std::string> l1b_reached;
  // The outputs are not committed yet, so they are read through the names the staging gives for
  // them and not under their final ones.
  for (const std::string &f : l1b_files) l1b_reached.push_back(staging.reach(f));
  const Swath swath = read_swath(l1b_reached);
  // Fractions 0 and 1 are the least and greatest angle, with the pixels without a value left out.
  const double sza_lo = quantile(swath.sza, 0.0), sza_hi = quantile(swath.sza, 1.0);
  // Comes after the read-back, so unreadable results stop the demo with nothing put in place, and
  // before any printing, so a printed summary means the files are there. The swath is in memory by
  // now, and the rest needs no file.
  staging.commit();

  // The summary.
  const long lines = swath.lines, npix = swath.npix;
  // Takes the line and pixel counted from 0: with 1044 pixels, corner(0, 1043) is index 1043 and
  // corner(1, 0) is index 1044. Only the latitude is tested for a missing point.
  const auto corner = [&](long i, long p) {
    const std::size_t k = static_cast<std::size_t>(i * npix + p);
    return std::isnan(swath.lat[k]) ? std::string("no ground")
                                    : deg_text(swath.lat[k], true) + " " + deg_text(swath.lon[k], false);
  };
  if (o.format == Format::kCsv) {
    // The per-band statistics, the table of values of the summary.
    std::printf("band,min,max,mean\n");
    // The header above is written by hand, so the fields added here must keep its names and order.
    for (int b = 0; b < 8; ++b) {
      const BandStats st = band_stats(swath.all_bands[b]);
      Record r;
      r.integer("band", b);
      r.number("min", fjson(st.lo), "%.6f");
      r.number("max", fjson(st.hi), "%.6f");
      // The mean is already a double and goes in as it is, while the float extremes pass through
      // fjson.
      r.number("mean", st.mean, "%.6f");
      std::printf("%s\n", r.line(Format::kCsv).c_str());
    }
    return kExitOk;
  }
  if (o.format == Format::kJson) {
    using nlohmann::ordered_json;
    // The JSON counterpart of corner: a point without ground becomes null, and the pixel number is
    // given from 1, so p = 0 is shown as pixel 1.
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
    // The table comes first, then each Level-1A granule followed by the Level-1B file made from
    // it: two granules give five names.
    ordered_json files = ordered_json::array();
    files.push_back(sim.table);
    for (std::size_t k = 0; k < sim.granules.size(); ++k) {
      files.push_back(sim.granules[k]);
      files.push_back(l1b_names[k]);
    }
    // An ordered_json keeps the keys in the order written here. The altitude and the node's local
    // time are literals, repeated in the plain text below and in the help, so a change of the
    // simulated orbit must be carried to all of them; the inclination comes from the simulation.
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
    std::printf("%s\n", json_document(doc).c_str());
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
  // Pixels are labelled from 1 but indexed from 0, so the last one is printed as npix and looked
  // up as npix - 1.
  std::printf("swath corners  first line: pixel 1 %s, pixel %ld %s\n", corner(0, 0).c_str(), npix,
              corner(0, npix - 1).c_str());
  std::printf("               last line:  pixel 1 %s, pixel %ld %s\n",
              corner(lines - 1, 0).c_str(), npix, corner(lines - 1, npix - 1).c_str());
  std::printf("solar zenith   %.3f to %.3f deg\n", sza_lo, sza_hi);
  if (no_ground > 0) std::printf("no ground      %ld pixels\n", no_ground);
  // Lines of the whole pass over the summed processing time: 400 lines in 2 s give 200 lines/s.
  // Simulating the pass and reading the results back are not in that time.
  std::printf("processing     %.0f lines/s (library %.0f %%, netCDF writing %.0f %%)\n",
              lines / seconds, 100.0 * seconds_library / seconds, 100.0 * seconds_writing / seconds);
  std::printf("wrote          %s: %s", o.out.c_str(), sim.table.c_str());
  for (std::size_t k = 0; k < sim.granules.size(); ++k)
    std::printf(", %s, %s", sim.granules[k].c_str(), l1b_names[k].c_str());
  std::printf("\n");
  return kExitOk;
}

}  // namespace

void add_demo_command(CLI::App &app, Action &action) {
  // Shared with the callback and the action, because the parser fills the options after this
  // function has returned.
  auto o = std::make_shared<DemoOptions>();
  CLI::App *cmd = app.add_subcommand(
      "demo",
      "The main job on the bundled sample: simulate a pass as Level-1A granules, process "
      "each into a Level-1B granule, summarise them");
  cmd->add_option("--out", o->out, "directory for the outputs")->capture_default_str();
  cmd->add_flag("--force", o->force, "write into --out although it holds files, replacing them");
  add_simulate_options(cmd, o->sim);
  add_format_options(cmd, o->format);
  cmd->footer(
      "The orbit is demo code: a circle 685 km above the equatorial radius in the celestial\n"
      "frame of date, at the sun-synchronous inclination, its node 10:30 local time\n"
      "(descending), turned Earth-fixed with gmha and gmhadot (the demo's UTC standing in\n"
      "for UT1). The scanner sweeps 1044 pixels from 30 deg left to 30 deg right of the\n"
      "nadir every 100 ms. Each granule's first line is the data's start (the calibration's\n"
      "cache key) and its last line's day the end day. The scene under it is the Earth's\n"
      "land and water (GSHHG's shorelines, embedded at 0.025 deg) with synthetic\n"
      "vegetation, bare ground, texture and cloud, lit by the Sun.\n\n"
      "Writes to DIR: sample_table.hdf, the Level-1A granules OSMI_L1A_<start>.nc\n"
      "(as 'osmi-l1 simulate'), the Level-1B granules OSMI_L1B_<start>.nc (as 'osmi-l1\n"
      "l1b'). 'python3 -m osmil1.quicklook DIR/OSMI_L1B_*.nc -o DIR' draws their pictures\n"
      "('./x demo' runs both).\n"
      "Existing files of these names are replaced; nothing is written when the demo fails.\n"
      "With --json, the summary as one document; with --csv, the calibrated values'\n"
      "statistics, one row per band.\n\n"
      "Examples:\n"
      "  osmi-l1 demo --out out/demo\n"
      "  osmi-l1 demo --out out/granules --granules 2 --lines 200");
  // The demo runs after parsing, from the stored action, which holds its own share of the options;
  // action itself is captured by reference and must outlive the parser's run.
  cmd->callback([o, &action] { action = [o] { return run_demo(*o); }; });
}

}  // namespace osmi_cli
