// SPDX-License-Identifier: MIT
// osmi-l1 locate: where an instrument's line of sight from a spacecraft meets
// the Earth ellipsoid (locate, then ctogd), or why it does not.
#include <osmil1.h>

#include <cmath>
#include <cstdio>

#include "cli.hpp"
#include "geo_util.hpp"
#include "timefmt.hpp"

namespace osmi_cli {

namespace {

struct LocateOptions {
  std::vector<double> pos, vel;
  std::vector<double> att{0.0, 0.0, 0.0};
  std::vector<double> view{0.0, 0.0};
  double gha_deg = 0.0;
  std::string time;
  bool radians = false;
};

int run_locate(const LocateOptions &o) {
  const auto angle = [&](double v) { return o.radians ? v : deg2rad(v); };
  const double posvel[6] = {o.pos[0], o.pos[1], o.pos[2], o.vel[0], o.vel[1], o.vel[2]};
  const double att[3] = {angle(o.att[0]), angle(o.att[1]), angle(o.att[2])};
  const double view[2] = {angle(o.view[0]), angle(o.view[1])};
  double gha = angle(o.gha_deg);
  if (!o.time.empty()) gha = gmha(convert_scale("utc", "ut1", parse_time(o.time, "--time")));
  if (o.vel[0] == 0.0 && o.vel[1] == 0.0 && o.vel[2] == 0.0)
    bad_argument("--vel: the velocity is zero, so there is no direction of flight");

  double sc[3];
  ctogd(posvel, sc, nullptr, gha);
  std::printf("spacecraft   latitude %+.9f deg  longitude %+.9f deg  height %.3f m\n",
              rad2deg(sc[0]), rad2deg(sc[1]), sc[2]);

  double point[3];
  const int status = locate(posvel, att, view, point);
  if (status == OSMI_LOCATE_MISS) {
    std::printf("no ground point: the line of sight misses the ellipsoid (locate status 1)\n");
    return kExitNoResult;
  }
  if (status == OSMI_LOCATE_BEHIND) {
    std::printf(
        "no ground point: the nearer meeting point lies behind the position "
        "(locate status 2)\n");
    return kExitNoResult;
  }
  double geo[3];
  ctogd(point, geo, nullptr, gha);
  const double dx = point[0] - posvel[0], dy = point[1] - posvel[1], dz = point[2] - posvel[2];
  std::printf("point        x %.3f m  y %.3f m  z %.3f m  (locate status 0)\n", point[0], point[1],
              point[2]);
  std::printf("geodetic     latitude %+.9f deg  longitude %+.9f deg  height %.6f m\n",
              rad2deg(geo[0]), rad2deg(geo[1]), geo[2]);
  std::printf("slant range  %.3f m\n", std::sqrt(dx * dx + dy * dy + dz * dz));
  return kExitOk;
}

}  // namespace

void add_locate_command(CLI::App &app, Action &action) {
  auto o = std::make_shared<LocateOptions>();
  CLI::App *cmd =
      app.add_subcommand("locate",
                         "Where a line of sight from a spacecraft meets the Earth ellipsoid, as "
                         "geodetic latitude, longitude and height, or why it does not");
  cmd->add_option("--pos", o->pos, "spacecraft position, Earth-centred, metres")
      ->expected(3)
      ->option_text("X Y Z REQUIRED")
      ->required()
      ->check(kFinite);
  cmd->add_option("--vel", o->vel,
                  "spacecraft velocity in the same frame (only its direction "
                  "counts)")
      ->expected(3)
      ->option_text("VX VY VZ REQUIRED")
      ->required()
      ->check(kFinite);
  cmd->add_option("--att", o->att,
                  "attitude against the orbital frame: pitch (about the cross-track axis), roll "
                  "(about the along-track axis), yaw (about the nadir); default 0 0 0")
      ->expected(3)
      ->option_text("PITCH ROLL YAW")
      ->check(kFinite);
  cmd->add_option("--view", o->view,
                  "view angles: toward the instrument's +x (along-track, forward) and toward its "
                  "-y (left of the flight direction); default 0 0")
      ->expected(2)
      ->option_text("ALONG ACROSS")
      ->check(kFinite);
  auto *gha = cmd->add_option("--gha", o->gha_deg,
                              "hour angle of the frame's x axis from Greenwich, for ctogd; 0 "
                              "(the default) for an Earth-fixed frame")
                  ->type_name("ANGLE")
                  ->check(kFinite);
  cmd->add_option("--time", o->time,
                  "the frame is celestial (mean of date) at this UTC time: the hour angle is "
                  "gmha of it in UT1 (TIME forms as for 'osmi-l1 time')")
      ->type_name("TIME")
      ->excludes(gha);
  cmd->add_flag("--radians", o->radians, "angles are radians, not degrees");
  cmd->footer(
      "Angles are degrees unless --radians. The orbital frame: z toward the geodetic nadir,\n"
      "y = nadir x velocity (to the right of the flight), x = y x nadir (forward).\n"
      "Exit status 3 when there is no ground point: the line of sight misses the ellipsoid\n"
      "(locate status 1) or meets it only behind the position (locate status 2).\n\n"
      "Examples:\n"
      "  osmi-l1 locate --pos 7063136.3 0 0 --vel 0 7500 0\n"
      "  osmi-l1 locate --pos 7063136.3 0 0 --vel 0 7500 0 --view 0 20 --att 0 0 5\n"
      "  osmi-l1 locate --pos 7063136.3 0 0 --vel 0 7500 0 --view 0 70");
  cmd->callback([o, &action] { action = [o] { return run_locate(*o); }; });
}

}  // namespace osmi_cli
