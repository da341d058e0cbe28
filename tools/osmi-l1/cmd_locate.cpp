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

// Angles are kept as typed, in degrees or radians according to `radians`, and run_locate converts
// them. pos and vel stay empty when not given, which is how stream mode is recognised.
struct LocateOptions {
  std::vector<double> pos, vel;
  std::vector<double> att{0.0, 0.0, 0.0};
  std::vector<double> view{0.0, 0.0};
  FrameOptions frame;
  std::string input;
  bool radians = false;
  Format format = Format::kText;
};

// One line of sight, in the library's units.
struct Sight {
  // Position in the first three elements, in metres, and velocity in the last three; the angles
  // below are in radians.
  double posvel[6];
  double att[3];
  double view[2];
};

// sc is the spacecraft's geodetic latitude, longitude (radians) and height. point, geo and slant
// are meaningful only when status is OSMI_LOCATE_OK, and stay zero otherwise.
struct LocateResult {
  double sc[3];
  int status;
  double point[3];
  double geo[3];
  double slant;
};

// `pos_name` and `vel_name` name the two vectors in messages.
LocateResult compute(const Sight &s, double gha, const char *pos_name, const char *vel_name) {
  // Both vectors are checked before the library is called, since a zero vector has no direction
  // from which to build the orbital frame.
  const double *p = s.posvel, *v = s.posvel + 3;
  if (p[0] == 0.0 && p[1] == 0.0 && p[2] == 0.0)
    bad_argument(strf("%s: the position is the Earth's centre, where there is no nadir", pos_name));
  if (v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0)
    bad_argument(strf("%s: the velocity is zero, so there is no direction of flight", vel_name));
  // Zeroed first, so the early return for a sight without a ground point leaves no undefined
  // values behind.
  LocateResult r{};
  ctogd(s.posvel, r.sc, nullptr, gha);
  // Coordinates can be finite and still too large for the conversion to work with; that shows as a
  // latitude or height that is not finite and is reported as bad input.
  if (!std::isfinite(r.sc[0]) || !std::isfinite(r.sc[2]))
    bad_argument(strf("%s: the position (%g, %g, %g) m is out of range", pos_name, p[0], p[1],
                      p[2]));
  r.status = locate(s.posvel, s.att, s.view, r.point);
  // No ground point is an answer, not an error: the caller gets the status along with the
  // spacecraft's own position.
  if (r.status != OSMI_LOCATE_OK) return r;
  // A velocity parallel to the nadir passes the zero test but makes nadir x velocity vanish, so
  // the frame has no y axis. For position (7063136.3, 0, 0) and velocity (100, 0, 0) the product
  // is (0, 0, 0). It is recognised here by a point that is not finite despite the good status.
  for (const double c : r.point)
    if (!std::isfinite(c))
      bad_argument(strf("%s: the velocity (%g, %g, %g) lies along the nadir, so there is no "
                        "orbital frame",
                        vel_name, v[0], v[1], v[2]));
  // Uses the same gha as the spacecraft's conversion, so that the two longitudes refer to the same
  // frame.
  ctogd(r.point, r.geo, nullptr, gha);
  // Straight-line distance from the spacecraft to the ground point, in metres, taken in the frame
  // both vectors share.
  const double dx = r.point[0] - p[0], dy = r.point[1] - p[1], dz = r.point[2] - p[2];
  r.slant = std::sqrt(dx * dx + dy * dy + dz * dz);
  return r;
}

// Meant for a status other than OSMI_LOCATE_OK: whatever is not a miss gets the second text.
const char *reason(int status) {
  return status == OSMI_LOCATE_MISS
             ? "no ground point: the line of sight misses the ellipsoid (locate status 1)"
             : "no ground point: the nearer meeting point lies behind the position "
               "(locate status 2)";
}

