// SPDX-License-Identifier: MIT
// osmi-l1 sun: the Sun's geocentric position at a time, and its azimuth and
// elevation seen from a place (sunpos, gmha, ctotc); or a stream of times.
#include <osmil1.h>

#include <cmath>
#include <cstdio>

#include "cli.hpp"
#include "geo_util.hpp"
#include "latlon.hpp"
#include "stream.hpp"
#include "timefmt.hpp"
#include "timescales.hpp"

namespace osmi_cli {

namespace {

// Computes the Sun's geocentric position for one time or for a stream of times, and its direction
// from an observer when a place is given. run_sun decodes the observer once, then either formats a
// single result or hands run_stream a lambda that does the same work for each line. Both routes go
// through compute, which converts the time to the scales the library needs and returns radians and
// metres; record and display turn these into output units. Whether the `at` vector is empty
// decides everywhere if the observer's values are computed and shown, so it has to be set before
// compute is called.
struct SunOptions {
  std::string time;
  bool time_given = false;
  std::vector<std::string> at_words;  // LAT LON [HEIGHT] as given
  std::vector<double> at;             // latitude and longitude (degrees), height (metres)
  ScaleOptions scales;
  Format format = Format::kText;
};

// Times are reduced Julian dates, lengths are metres and angles are radians. topo holds azimuth,
// elevation and range in that order. gha and topo stay zero when no observer was given, and the
// output functions then leave them out.
struct SunResult {
  double utc, tdt, ut1;
  double sun[3];
  double dist, ra, dec;
  double gha;
  double topo[3];
};

// text is the time as typed, and what names it in error messages. Failures leave by exception
// rather than through the result.
SunResult compute(const SunOptions &o, TimeScales &scales, const double obs[3],
                  const std::string &text, const std::string &what) {
  const ParsedTime t = parse_time_value(text, what);
  // Comes before the conversions and gets the whole parsed time, together with the wording that
  // identifies the input if it is rejected. The same TimeScales object serves every line of a
  // stream.
  scales.at(t, what + " '" + text + "'");
  SunResult r{};
  // The solar theory runs on TDT; the Earth's rotation angle on UT1.
  r.utc = scales.to("utc", t.rjd);
  r.tdt = scales.to("tdt", t.rjd);
  r.ut1 = scales.to("ut1", t.rjd);
  const char *msg = nullptr;
  // A nonzero return is a failure. msg starts out null, so a failure that sets no message still
  // prints a readable one.
  if (sunpos(r.sun, &msg, r.tdt) != 0) fail(strf("sunpos: %s", msg ? msg : "failed"));
  r.dist = std::sqrt(r.sun[0] * r.sun[0] + r.sun[1] * r.sun[1] + r.sun[2] * r.sun[2]);
  // atan2 gives -180 to +180 degrees, while right ascension is counted from 0 to 360: x = 0 with y
  // negative gives -90, which wraps to 270.
  r.ra = wrap_2pi(std::atan2(r.sun[1], r.sun[0]));
  r.dec = std::asin(r.sun[2] / r.dist);
  if (!o.at.empty()) {
    // ctotc needs the hour angle for this same instant, so gmha has to run first. Without an
    // observer both are skipped, as obs would then hold only zeros.
    r.gha = gmha(r.ut1);
    ctotc(r.sun, obs, r.topo, nullptr, r.gha);
    // Each of the three values is tested, so a NaN or an infinity becomes an error instead of
    // reaching the output.
    for (const double v : r.topo)
      if (!std::isfinite(v)) fail("ctotc: the Sun's azimuth and elevation are not finite");
  }
  return r;
}

// The keys and their order match the fields list in run_sun, including the four that depend on the
// observer. A column added, removed or moved here has to change there too.
Record record(const SunOptions &o, const SunResult &r) {
  Record rec;
  rec.text("utc", iso_time(r.utc) + "Z");
  rec.number("tdt_rjd", r.tdt, "%.9f");
  rec.number("x_m", r.sun[0], "%.1f");
  rec.number("y_m", r.sun[1], "%.1f");
  rec.number("z_m", r.sun[2], "%.1f");
  rec.number("distance_au", r.dist / kAstronomicalUnit, "%.9f");
  rec.number("ra_deg", rad2deg(r.ra), "%.6f");
  rec.number("dec_deg", rad2deg(r.dec), "%+.6f");
  if (!o.at.empty()) {
    rec.number("gmha_deg", rad2deg(r.gha), "%.6f");
    rec.number("azimuth_deg", rad2deg(r.topo[0]), "%.6f");
    rec.number("elevation_deg", rad2deg(r.topo[1]), "%+.6f");
    rec.number("range_m", r.topo[2], "%.1f");
  }
  return rec;
}

std::string display(const SunOptions &o, const SunResult &r, const double obs[3]) {
  // 15 degrees make one hour, and the casts cut off the fraction that the next unit takes up. For
  // 100.3125 degrees: 6.6875 h gives 6 h, 0.6875 * 60 = 41.25 gives 41 min, and 0.25 * 60 gives 15
  // s.
  const double ra_h = rad2deg(r.ra) / 15.0;
  const int hh = static_cast<int>(ra_h);
  const int mm = static_cast<int>((ra_h - hh) * 60.0);
  const double ss = ((ra_h - hh) * 60.0 - mm) * 60.0;
  std::string s;
  s += strf("time             %sZ (%s)  rjd %.9f\n", iso_time(r.utc).c_str(), "UTC", r.utc);
  s += strf("sunpos at        TDT rjd %.9f\n", r.tdt);
  s += strf("position         x %.1f m  y %.1f m  z %.1f m\n", r.sun[0], r.sun[1], r.sun[2]);
  s += "                 (geocentric, mean equator and equinox of date)\n";
  s += strf("distance         %.1f m  (%.9f au)\n", r.dist, r.dist / kAstronomicalUnit);
  s += strf("right ascension  %.6f deg  (%02dh %02dm %06.3fs)\n", rad2deg(r.ra), hh, mm, ss);
  s += strf("declination      %+.6f deg\n", rad2deg(r.dec));
  if (!o.at.empty()) {
    s += strf("Greenwich MHA    %.6f deg  (gmha at UT1 rjd %.9f)\n", rad2deg(r.gha), r.ut1);
    s += strf("observer         latitude %+.6f deg  longitude %+.6f deg  height %.1f m\n", o.at[0],
              o.at[1], obs[2]);
    s += strf("azimuth          %.6f deg  (from north through east)\n", rad2deg(r.topo[0]));
    s += strf("elevation        %+.6f deg  (solar zenith angle %.6f deg)\n", rad2deg(r.topo[1]),
              90.0 - rad2deg(r.topo[1]));
    s += strf("range            %.1f m\n", r.topo[2]);
  }
  return s;
}

int run_sun(SunOptions &o) {
  double obs[3] = {0.0, 0.0, 0.0};
  if (!o.at_words.empty()) {
    const LatLon ll = decode_latlon(o.at_words[0], o.at_words[1], false, "--at");
    // obs takes the decoded lat and lon for ctotc, while o.at keeps lat_in and lon_in, the values
    // that display prints. The height is the same in both.
    obs[0] = ll.lat;
    obs[1] = ll.lon;
    obs[2] = o.at_words.size() > 2
                 ? check_height(number_word(o.at_words[2], "--at: height"), "--at")
                 : 0.0;
    o.at = {ll.lat_in, ll.lon_in, obs[2]};
  }
  // A TIME that was given but is blank is an error, whereas an absent one selects the stream.
  // Without this test a blank argument would go on to the time parser.
  if (o.time_given && trim(o.time).empty())
    bad_argument("TIME '" + o.time + "' is empty; give a time, or - for standard input");
  TimeScales scales(o.scales);
  if (!o.time_given || o.time == "-") {
    std::vector<std::string> fields = {"utc",         "tdt_rjd", "x_m",   "y_m",
                                       "z_m",         "distance_au", "ra_deg", "dec_deg"};
    if (!o.at.empty())
      fields.insert(fields.end(), {"gmha_deg", "azimuth_deg", "elevation_deg", "range_m"});
    // The lambda captures locals by reference, which works because run_stream handles the input
    // before run_sun returns. obs and scales are set up once and reused for each line.
    return run_stream("sun", fields, o.format, [&](const std::string &line) {
      const std::string text = trim(line);
      return record(o, compute(o, scales, obs, text, "TIME"));
    });
  }
  const SunResult r = compute(o, scales, obs, o.time, "TIME");
  if (o.format == Format::kText) {
    std::fputs(display(o, r, obs).c_str(), stdout);
  } else {
    print_record(record(o, r), o.format);
  }
  return kExitOk;
}

}  // namespace

void add_sun_command(CLI::App &app, Action &action) {
  auto o = std::make_shared<SunOptions>();
  CLI::App *cmd = app.add_subcommand(
      "sun",
      "The Sun's geocentric position, right ascension, declination and distance at "
      "TIME; with --at also its azimuth and elevation seen from a place");
  auto *time = cmd->add_option("TIME", o->time,
                               "the time (forms below); without it, or with -, one TIME a line "
                               "from standard input");
  // Accepting two or three words is what lets run_sun read at_words[0] and at_words[1] without a
  // size check whenever the vector is not empty.
  cmd->add_option("--at", o->at_words,
                  "observer: geodetic latitude and longitude (degrees, east positive; "
                  "decimal, d-m-s or with N/S/E/W) and height above the ellipsoid (metres, "
                  "default 0)")
      ->expected(2, 3)
      ->option_text("LAT LON [HEIGHT]");
  add_scale_options(cmd, o->scales);
  add_format_options(cmd, o->format);
  cmd->footer(std::string("The position comes from sunpos at the time in TDT; the hour angle "
                          "from gmha at\nthe time in UT1; azimuth and elevation from ctotc "
                          "with that hour angle.\n\n") +
              kTimeForms +
              "\n\nA stream (TIME absent or -) writes one line per input line with the values\n"
              "utc tdt_rjd x_m y_m z_m distance_au ra_deg dec_deg, and with --at gmha_deg\n"
              "azimuth_deg elevation_deg range_m; a bad line gives an error on standard error\n"
              "with its number and exit status 1 at the end. Comments\n"
              "(from a '#') and blank lines are passed through, as 'osmi-l1 --help' says.\n"
              "\nExamples:\n"
              "  osmi-l1 sun 2000-01-01T12:00:00Z\n"
              "  osmi-l1 sun 2026-06-21T10:00:00Z --at 48.2 11.6 520\n"
              "  osmi-l1 sun --at 48.2 11.6 520 --csv < times.txt");
  // Whether TIME was given is known only after parsing, so the count is read here, in the
  // callback, and stored for run_sun.
  cmd->callback([o, time, &action] {
    o->time_given = time->count() > 0;
    action = [o] { return run_sun(*o); };
  });
}

}  // namespace osmi_cli
