// SPDX-License-Identifier: MIT
// osmi-l1 sun: the Sun's geocentric position at a time, and its azimuth and
// elevation seen from a place (sunpos, gmha, ctotc).
#include <osmil1.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "cli.hpp"
#include "geo_util.hpp"
#include "timefmt.hpp"

namespace osmi_cli {

namespace {

struct SunOptions {
  std::string time;
  std::string scale = "utc";
  std::vector<double> at;
  double tdt_utc = std::numeric_limits<double>::quiet_NaN();
  double ut1_utc = std::numeric_limits<double>::quiet_NaN();
};

int run_sun(const SunOptions &o) {
  double obs[3] = {0.0, 0.0, 0.0};
  if (!o.at.empty()) {
    if (o.at[0] < -90.0 || o.at[0] > 90.0)
      bad_argument(strf("--at: latitude %g outside -90..90 degrees", o.at[0]));
    obs[0] = deg2rad(o.at[0]);
    obs[1] = deg2rad(o.at[1]);
    obs[2] = o.at.size() > 2 ? o.at[2] : 0.0;
  }
  set_time_offsets(o.tdt_utc, o.ut1_utc);
  const double rjd = parse_time(o.time, "TIME");

  // The solar theory runs on TDT; the Earth's rotation angle on UT1.
  const double tdt = convert_scale(o.scale, "tdt", rjd);
  const double ut1 = convert_scale(o.scale, "ut1", rjd);
  double sun[3];
  const char *msg = nullptr;
  if (sunpos(sun, &msg, tdt) != 0) fail(strf("sunpos: %s", msg ? msg : "failed"));

  const double dist = std::sqrt(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
  const double ra = wrap_2pi(std::atan2(sun[1], sun[0]));
  const double dec = std::asin(sun[2] / dist);
  const double ra_h = rad2deg(ra) / 15.0;
  const int hh = static_cast<int>(ra_h);
  const int mm = static_cast<int>((ra_h - hh) * 60.0);
  const double ss = ((ra_h - hh) * 60.0 - mm) * 60.0;

  std::printf("time             %sZ (%s)  rjd %.9f\n",
              iso_time(convert_scale(o.scale, "utc", rjd)).c_str(), "UTC",
              convert_scale(o.scale, "utc", rjd));
  std::printf("sunpos at        TDT rjd %.9f\n", tdt);
  std::printf("position         x %.1f m  y %.1f m  z %.1f m\n", sun[0], sun[1], sun[2]);
  std::printf("                 (geocentric, mean equator and equinox of date)\n");
  std::printf("distance         %.1f m  (%.9f au)\n", dist, dist / kAstronomicalUnit);
  std::printf("right ascension  %.6f deg  (%02dh %02dm %06.3fs)\n", rad2deg(ra), hh, mm, ss);
  std::printf("declination      %+.6f deg\n", rad2deg(dec));

  if (!o.at.empty()) {
    const double gha = gmha(ut1);
    double topo[3];
    ctotc(sun, obs, topo, nullptr, gha);
    std::printf("Greenwich MHA    %.6f deg  (gmha at UT1 rjd %.9f)\n", rad2deg(gha), ut1);
    std::printf("observer         latitude %+.6f deg  longitude %+.6f deg  height %.1f m\n",
                o.at[0], o.at[1], obs[2]);
    std::printf("azimuth          %.6f deg  (from north through east)\n", rad2deg(topo[0]));
    std::printf("elevation        %+.6f deg  (solar zenith angle %.6f deg)\n", rad2deg(topo[1]),
                90.0 - rad2deg(topo[1]));
    std::printf("range            %.1f m\n", topo[2]);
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
  cmd->add_option("TIME", o->time, "the time (forms below)")->required();
  cmd->add_option("--at", o->at,
                  "observer: geodetic latitude and longitude (degrees, east positive) and "
                  "height above the ellipsoid (metres, default 0)")
      ->expected(2, 3)
      ->option_text("LAT LON [HEIGHT]")
      ->check(kFinite);
  cmd->add_option("--scale", o->scale, "time scale of TIME")
      ->check(CLI::IsMember({"utc", "ut1", "tdt"}))
      ->capture_default_str();
  cmd->add_option("--tdt-utc", o->tdt_utc, "TDT - UTC in seconds (default: the library's model)")
      ->check(kFinite);
  cmd->add_option("--ut1-utc", o->ut1_utc, "UT1 - UTC in seconds (default 0)")->check(kFinite);
  cmd->footer(std::string("The position comes from sunpos at the time in TDT; the hour angle "
                          "from gmha at\nthe time in UT1; azimuth and elevation from ctotc "
                          "with that hour angle.\n\n") +
              kTimeForms +
              "\n\nExamples:\n"
              "  osmi-l1 sun 2000-01-01T12:00:00Z\n"
              "  osmi-l1 sun 2026-06-21T10:00:00Z --at 48.2 11.6 520");
  cmd->callback([o, &action] { action = [o] { return run_sun(*o); }; });
}

}  // namespace osmi_cli