// The machine-readable form, for single results and the stream alike. Names and order must stay in
// step with the `fields` list in run_locate.
Record record(const LocateResult &r) {
  Record rec;
  rec.number("sc_lat_deg", rad2deg(r.sc[0]), "%+.9f");
  rec.number("sc_lon_deg", rad2deg(r.sc[1]), "%+.9f");
  rec.number("sc_h_m", r.sc[2], "%.3f");
  rec.integer("status", r.status);
  const char *names[] = {"x_m", "y_m", "z_m", "lat_deg", "lon_deg", "h_m", "slant_m"};
  // The point's fields are still written, as empty values, so a record has the same 11 columns
  // with or without a ground point.
  if (r.status != OSMI_LOCATE_OK) {
    for (const char *n : names) rec.none(n);
    // Marks the record as having no result, separately from its empty fields.
    rec.no_answer = true;
    return rec;
  }
  rec.number("x_m", r.point[0], "%.3f");
  rec.number("y_m", r.point[1], "%.3f");
  rec.number("z_m", r.point[2], "%.3f");
  rec.number("lat_deg", rad2deg(r.geo[0]), "%+.9f");
  rec.number("lon_deg", rad2deg(r.geo[1]), "%+.9f");
  rec.number("h_m", r.geo[2], "%.6f");
  rec.number("slant_m", r.slant, "%.3f");
  return rec;
}

// The text form for a single sight. The spacecraft's line comes first in both cases, followed by
// the reason or by the point, its geodetic position and the range.
std::string display(const LocateResult &r) {
  std::string s = strf("spacecraft   latitude %+.9f deg  longitude %+.9f deg  height %.3f m\n",
                       rad2deg(r.sc[0]), rad2deg(r.sc[1]), r.sc[2]);
  if (r.status != OSMI_LOCATE_OK) return s + reason(r.status) + "\n";
  s += strf("point        x %.3f m  y %.3f m  z %.3f m  (locate status 0)\n", r.point[0],
            r.point[1], r.point[2]);
  s += strf("geodetic     latitude %+.9f deg  longitude %+.9f deg  height %.6f m\n",
            rad2deg(r.geo[0]), rad2deg(r.geo[1]), r.geo[2]);
  s += strf("slant range  %.3f m\n", r.slant);
  return s;
}

int run_locate(const LocateOptions &o) {
  // Each angle from the command line or a stream line passes through here once, so that compute
  // sees radians only.
  const auto angle = [&](double v) { return o.radians ? v : deg2rad(v); };
  const double gha = frame_gha(o.frame, o.radians);

  // Holds the angles of --att and --view, converted once. A single sight adds its vectors to it,
  // and in stream mode it is the template for each line.
  Sight s{};
  for (int i = 0; i < 3; ++i) s.att[i] = angle(o.att[i]);
  for (int i = 0; i < 2; ++i) s.view[i] = angle(o.view[i]);

  // Leaving out both vectors selects the stream, so "-" is optional. One vector without the other
  // is refused below instead of falling back to standard input.
  const bool stream = o.pos.empty() && o.vel.empty();
  if (!stream && !o.input.empty()) bad_argument("INPUT '-' and --pos/--vel exclude each other");
  if (!stream && (o.pos.empty() || o.vel.empty()))
    bad_argument(o.pos.empty() ? "--pos is required with --vel" : "--vel is required with --pos");
  if (!o.input.empty() && o.input != "-")
    bad_argument(strf("INPUT '%s': only - (standard input) is read", o.input.c_str()));

  if (stream) {
    const std::vector<std::string> fields = {"sc_lat_deg", "sc_lon_deg", "sc_h_m", "status",
                                             "x_m",        "y_m",        "z_m",    "lat_deg",
                                             "lon_deg",    "h_m",        "slant_m"};
    const std::vector<std::string> names = {"X",     "Y",      "Z",     "VX",   "VY", "VZ",
                                            "ALONG", "ACROSS", "PITCH", "ROLL", "YAW"};
    return run_stream("locate", fields, o.format, [&](const std::string &line) {
      const std::vector<double> v = line_numbers(line, 6, 11, names);
      // The count limits alone would let 7, 9 or 10 values through, which cut a group of angles
      // short; only whole groups are accepted.
      if (v.size() != 6 && v.size() != 8 && v.size() != 11)
        bad_argument(strf("%zu values, expected X Y Z VX VY VZ [ALONG ACROSS [PITCH ROLL YAW]]",
                          v.size()));
      // A fresh copy for each line, so angles given on one line do not carry over to the next.
      Sight l = s;
      for (int i = 0; i < 6; ++i) l.posvel[i] = v[i];
      // With 8 values, as in "7063136.3 0 0 0 7500 0 0 20", the last two replace --view (along 0,
      // across 20) and the attitude remains that of --att.
      if (v.size() >= 8)
        for (int i = 0; i < 2; ++i) l.view[i] = angle(v[6 + i]);
      // On a line the view angles come before the attitude, so pitch, roll and yaw are values 8 to
      // 10, counted from 0.
      if (v.size() == 11)
        for (int i = 0; i < 3; ++i) l.att[i] = angle(v[8 + i]);
      // The vectors are named in plain words here, because no --pos or --vel was typed that a
      // message could point to.
      return record(compute(l, gha, "position", "velocity"));
    });
  }

  for (int i = 0; i < 3; ++i) {
    s.posvel[i] = o.pos[i];
    s.posvel[3 + i] = o.vel[i];
  }
  const LocateResult r = compute(s, gha, "--pos", "--vel");
  if (o.format == Format::kText) {
    std::fputs(display(r).c_str(), stdout);
  } else {
    print_record(record(r), o.format);
  }
  // A sight without a ground point still prints its result; the exit status lets a script tell it
  // from a hit.
  return r.status == OSMI_LOCATE_OK ? kExitOk : kExitNoResult;
}

}  // namespace

