// SPDX-License-Identifier: MIT
#include "l1b/lines/time_offsets.hpp"

#include <osmil1.h>

#include <cmath>
#include <cstdio>

#include "error/error.hpp"

namespace osmi_l1b {

namespace {

// Settles a granule's two offsets, sets them in the library and returns what was used, with
// sources, for the file's attributes. It has to run before the lines are computed, as they depend
// on the library's setting.
constexpr double kSecondsPerDay = 86400.0;

double checked(double seconds, const char *what, const std::string &l1a_path) {
  // NaN needs its own test, since it compares false with the limit and would pass.
  if (!std::isfinite(seconds) || std::fabs(seconds) > kSecondsPerDay) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", seconds);
    throw Error(l1a_path + ": " + what + " " + text +
                " s is not a finite number of seconds within a day either way");
  }
  return seconds;
}

void set(const char *ident, double seconds) {
  const char *msg = nullptr;
  if (tcset(ident, &msg, seconds) != 0)
    throw Error(std::string("tcset ") + ident + ": " + (msg ? msg : "failed"));
}

}  // namespace

OffsetsUsed set_time_offsets(const TimeOffsets &o, double rjd_first, const std::string &l1a_path) {
  OffsetsUsed u;
  u.ut1_utc = checked(o.ut1_utc, "UT1 - UTC", l1a_path);
  u.ut1_source = !o.ut1_utc_source.empty() ? o.ut1_utc_source
                 : o.ut1_utc == 0.0        ? "none given: UT1 = UTC"
                                           : "given";
  set("ut1-utc", u.ut1_utc);

  // TDT - UTC: given for the granule's start, given, or the library's
  // model, which tcset's 0 selects.
  const bool given = o.tdt_utc_at || !std::isnan(o.tdt_utc);
  if (given) {
    // When both are given, the function wins over the number.
    u.tdt_utc = checked(o.tdt_utc_at ? o.tdt_utc_at(rjd_first) : o.tdt_utc, "TDT - UTC", l1a_path);
    u.tdt_source = o.tdt_utc_source.empty() ? "given" : o.tdt_utc_source;
  }
  set("tdt-utc", given ? u.tdt_utc : 0.0);
  // A given 0 also selects the library's model, so the model's value and source are recorded
  // instead.
  if (!given || u.tdt_utc == 0.0) {
    const char *msg = nullptr;
    const double tdt = tconv("utc:tdt", &msg, rjd_first);
    // The difference is in days: 0.00075 becomes 64.8 s. Near date 51000 a double steps by about
    // 0.6 microseconds, hence the rounding.
    u.tdt_utc = std::round((tdt - rjd_first) * kSecondsPerDay * 1e6) / 1e6;
    u.tdt_source = "the library's default model (tconv), at the first line";
  }
  return u;
}

}  // namespace osmi_l1b
