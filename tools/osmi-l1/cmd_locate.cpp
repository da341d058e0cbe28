// SPDX-License-Identifier: MIT
// osmi-l1 locate: where an instrument's line of sight from a spacecraft meets
// the Earth ellipsoid (locate, then ctogd), or why it does not; for one line
// of sight or a stream of them.
#include <osmil1.h>

#include <cmath>
#include <cstdio>

#include "cli.hpp"
#include "frame_options.hpp"
#include "geo_util.hpp"
#include "stream.hpp"

namespace osmi_cli {

namespace {

// An empty `pos` and `vel` together select the stream mode in run_locate, so they have no default,
// while `att` and `view` start as zeros. run_locate indexes three attitude angles and two view
// angles without testing sizes, so both vectors must keep those lengths.
struct LocateOptions {
  std::vector<double> pos, vel;
  std::vector<double> att{0.0, 0.0, 0.0};
  std::vector<double> view{0.0, 0.0};
  FrameOptions frame;
  std::string input;
  bool radians = false;
  int precision = 3;
  Format format = Format::kText;
};

// One line of sight, in the library's units.
struct Sight {
  // Position in elements 0 to 2 (metres), velocity in 3 to 5 (m/s); both library calls take the
  // pointer to all six.
  double posvel[6];
  double att[3];
  double view[2];
};

// `sc` and `geo` hold latitude and longitude in radians, then height in metres; `point` is
// Earth-centred metres. `geo` and `slant` stay zero unless `status` is OSMI_LOCATE_OK, so readers
// test the status first.
struct LocateResult {
  double sc[3];
  int status;
  double point[3];
  double geo[3];
  double slant;
};

// An angle of view or attitude as given (degrees, or radians with
// `radians`), within a turn either way, in radians; `name` names it.
double turn_angle(double v, bool radians, const std::string &name) {
  const double limit = radians ? kTwoPi : kMaxTurnDeg;
  // The negated comparison also refuses a NaN, which a plain `>` would let through. In degrees
  // -360 is accepted and 370 refused.
  if (!(std::fabs(v) <= limit))
    bad_argument(strf("%s %s outside %s..%s %s", name.c_str(), exact(v).c_str(),
                      exact(-limit).c_str(), exact(limit).c_str(),
                      radians ? "radians" : "degrees"));
  return radians ? v : deg2rad(v);
}

std::string vector_text(const double *v) {
  return strf("(%s, %s, %s)", exact(v[0]).c_str(), exact(v[1]).c_str(), exact(v[2]).c_str());
}

// `pos_name` and `vel_name` name the two vectors in messages.
LocateResult compute(const Sight &s, double gha, const char *pos_name, const char *vel_name) {
  const double *p = s.posvel, *v = s.posvel + 3;
  // An exact test for zero only; a position that is merely very near the centre is caught after
  // ctogd by its non-finite result.
  if (p[0] == 0.0 && p[1] == 0.0 && p[2] == 0.0)
    bad_argument(strf("%s: the position is the Earth's centre, where there is no nadir", pos_name));
  if (v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0)
    bad_argument(strf("%s: the velocity is zero, so there is no direction of flight", vel_name));
  // hypot does not overflow on its intermediate squares, so a component such as 1e200 still gives
  // a true distance for the limit and the message.
  const double distance = std::hypot(p[0], p[1], p[2]);
  if (distance > kMaxDistance)
    bad_argument(strf("%s: the position %s m lies %s m from the centre, beyond %s m", pos_name,
                      vector_text(p).c_str(), exact(distance).c_str(),
                      exact(kMaxDistance).c_str()));
  const double speed = std::hypot(v[0], v[1], v[2]);
  if (!(speed >= kMinSpeed && speed <= kMaxSpeed))
    bad_argument(strf("%s: the speed of %s m/s is %s m/s, outside %s..%s m/s", vel_name,
                      vector_text(v).c_str(), exact(speed).c_str(), exact(kMinSpeed).c_str(),
                      exact(kMaxSpeed).c_str()));
  // Zeroed first, because a line of sight with no ground point returns before `geo` and `slant`
  // are set.
  LocateResult r{};
  // The spacecraft's own geodetic position comes before locate, so that it can be reported even
  // when the line of sight meets nothing.
  ctogd(s.posvel, r.sc, nullptr, gha);
  if (!std::isfinite(r.sc[0]) || !std::isfinite(r.sc[2]))
    bad_argument(strf("%s: the position %s m lies %s m from the centre, too near it for a "
                      "nadir",
                      pos_name, vector_text(p).c_str(), exact(distance).c_str()));
  r.status = locate(s.posvel, s.att, s.view, r.point);
  if (r.status != OSMI_LOCATE_OK) return r;
  // The frame's y axis is nadir x velocity, which vanishes when the two are parallel, and the
  // point then comes out non-finite. Position (7063136.3, 0, 0) with velocity (-7500, 0, 0) is
  // such a case: both directions are -x.
  for (const double c : r.point)
    if (!std::isfinite(c))
      bad_argument(strf("%s: the velocity %s m/s lies along the nadir, so there is no "
                        "orbital frame",
                        vel_name, vector_text(v).c_str()));
  ctogd(r.point, r.geo, nullptr, gha);
  // The straight distance from spacecraft to ground point: x of 7063136.3 and 6378136.3 with equal
  // y and z give 685000 m.
  const double dx = r.point[0] - p[0], dy = r.point[1] - p[1], dz = r.point[2] - p[2];
  r.slant = std::sqrt(dx * dx + dy * dy + dz * dz);
  return r;
}

// Meant for a status other than OSMI_LOCATE_OK: whatever is not a miss gets the second text, so
// the caller tests for success first.
const char *reason(int status) {
  return status == OSMI_LOCATE_MISS
             ? "no ground point: the line of sight misses the ellipsoid (locate status 1)"
             : "no ground point: the nearer meeting point lies behind the position "
               "(locate status 2)";
}

// Plain text: `p` decimals of metres, p + 6 of degrees, p + 3 of the ground
// point's height (which is near 0).
Record record(const LocateResult &r, int p) {
  Record rec;
  rec.fixed("sc_lat_deg", rad2deg(r.sc[0]), p + 6, true);
  rec.fixed("sc_lon_deg", rad2deg(r.sc[1]), p + 6, true);
  rec.fixed("sc_h_m", r.sc[2], p);
  rec.integer("status", r.status);
  // The same names in the same order as the values written below, so a record without a ground
  // point keeps the same columns.
  const char *names[] = {"x_m", "y_m", "z_m", "lat_deg", "lon_deg", "h_m", "slant_m"};
  if (r.status != OSMI_LOCATE_OK) {
    for (const char *n : names) rec.none(n);
    rec.no_answer = true;
    return rec;
  }
  rec.fixed("x_m", r.point[0], p);
  rec.fixed("y_m", r.point[1], p);
  rec.fixed("z_m", r.point[2], p);
  // With p = 3 this is 9 decimals; 1e-9 degree of latitude is about 0.1 mm on the ground, so the
  // angles are no coarser than the metres beside them.
  rec.fixed("lat_deg", rad2deg(r.geo[0]), p + 6, true);
  rec.fixed("lon_deg", rad2deg(r.geo[1]), p + 6, true);
  rec.fixed("h_m", r.geo[2], p + 3);
  rec.fixed("slant_m", r.slant, p);
  return rec;
}

// The display of one line of sight, with the decimals of `record`.
std::string display(const LocateResult &r, int p) {
  // Each `*` in the formats takes one of these integers just ahead of its value, so precision and
  // value must stay paired. With p = 3, d is 9 and h is 6.
  const int d = p + 6, h = p + 3;
  std::string s = strf("spacecraft   latitude %+.*f deg  longitude %+.*f deg  height %.*f m\n",
                       d, rad2deg(r.sc[0]), d, rad2deg(r.sc[1]), p, r.sc[2]);
  if (r.status != OSMI_LOCATE_OK) return s + reason(r.status) + "\n";
  s += strf("point        x %.*f m  y %.*f m  z %.*f m  (locate status 0)\n", p, r.point[0], p,
            r.point[1], p, r.point[2]);
  s += strf("geodetic     latitude %+.*f deg  longitude %+.*f deg  height %.*f m\n", d,
            rad2deg(r.geo[0]), d, rad2deg(r.geo[1]), h, r.geo[2]);
  s += strf("slant range  %.*f m\n", p, r.slant);
  return s;
}

int run_locate(const LocateOptions &o) {
  // Worked out once and used for each line of a stream, so all its lines share one hour angle.
  const double gha = frame_gha(o.frame, o.radians);
  const char *att_names[] = {"PITCH", "ROLL", "YAW"};
  const char *view_names[] = {"ALONG", "ACROSS"};

  // Holds the angles of --att and --view. They are checked before the mode is chosen, so a bad
  // option is refused before standard input is read.
  Sight s{};
  for (int i = 0; i < 3; ++i)
    s.att[i] = turn_angle(o.att[i], o.radians, std::string("--att ") + att_names[i]);
  for (int i = 0; i < 2; ++i)
    s.view[i] = turn_angle(o.view[i], o.radians, std::string("--view ") + view_names[i]);

  const bool stream = o.pos.empty() && o.vel.empty();
  if (!stream && !o.input.empty()) bad_argument("INPUT '-' and --pos/--vel exclude each other");
  // Reached with at least one vector given, so an empty one means that its partner came alone.
  if (!stream && (o.pos.empty() || o.vel.empty()))
    bad_argument(o.pos.empty() ? "--pos is required with --vel" : "--vel is required with --pos");
  if (!o.input.empty() && o.input != "-")
    bad_argument(strf("INPUT '%s': only - (standard input) is read", o.input.c_str()));

  if (stream) {
    // Must list the names that record() writes, in its order.
    const std::vector<std::string> fields = {"sc_lat_deg", "sc_lon_deg", "sc_h_m", "status",
                                             "x_m",        "y_m",        "z_m",    "lat_deg",
                                             "lon_deg",    "h_m",        "slant_m"};
    const std::vector<std::string> names = {"X",     "Y",      "Z",     "VX",   "VY", "VZ",
                                            "ALONG", "ACROSS", "PITCH", "ROLL", "YAW"};
    return run_stream("locate", fields, o.format, [&](const std::string &line) {
      const std::vector<double> v = line_numbers(line, 6, 11, names);
      // Counts of 7, 9 and 10 lie between the bounds 6 and 11 but leave the view or the attitude
      // incomplete, so they are refused here.
      if (v.size() != 6 && v.size() != 8 && v.size() != 11)
        bad_argument(strf("%zu values, expected X Y Z VX VY VZ [ALONG ACROSS [PITCH ROLL YAW]]",
                          v.size()));
      // A fresh copy for each line: angles given on one line do not carry over to the next, which
      // falls back to --view and --att.
      Sight l = s;
      for (int i = 0; i < 6; ++i) l.posvel[i] = v[i];
      if (v.size() >= 8)
        for (int i = 0; i < 2; ++i) l.view[i] = turn_angle(v[6 + i], o.radians, view_names[i]);
      // The view comes before the attitude on a line: v[6] and v[7] are the view, v[8] to v[10]
      // pitch, roll and yaw.
      if (v.size() == 11)
        for (int i = 0; i < 3; ++i) l.att[i] = turn_angle(v[8 + i], o.radians, att_names[i]);
      return record(compute(l, gha, "position", "velocity"), o.precision);
    });
  }

  // Relies on the parser having taken exactly three values for each vector.
  for (int i = 0; i < 3; ++i) {
    s.posvel[i] = o.pos[i];
    s.posvel[3 + i] = o.vel[i];
  }
  const LocateResult r = compute(s, gha, "--pos", "--vel");
  if (o.format == Format::kText) {
    std::fputs(display(r, o.precision).c_str(), stdout);
  } else {
    print_record(record(r, o.precision), o.format);
  }
  // The result is printed either way; only the exit status tells a script that there was no ground
  // point.
  return r.status == OSMI_LOCATE_OK ? kExitOk : kExitNoResult;
}

}  // namespace

void add_locate_command(CLI::App &app, Action &action) {
  // Shared with the callback and the action, since both use the options after this function has
  // returned.
  auto o = std::make_shared<LocateOptions>();
  CLI::App *cmd =
      app.add_subcommand("locate",
                         "Where a line of sight from a spacecraft meets the Earth ellipsoid, as "
                         "geodetic latitude, longitude and height, or why it does not");
  cmd->add_option("INPUT", o->input,
                  "- : read lines of sight from standard input, as without --pos and --vel")
      ->check(kPath);
  cmd->add_option("--pos", o->pos, "spacecraft position, Earth-centred, metres")
      ->expected(3)
      ->option_text("X Y Z")
      ->check(kFinite);
  // The length has no effect on the direction of flight, but it must still pass the speed limits
  // in compute().
  cmd->add_option("--vel", o->vel,
                  "spacecraft velocity in the same frame (only its direction "
                  "counts)")
      ->expected(3)
      ->option_text("VX VY VZ")
      ->check(kFinite);
  cmd->add_option("--att", o->att,
                  "attitude against the orbital frame: pitch (about the cross-track axis), roll "
                  "(about the along-track axis), yaw (about the nadir); default 0 0 0")
      ->expected(3)
      ->option_text("PITCH ROLL YAW")
      ->check(kFinite);
  // For position (7063136.3, 0, 0) and velocity (0, 7500, 0) the nadir is -x and the right-hand
  // side -z, so with no attitude a positive ACROSS looks toward +z, to northern latitudes.
  cmd->add_option("--view", o->view,
                  "view angles: toward the instrument's +x (along-track, forward) and toward its "
                  "-y (left of the flight direction); default 0 0")
      ->expected(2)
      ->option_text("ALONG ACROSS")
      ->check(kFinite);
  add_frame_options(cmd, o->frame);
  // Applies to angles read, including those of the frame options; the output stays in degrees, as
  // its field names say.
  cmd->add_flag("--radians", o->radians, "angles are radians, not degrees");
  add_precision_option(cmd, o->precision,
                       "degrees get 6 more, the ground point's height 3 more");
  add_format_options(cmd, o->format);
  cmd->footer(
      "Angles are degrees unless --radians. The orbital frame: z toward the geodetic nadir,\n"
      "y = nadir x velocity (to the right of the flight), x = y x nadir (forward).\n"
      "Angles of view and attitude lie within a turn (360 degrees) either way, positions\n"
      "within 10006378136.3 m of the centre, speeds from 1e-6 m/s to that of light.\n"
      "Exit status 3 when there is no ground point: the line of sight misses the ellipsoid\n"
      "(locate status 1) or meets it only behind the position (locate status 2).\n\n"
      "Without --pos and --vel (or with -) each line of standard input is one line of sight,\n"
      "X Y Z VX VY VZ [ALONG ACROSS [PITCH ROLL YAW]] (blanks or commas between; --view and\n"
      "--att fill what a line leaves out), and each gives one line of the values\n"
      "sc_lat_deg sc_lon_deg sc_h_m status x_m y_m z_m lat_deg lon_deg h_m slant_m, the\n"
      "point's values - (CSV empty, JSON null) where there is no ground point. A bad line\n"
      "gives an error on standard error with its number; the exit status is then 1, else 3\n"
      "when a line had no ground point, else 0. The text from a '#' on is a comment: plain\n"
      "text puts it after the values and copies a blank line or a line of comment as it\n"
      "stands; --json and --csv skip such lines.\n\n"
      "Examples:\n"
      "  osmi-l1 locate --pos 7063136.3 0 0 --vel 0 7500 0\n"
      "  osmi-l1 locate --pos 7063136.3 0 0 --vel 0 7500 0 --view 0 20 --att 0 0 5\n"
      "  osmi-l1 locate --pos 7063136.3 0 0 --vel 0 7500 0 --view 0 70\n"
      "  echo '7063136.3 0 0 0 7500 0 0 20' | osmi-l1 locate --json");
  // Parsing only stores the run in `action`. That is held by reference, so it must outlive the
  // parse, while `o` is copied into both lambdas to keep the options alive.
  cmd->callback([o, &action] { action = [o] { return run_locate(*o); }; });
}

}  // namespace osmi_cli
