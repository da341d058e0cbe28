// SPDX-License-Identifier: MIT
// osmi-l1 time: one time in every representation the library converts
// between, and in its three time scales; or a stream of times, one a line.
#include <osmil1.h>

#include <cstdio>

#include "cli.hpp"
#include "stream.hpp"
#include "timefmt.hpp"
#include "timescales.hpp"

namespace osmi_cli {

namespace {

// time_given separates an absent TIME, which means standard input, from one given as an empty
// string, which is an error.
struct TimeOptions {
  std::string time;
  bool time_given = false;
  ScaleOptions scales;
  Format format = Format::kText;
};

// One time in its representations and scales.
struct TimeResult {
  // Counted in the scale the time was given in, as are the calendar fields in `c`. The three
  // values after them are the same instant in each scale.
  double rjd;
  CalendarTime c;
  double utc, ut1, tdt;
  std::string tdt_note;
};

// scales.at runs before tdt_note and the conversions, and is given a label with the input's own
// text, such as TIME '2026-06-21T10:00Z', for its messages. The zeros in the initialiser are
// placeholders that the conversions then replace.
TimeResult compute(TimeScales &scales, const std::string &text, const std::string &what) {
  const ParsedTime t = parse_time_value(text, what);
  scales.at(t, what + " '" + text + "'");
  TimeResult r{t.rjd, calendar_time(t.rjd), 0.0, 0.0, 0.0, scales.tdt_note()};
  // The same instant in the three scales; TDT is the pivot of every conversion.
  r.utc = scales.to("utc", t.rjd);
  r.ut1 = scales.to("ut1", t.rjd);
  r.tdt = scales.to("tdt", t.rjd);
  return r;
}

// The fields are added in the order of kFields, and the two have to stay in step. The Z suffix
// means UTC, so the ISO text carries it for that scale alone.
Record record(const TimeResult &r, const std::string &scale) {
  Record rec;
  rec.text("iso", iso_time(r.rjd) + (scale == "utc" ? "Z" : ""));
  rec.text("scale", scale);
  rec.integer("year", r.c.year);
  rec.integer("yday", r.c.yday);
  rec.integer("msec", r.c.msec_of_day);
  rec.number("rjd", r.rjd, "%.9f");
  // A reduced Julian date is the Julian date less 2400000: rjd 51545 gives JD 2451545.
  rec.number("jd", r.rjd + 2400000.0, "%.9f");
  rec.integer("jdn", r.c.jdn);
  // Zero padding keeps the packed forms at six and nine digits: a date in 2005 begins with 05, and
  // a time before 10:00 with a 0.
  rec.integer("idate", r.c.idate, "%06lld");
  rec.integer("itime", r.c.itime, "%09lld");
  rec.number("utc_rjd", r.utc, "%.9f");
  rec.number("ut1_rjd", r.ut1, "%.9f");
  rec.number("tdt_rjd", r.tdt, "%.9f");
  // A difference in days times 86400 gives seconds. Near rjd 61000 a double steps by about 7e-12
  // day, or 0.6 microsecond, so six decimals are about as fine as the subtraction can give.
  rec.number("ut1_utc_s", (r.ut1 - r.utc) * 86400.0, "%+.6f");
  rec.number("tdt_utc_s", (r.tdt - r.utc) * 86400.0, "%+.6f");
  return rec;
}

// The display of one time given on the command line. Every value is formed
// before anything is printed, so a failure prints nothing.
std::string display(const TimeResult &r, const std::string &scale_name) {
  const char *scale = scale_name == "utc" ? "UTC" : scale_name == "ut1" ? "UT1" : "TDT";
  const CalendarTime &c = r.c;
  // Two year digits cover a hundred years without ambiguity, here 1950 to 2049. Outside that
  // window the packed date is still printed, with a remark that the century is lost.
  const bool packed_exact = c.year >= 1950 && c.year <= 2049;
  const bool utc = scale_name == "utc";
  std::string s;
  s += strf("ISO-8601     %s%s  (%s)\n", iso_time(r.rjd).c_str(), utc ? "Z" : "", scale);
  s += strf("year/day     %d day %03d, millisecond %ld  (yd:%d,%d,%ld)\n", c.year, c.yday,
            c.msec_of_day, c.year, c.yday, c.msec_of_day);
  s += strf("rjd          %.9f\n", r.rjd);
  s += strf("JD           %.9f\n", r.rjd + 2400000.0);
  s += strf("JDN          %d  (the day's Julian day number, at 12h)\n", c.jdn);
  s += strf("packed       %06d %09d%s\n", c.idate, c.itime,
            packed_exact ? "" : "  (century dropped: packed dates hold 1950..2049)");
  s += "\n";
  s += strf("UTC          %sZ  rjd %.9f\n", iso_time(r.utc).c_str(), r.utc);
  s += strf("UT1          %s   rjd %.9f  (UT1-UTC %+.6f s)\n", iso_time(r.ut1).c_str(), r.ut1,
            (r.ut1 - r.utc) * 86400.0);
  // The comma is printed only when there is a note, so the bracket closes cleanly without one.
  s += strf("TDT          %s   rjd %.9f  (TDT-UTC %+.6f s%s%s)\n", iso_time(r.tdt).c_str(), r.tdt,
            (r.tdt - r.utc) * 86400.0, r.tdt_note.empty() ? "" : ", ", r.tdt_note.c_str());
  return s;
}

// The names that record() produces, in the same order, for run_stream. A field added there belongs
// here too, and in the list in the command's help.
const std::vector<std::string> kFields = {
    "iso",     "scale",   "year",    "yday",      "msec",     "rjd",   "jd",    "jdn",
    "idate",   "itime",   "utc_rjd", "ut1_rjd",   "tdt_rjd",  "ut1_utc_s", "tdt_utc_s"};

int run_time(const TimeOptions &o) {
  // Catches an empty or blank TIME, as from an unset shell variable, with a message that names the
  // two ways to go on.
  if (o.time_given && trim(o.time).empty())
    bad_argument("TIME '" + o.time + "' is empty; give a time, or - for standard input");
  // Built once and shared by the whole stream, so the scale options are not processed again for
  // each line.
  TimeScales scales(o.scales);
  if (!o.time_given || o.time == "-") {
    return run_stream("time", kFields, o.format, [&](const std::string &line) {
      return record(compute(scales, trim(line), "TIME"), o.scales.scale);
    });
  }
  // A lone TIME goes through the same compute() as a stream line; only the output differs, as text
  // gets the labelled display and the other formats the record.
  const TimeResult r = compute(scales, o.time, "TIME");
  if (o.format == Format::kText) {
    std::fputs(display(r, o.scales.scale).c_str(), stdout);
  } else {
    print_record(record(r, o.scales.scale), o.format);
  }
  return kExitOk;
}

}  // namespace

void add_time_command(CLI::App &app, Action &action) {
  auto o = std::make_shared<TimeOptions>();
  CLI::App *cmd = app.add_subcommand(
      "time",
      "Show a time as ISO-8601, year/day/millisecond, reduced Julian date, Julian "
      "date, Julian day number and packed YYMMDD HHMMSSmmm, in UTC, UT1 and TDT");
  auto *time = cmd->add_option("TIME", o->time,
                               "the time (forms below); without it, or with -, one TIME a line "
                               "from standard input");
  add_scale_options(cmd, o->scales);
  add_format_options(cmd, o->format);
  cmd->footer(std::string(kTimeForms) +
              "\n\nA stream (TIME absent or -) writes one line per input line with the values\n"
              "iso scale year yday msec rjd jd jdn idate itime utc_rjd ut1_rjd tdt_rjd\n"
              "ut1_utc_s tdt_utc_s (the CSV header and JSON names), a bad line giving an\n"
              "error on standard error with its number and exit status 1 at the end. Comments\n"
              "(from a '#') and blank lines are passed through, as 'osmi-l1 --help' says.\n"
              "\nExamples:\n"
              "  osmi-l1 time 2026-06-21T10:00:00Z\n"
              "  osmi-l1 time 2026-06-21T12:00:00+02:00 --tdt-utc leap-seconds\n"
              "  osmi-l1 time yd:2026,172,36000000 --tdt-utc 69.184 --ut1-utc -0.05\n"
              "  osmi-l1 time rjd:51545 --scale tdt --json\n"
              "  printf '2026-06-21T10:00Z\\nrjd:51545\\n' | osmi-l1 time --csv");
  // `time` points to the option and is read right after parsing. The action keeps only `o`, whose
  // shared ownership carries the values over to the later run.
  cmd->callback([o, time, &action] {
    o->time_given = time->count() > 0;
    action = [o] { return run_time(*o); };
  });
}

}  // namespace osmi_cli
