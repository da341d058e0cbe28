// SPDX-License-Identifier: MIT
// osmi-l1 time: one time in every representation the library converts
// between, and in its three time scales.
#include <osmil1.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "cli.hpp"
#include "timefmt.hpp"

namespace osmi_cli {

namespace {

struct TimeOptions {
  std::string time;
  std::string scale = "utc";
  double tdt_utc = std::numeric_limits<double>::quiet_NaN();
  double ut1_utc = std::numeric_limits<double>::quiet_NaN();
};

void print_representations(double rjd, const char *scale) {
  const CalendarTime c = calendar_time(rjd);
  const bool packed_exact = c.year >= 1950 && c.year <= 2049;
  const bool utc = std::string(scale) == "UTC";
  std::printf("ISO-8601     %s%s  (%s)\n", iso_time(rjd).c_str(), utc ? "Z" : "", scale);
  std::printf("year/day     %d day %03d, millisecond %ld  (yd:%d,%d,%ld)\n", c.year, c.yday,
              c.msec_of_day, c.year, c.yday, c.msec_of_day);
  std::printf("rjd          %.9f\n", rjd);
  std::printf("JD           %.9f\n", rjd + 2400000.0);
  std::printf("JDN          %d  (the day's Julian day number, at 12h)\n", c.jdn);
  std::printf("packed       %06d %09d%s\n", c.idate, c.itime,
              packed_exact ? "" : "  (century dropped: packed dates hold 1950..2049)");
}

int run_time(const TimeOptions &o) {
  set_time_offsets(o.tdt_utc, o.ut1_utc);
  const double rjd = parse_time(o.time, "TIME");
  print_representations(rjd, o.scale == "utc" ? "UTC" : o.scale == "ut1" ? "UT1" : "TDT");

  // The same instant in the three scales; TDT is the pivot of every conversion.
  const double utc = convert_scale(o.scale, "utc", rjd);
  const double ut1 = convert_scale(o.scale, "ut1", rjd);
  const double tdt = convert_scale(o.scale, "tdt", rjd);
  const bool model = std::isnan(o.tdt_utc) || o.tdt_utc == 0.0;
  std::printf("\n");
  std::printf("UTC          %sZ  rjd %.9f\n", iso_time(utc).c_str(), utc);
  std::printf("UT1          %s   rjd %.9f  (UT1-UTC %+.6f s)\n", iso_time(ut1).c_str(), ut1,
              (ut1 - utc) * 86400.0);
  std::printf("TDT          %s   rjd %.9f  (TDT-UTC %+.6f s%s)\n", iso_time(tdt).c_str(), tdt,
              (tdt - utc) * 86400.0, model ? ", the default model" : "");
  return kExitOk;
}

}  // namespace

void add_time_command(CLI::App &app, Action &action) {
  auto o = std::make_shared<TimeOptions>();
  CLI::App *cmd = app.add_subcommand(
      "time",
      "Show a time as ISO-8601, year/day/millisecond, reduced Julian date, Julian "
      "date, Julian day number and packed YYMMDD HHMMSSmmm, in UTC, UT1 and TDT");
  cmd->add_option("TIME", o->time, "the time (forms below)")->required();
  cmd->add_option("--scale", o->scale, "time scale of TIME")
      ->check(CLI::IsMember({"utc", "ut1", "tdt"}))
      ->capture_default_str();
  cmd->add_option("--tdt-utc", o->tdt_utc,
                  "TDT - UTC in seconds (default: the library's model; 0 also means the model)")
      ->check(kFinite);
  cmd->add_option("--ut1-utc", o->ut1_utc, "UT1 - UTC in seconds (default 0)")->check(kFinite);
  cmd->footer(std::string(kTimeForms) +
              "\n\nExamples:\n"
              "  osmi-l1 time 2026-06-21T10:00:00Z\n"
              "  osmi-l1 time yd:2026,172,36000000 --tdt-utc 69.184 --ut1-utc -0.05\n"
              "  osmi-l1 time packed:000101,120000000\n"
              "  osmi-l1 time rjd:51545 --scale tdt");
  cmd->callback([o, &action] { action = [o] { return run_time(*o); }; });
}

}  // namespace osmi_cli
