// SPDX-License-Identifier: MIT
#include "frame_options.hpp"

#include <osmil1.h>

#include <cmath>

#include "cli.hpp"
#include "geo_util.hpp"
#include "stream.hpp"
#include "timefmt.hpp"

namespace osmi_cli {

// CLI11 keeps references to the fields of `o` and fills them when the command line is parsed, so
// `o` must outlive that parse.
void add_frame_options(CLI::App *cmd, FrameOptions &o) {
  auto *gha = cmd->add_option("--gha", o.gha,
                              "hour angle of the frame's x axis from Greenwich, within a turn "
                              "either way; 0 (the default) for an Earth-fixed frame")
                  ->type_name("ANGLE")
                  ->check(kFinite);
  cmd->add_option("--time", o.time,
                  "the frame is celestial (mean of date) at this UTC time: the hour angle is "
                  "gmha of it in UT1 (TIME forms as for 'osmi-l1 time')")
      ->type_name("TIME")
      ->excludes(gha);
}

double frame_gha(const FrameOptions &o, bool radians) {
  // A --time, when given, decides alone and `radians` plays no part, since gmha already returns
  // radians.
  if (!o.time.empty()) return gmha(convert_scale("utc", "ut1", parse_time(o.time, "--time")));
  // Within a turn either way, as the angles of view and attitude.
  const double limit = radians ? kTwoPi : kMaxTurnDeg;
  // The limit depends on the unit, so it is tested here and not by the option: in degrees 360
  // passes and 400 fails. The negated test also refuses NaN.
  if (!(std::fabs(o.gha) <= limit))
    bad_argument(strf("--gha %s outside %s..%s %s", exact(o.gha).c_str(), exact(-limit).c_str(),
                      exact(limit).c_str(), radians ? "radians" : "degrees"));
  return radians ? o.gha : deg2rad(o.gha);
}

}  // namespace osmi_cli