// As parsing fills the fields after this function has returned, the options are held by a
// shared_ptr that the callback and the action keep alive.
void add_locate_command(CLI::App &app, Action &action) {
  auto o = std::make_shared<LocateOptions>();
  CLI::App *cmd =
      app.add_subcommand("locate",
                         "Where a line of sight from a spacecraft meets the Earth ellipsoid, as "
                         "geodetic latitude, longitude and height, or why it does not");
  cmd->add_option("INPUT", o->input,
                  "- : read lines of sight from standard input, as without --pos and --vel");
  // Three values or none: expected(3) rejects other counts, so run_locate can index the vector
  // after checking only that it is not empty.
  cmd->add_option("--pos", o->pos, "spacecraft position, Earth-centred, metres")
      ->expected(3)
      ->option_text("X Y Z")
      ->check(kFinite);
  cmd->add_option("--vel", o->vel,
                  "spacecraft velocity in the same frame (only its direction "
                  "counts)")
      ->expected(3)
      ->option_text("VX VY VZ")
      ->check(kFinite);
  // The order pitch, roll, yaw is the one in which run_locate passes the values on to locate.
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
  add_frame_options(cmd, o->frame);
  cmd->add_flag("--radians", o->radians, "angles are radians, not degrees");
  add_format_options(cmd, o->format);
  cmd->footer(
      "Angles are degrees unless --radians. The orbital frame: z toward the geodetic nadir,\n"
      "y = nadir x velocity (to the right of the flight), x = y x nadir (forward).\n"
      "Exit status 3 when there is no ground point: the line of sight misses the ellipsoid\n"
      "(locate status 1) or meets it only behind the position (locate status 2).\n\n"
      "Without --pos and --vel (or with -) each line of standard input is one line of sight,\n"
      "X Y Z VX VY VZ [ALONG ACROSS [PITCH ROLL YAW]] (blanks or commas between; --view and\n"
      "--att fill what a line leaves out), and each gives one line of the values\n"
      "sc_lat_deg sc_lon_deg sc_h_m status x_m y_m z_m lat_deg lon_deg h_m slant_m, the\n"
      "point's values - (CSV empty, JSON null) where there is no ground point. A bad line\n"
      "gives an error on standard error with its number; the exit status is then 1, else 3\n"
      "when a line had no ground point, else 0.\n\n"
      "Examples:\n"
      "  osmi-l1 locate --pos 7063136.3 0 0 --vel 0 7500 0\n"
      "  osmi-l1 locate --pos 7063136.3 0 0 --vel 0 7500 0 --view 0 20 --att 0 0 5\n"
      "  osmi-l1 locate --pos 7063136.3 0 0 --vel 0 7500 0 --view 0 70\n"
      "  echo '7063136.3 0 0 0 7500 0 0 20' | osmi-l1 locate --json");
  // Only records what to run; the exit status comes from run_locate when the caller invokes the
  // action.
  cmd->callback([o, &action] { action = [o] { return run_locate(*o); }; });
}

}  // namespace osmi_cli
