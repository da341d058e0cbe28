// SPDX-License-Identifier: MIT
// The computing subcommands of osmi-l1 as users meet them: streams of inputs
// on standard input, one output line per input line, bad lines reported by
// number; JSON and CSV carrying the library's doubles exactly; non-finite
// results refused with a message in the user's units; time offsets and leap
// seconds; the version and the manual page.
#include <gtest/gtest.h>
#include <osmil1.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/bits.hpp"
#include "support/ellipsoid.hpp"
#include "tools/run_command.hpp"

namespace {

using osmil1_test::contains;
using osmil1_test::run_osmi_l1;
using osmil1_test::TempDir;
using osmil1_test::bits;
using osmil1_test::kPi;

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string exact(double v) {
  char s[40];
  std::snprintf(s, sizeof s, "%.17g", v);
  return s;
}

// convert in both directions gives, through JSON, the very doubles of ctogd
// and osmi_gdtoc on the same input (degrees turned to radians as the
// command documents: times pi, then over 180), for a frame turned by --gha.
TEST(Convert, JsonCarriesTheLibrarysBits) {
  TempDir dir;
  const double points[][3] = {
      {6378136.3, 0.0, 0.0}, {4172512.148, 856493.74, 4732114.997}, {-1e7, -2e7, 3e6},
      {0.0, 0.0, 6356751.9}, {-6378136.3, 0.0, 0.0}};
  std::string input;
  for (const auto &p : points) input += exact(p[0]) + " " + exact(p[1]) + "," + exact(p[2]) + "\n";
  const double gha = 0.7;
  auto r = run_osmi_l1({"convert", "--to-geodetic", "--json", "--radians", "--gha", "0.7"},
                       dir.path(), input);
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = lines(r.out);
  ASSERT_EQ(out.size(), std::size(points));
  std::string back_input;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto j = nlohmann::json::parse(out[i]);
    double geo[3];
    ctogd(points[i], geo, nullptr, gha);
    EXPECT_EQ(bits(j["lat_rad"].get<double>()), bits(geo[0])) << out[i];
    EXPECT_EQ(bits(j["lon_rad"].get<double>()), bits(geo[1])) << out[i];
    EXPECT_EQ(bits(j["h_m"].get<double>()), bits(geo[2])) << out[i];
    back_input += exact(geo[0] * 180.0 / kPi) + " " + exact(geo[1] * 180.0 / kPi) + " " +
                  exact(geo[2]) + "\n";
  }

  // Back in degrees, CSV: a header, then the rows of osmi_gdtoc.
  r = run_osmi_l1({"convert", "--to-cartesian", "--csv", "--gha", exact(gha * 180.0 / kPi)},
                  dir.path(), back_input);
  ASSERT_EQ(r.status, 0) << r.err;
  out = lines(r.out);
  ASSERT_EQ(out.size(), std::size(points) + 1);
  EXPECT_EQ(out[0], "x_m,y_m,z_m");
  const double gha_deg = std::strtod(exact(gha * 180.0 / kPi).c_str(), nullptr);
  std::istringstream back(back_input);
  for (std::size_t i = 0; i < std::size(points); ++i) {
    double deg[3];
    back >> deg[0] >> deg[1] >> deg[2];
    const double geo[3] = {(deg[0] * kPi) / 180.0, (deg[1] * kPi) / 180.0, deg[2]};
    double pos[3];
    osmi_gdtoc(geo, pos, nullptr, (gha_deg * kPi) / 180.0);
    std::istringstream row(out[i + 1]);
    for (int k = 0; k < 3; ++k) {
      std::string cell;
      std::getline(row, cell, ',');
      EXPECT_EQ(bits(std::strtod(cell.c_str(), nullptr)), bits(pos[k])) << out[i + 1];
      // The round trip through degrees lands on the position to a micrometre.
      EXPECT_NEAR(pos[k], points[i][k], 1e-6) << i << " " << k;
    }
  }
}

// A stream goes on past bad lines: each gets a message naming its number and
// the reason in the user's units, and a placeholder line that keeps the
// output in step with the input; the exit status is 1 at the end. Plain text
// has fixed decimals.
TEST(Convert, BadLinesAreReportedByNumberAndTheStreamGoesOn) {
  TempDir dir;
  struct Case {
    std::string line, message;  // message empty: a good line, `line` its expected output
  };
  const Case cases[] = {
      {"6378136.3 0 0", ""},
      {"0 0 0", "the position (0, 0, 0) m is the Earth's centre"},
      {"1e200 1e200 0", "the position (1e+200, 1e+200, 0) m lies 1.414213562373095e+200 m from the centre, beyond"},
      {"abc 0 0", "X 'abc' is not a finite number"},
      {"1e400 0 0", "X '1e400' is out of range"},
      {"nan 0 0", "X 'nan' is not a finite number"},
      {"1 2", "2 values, expected X Y Z"},
      {"1 2 3 4", "more than 3 values: '4' is one too many"},
      {"  ", ""},
      {"0,0,6356751.9", ""},
  };
  const char *expected_good[] = {"0.000000000000 0.000000000000 0.000000", "  ",
                                 "90.000000000000 0.000000000000 0.000000"};
  std::string input;
  for (const Case &c : cases) input += c.line + "\n";
  const auto r = run_osmi_l1({"convert", "--to-geodetic"}, dir.path(), input);
  EXPECT_EQ(r.status, 1);
  const auto out = lines(r.out);
  const auto err = lines(r.err);
  ASSERT_EQ(out.size(), std::size(cases)) << r.out;
  std::size_t good = 0, bad = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (cases[i].message.empty()) {
      EXPECT_EQ(out[i].substr(0, 30), std::string(expected_good[good++]).substr(0, 30)) << i;
      continue;
    }
    EXPECT_EQ(out[i], "nan nan nan") << i;
    ASSERT_LT(bad, err.size());
    EXPECT_TRUE(contains(err[bad], "osmi-l1 convert: line " + std::to_string(i + 1) + ": " +
                                       cases[i].message))
        << err[bad];
    ++bad;
  }
  EXPECT_EQ(bad, err.size()) << r.err;
}

// ISO offsets name the same instant as the UTC form, to the bit; a leap
// second ends its UTC day and counts as the next day's first second; with
// --tdt-utc leap-seconds TDT - UTC is 32.184 s + TAI - UTC of the system's
// list: 68.184 s during the leap second at the end of 2016, 69.184 s after it
// (TAI - UTC 36 s and 37 s, from the IERS bulletins), and no value before
// 1972, where the list begins.
TEST(Time, OffsetsLeapSecondsAndTheLeapSecondList) {
  TempDir dir;
  const auto rjd_of = [&](const std::vector<std::string> &args) {
    const auto r = run_osmi_l1(args, dir.path());
    EXPECT_EQ(r.status, 0) << args[1] << r.err;
    return r.status == 0 ? nlohmann::json::parse(r.out) : nlohmann::json::object();
  };
  struct Same {
    std::string a, b;
  };
  const Same same[] = {
      {"2026-06-21T12:00:00.250+02:00", "2026-06-21T10:00:00.250Z"},
      {"2026-06-21T04:30-0530", "2026-06-21T10:00Z"},
      {"2026-01-01T01:00+03", "2025-12-31T22:00Z"},
      {"2017-01-01T01:59:60+02:00", "2016-12-31T23:59:60Z"},
      {"2016-12-31T23:59:60.5Z", "2017-01-01T00:00:00.5Z"},
  };
  for (const Same &s : same) {
    const auto a = rjd_of({"time", s.a, "--json"});
    const auto b = rjd_of({"time", s.b, "--json"});
    EXPECT_EQ(bits(a.value("rjd", 1.0)), bits(b.value("rjd", 2.0))) << s.a << " " << s.b;
  }

  struct Leap {
    std::string time;
    double tdt_utc_s;
  };
  const Leap leaps[] = {
      {"2016-12-31T23:59:59Z", 68.184},
      {"2016-12-31T23:59:60Z", 68.184},
      {"2017-01-01T00:00:00Z", 69.184},
      {"2026-06-21T10:00:00Z", 69.184},
      {"1990-06-01T00:00:00Z", 57.184},
  };
  for (const Leap &l : leaps) {
    const auto j = rjd_of({"time", l.time, "--tdt-utc", "leap-seconds", "--json"});
    EXPECT_NEAR(j.value("tdt_utc_s", 0.0), l.tdt_utc_s, 1e-6) << l.time;
  }
  auto r = run_osmi_l1({"time", "1970-01-01", "--tdt-utc", "leap-seconds"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "lies before 1972-01-01")) << r.err;
  r = run_osmi_l1({"time", "2015-12-31T23:59:60Z", "--tdt-utc", "leap-seconds"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "is no leap second of")) << r.err;
  // The plain display names where the offset came from.
  r = run_osmi_l1({"time", "2026-06-21T10:00:00Z", "--tdt-utc", "leap-seconds"}, dir.path());
  EXPECT_TRUE(contains(r.out, "(TDT-UTC +69.184000 s, leap-seconds.list: TAI-UTC 37 s)"))
      << r.out;
}

// A leap-second list of $TZDIR: one past its expiry is used with a warning,
// given once; one with a line of no form of the list, or without steps, is
// refused naming the file (and the line), before any output.
TEST(Time, TheLeapSecondListOfTzdirExpiredOrRefused) {
  TempDir dir;
  const std::string list = (dir / "leap-seconds.list").string();
  const char *saved = std::getenv("TZDIR");
  const std::string before = saved ? saved : "";
  ASSERT_EQ(::setenv("TZDIR", dir.path().c_str(), 1), 0);
  struct Case {
    const char *text;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"2272060800 10\n#@ 2287785600\n2287785600 11 # 1 Jul 1972\n", 0,
       "osmi-l1: warning: " + list +
           " expired on 1972-07-01; TAI - UTC 11 s, its last value, is used after it\n"},
      {"2272060800 10\n2287785600 11.5\n", 1,
       "osmi-l1 time: " + list + ", line 2: expected SECONDS TAI-UTC\n"},
      {"2287785600 11\n2272060800 10\n", 1,
       "osmi-l1 time: " + list + ", line 2: a step that does not follow the one before it\n"},
      {"# nothing\n", 1, "osmi-l1 time: " + list + " holds no leap seconds\n"},
  };
  for (const Case &c : cases) {
    osmil1_test::write_file(list, c.text);
    // Two times of one stream: the warning once.
    const auto r = run_osmi_l1({"time", "--tdt-utc", "leap-seconds", "--json"}, dir.path(),
                               "2026-06-21T10:00:00Z\n2026-06-22T10:00:00Z\n");
    EXPECT_EQ(r.status, c.status) << c.text << r.err;
    EXPECT_EQ(r.err, c.err) << c.text;
    if (c.status == 0) {
      ASSERT_EQ(lines(r.out).size(), 2u);
      EXPECT_NEAR(nlohmann::json::parse(lines(r.out)[1]).value("tdt_utc_s", 0.0), 43.184, 1e-6);
    } else {
      EXPECT_EQ(r.out, "");
    }
  }
  if (saved)
    ::setenv("TZDIR", before.c_str(), 1);
  else
    ::unsetenv("TZDIR");
}

// time, sun and locate streams: one line per input line, in order, with the
// same values as the command gives for each input alone; a bad line in the
// middle reported by number. locate's lines without a ground point carry
// their status and no point, and exit 3 when nothing failed.
TEST(Streams, TimeSunAndLocate) {
  TempDir dir;
  auto r = run_osmi_l1({"time", "--csv"}, dir.path(), "2026-06-21T10:00Z\nnot a time\nrjd:51545\n");
  EXPECT_EQ(r.status, 1);
  auto out = lines(r.out);
  ASSERT_EQ(out.size(), 4u) << r.out;
  EXPECT_EQ(out[0].substr(0, 30), "iso,scale,year,yday,msec,rjd,j");
  EXPECT_EQ(out[1].substr(0, 37), "2026-06-21T10:00:00.000Z,utc,2026,172");
  EXPECT_EQ(out[2], std::string(14, ','));
  EXPECT_EQ(out[3].substr(0, 51), "2000-01-01T12:00:00.000Z,utc,2000,1,43200000,51545,");
  EXPECT_TRUE(contains(r.err, "osmi-l1 time: line 2: TIME 'not a time'")) << r.err;

  // sun: each line of the stream is what the single call prints.
  r = run_osmi_l1({"sun", "-", "--at", "48.2", "11.6", "520", "--json"}, dir.path(),
                  "2026-06-21T10:00:00Z\n2000-01-01T12:00Z\n");
  ASSERT_EQ(r.status, 0) << r.err;
  out = lines(r.out);
  ASSERT_EQ(out.size(), 2u);
  for (const auto &[i, time] : {std::pair{0, "2026-06-21T10:00:00Z"}, {1, "2000-01-01T12:00Z"}}) {
    const auto one = run_osmi_l1({"sun", time, "--at", "48.2", "11.6", "520", "--json"}, dir.path());
    EXPECT_EQ(one.out, out[i] + "\n");
  }
  EXPECT_TRUE(contains(out[0], "\"azimuth_deg\": 142.19013"));

  // locate: straight down, 20 degrees across, 70 degrees across (a miss).
  const std::string sight = "7063136.3 0 0 0 7500 0";
  r = run_osmi_l1({"locate"}, dir.path(), sight + "\n" + sight + " 0 20\n" + sight + " 0 70\n");
  EXPECT_EQ(r.status, 3) << r.err;
  out = lines(r.out);
  ASSERT_EQ(out.size(), 3u) << r.out;
  EXPECT_TRUE(contains(out[0], " 0 6378136.300 0.000 0.000 +0.000000000 +0.000000000 0.000000 685000.000"))
      << out[0];
  EXPECT_TRUE(contains(out[1], " 0 6373157.018 0.000 251131.921 +2.271743934")) << out[1];
  EXPECT_TRUE(contains(out[2], " 1 - - - - - - -")) << out[2];
  r = run_osmi_l1({"locate", "--json"}, dir.path(), sight + " 0 70\n1 2\n");
  EXPECT_EQ(r.status, 1);
  out = lines(r.out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(out[0])["lat_deg"], nullptr);
  EXPECT_EQ(nlohmann::json::parse(out[1])["line"], 2);
  EXPECT_TRUE(contains(r.err, "line 2: 2 values, expected X Y Z VX VY VZ")) << r.err;
}

// Geodetic input as geodetic tools take it: degrees-minutes-seconds and
// hemisphere letters (either order of the pair) give the very doubles of the
// decimal degrees they write (48d12' is 48.2 exactly as a decimal), and a
// bad form is refused with the words named.
TEST(Convert, DegreesMinutesSecondsAndHemisphereLetters) {
  TempDir dir;
  const auto decimal = run_osmi_l1({"convert", "--to-cartesian", "48.2", "-11.6", "520", "--json"}, dir.path());
  ASSERT_EQ(decimal.status, 0) << decimal.err;
  for (const std::vector<std::string> &latlon :
       {std::vector<std::string>{"48d12'", "-11d36'"}, {"48:12", "-11:36"}, {"48d12'N", "11d36'W"},
        {"11d36'W", "48d12'N"}, {"48.2N", "11.6W"}, {"48d12'0\"N", "11d36'0\"W"}}) {
    const auto r = run_osmi_l1({"convert", "--to-cartesian", latlon[0], latlon[1], "520", "--json"},
                               dir.path());
    EXPECT_EQ(r.status, 0) << latlon[0] << " " << r.err;
    EXPECT_EQ(r.out, decimal.out) << latlon[0] << " " << latlon[1];
  }
  // In a stream, and for sun --at, the same.
  auto r = run_osmi_l1({"convert", "--to-cartesian", "--json"}, dir.path(),
                       "48d12'N, 11d36'W, 520\n48d12'N 48d12'S 0\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lines(r.out).at(0) + "\n", decimal.out);
  EXPECT_TRUE(contains(r.err, "line 2: latitude and longitude '48d12'N' '48d12'S'")) << r.err;
  const auto sun = run_osmi_l1({"sun", "rjd:51545", "--at", "48.2", "11.6", "--json"}, dir.path());
  r = run_osmi_l1({"sun", "rjd:51545", "--at", "11d36'E", "48d12'N", "--json"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, sun.out);
}

// Streams read as geodetic tools read them: the text from a '#' on is a
// comment that follows the values in plain text, blank and comment lines are
// copied in plain text and skipped by CSV and JSON; -p sets the decimals of
// metres, and of degrees six more.
TEST(Streams, CommentsBlankLinesAndPrecision) {
  TempDir dir;
  const std::string input = "# Munich\n\n4172512.148293 856493.739586 4732114.996581  # roof\n";
  auto r = run_osmi_l1({"convert", "--to-geodetic"}, dir.path(), input);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "# Munich\n\n48.200000000000 11.600000000003 519.999999 # roof\n");
  r = run_osmi_l1({"convert", "--to-geodetic", "--csv"}, dir.path(), input);
  EXPECT_EQ(lines(r.out).size(), 2u) << r.out;
  r = run_osmi_l1({"convert", "--to-geodetic", "--json"}, dir.path(), input);
  EXPECT_EQ(lines(r.out).size(), 1u) << r.out;
  r = run_osmi_l1({"convert", "--to-geodetic", "-p", "2"}, dir.path(), input);
  EXPECT_EQ(lines(r.out).at(2), "48.20000000 11.60000000 520.00 # roof");
  r = run_osmi_l1({"convert", "--to-geodetic", "-p", "0", "--radians", "6378136.3", "0", "0"},
                  dir.path());
  EXPECT_EQ(r.out, "0.00000000 0.00000000 0\n");
  r = run_osmi_l1({"locate", "-p", "1"}, dir.path(), "# straight down\n7063136.3 0 0 0 7500 0\n");
  EXPECT_EQ(r.out,
            "# straight down\n+0.0000000 +0.0000000 685000.0 0 6378136.3 0.0 0.0 +0.0000000 "
            "+0.0000000 0.0000 685000.0\n");
  r = run_osmi_l1({"locate", "-p", "11", "--pos", "7063136.3", "0", "0", "--vel", "0", "1", "0"},
                  dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "--precision")) << r.err;
  // A blank TIME line in a stream is copied, not an error.
  r = run_osmi_l1({"time"}, dir.path(), "\n# none\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\n# none\n");
}

// The subcommands `osmi-l1 PATH --help` lists, e.g. {"dump", "check", ...}
// for "table".
std::vector<std::string> listed_subcommands(const std::vector<std::string> &path,
                                            const TempDir &dir) {
  std::vector<std::string> args = path;
  args.push_back("--help");
  std::vector<std::string> names;
  bool in_list = false;
  for (const std::string &line : lines(run_osmi_l1(args, dir.path()).out)) {
    if (line == "Subcommands:") in_list = true;
    else if (in_list && line.rfind("  ", 0) == 0 && line[2] != ' ')
      names.push_back(line.substr(2, line.find(' ', 2) - 2));
    else if (in_list && line.empty()) in_list = false;
  }
  return names;
}

// The long options `osmi-l1 PATH --help` lists, but --help.
std::vector<std::string> listed_options(const std::vector<std::string> &path, const TempDir &dir) {
  std::vector<std::string> args = path;
  args.push_back("--help");
  std::vector<std::string> names;
  for (const std::string &line : lines(run_osmi_l1(args, dir.path()).out)) {
    const std::size_t at = line.find("--");
    if (line.rfind("  -", 0) != 0 || at == std::string::npos) continue;
    const std::size_t end = line.find_first_of(" ,=", at);
    const std::string name = line.substr(at, end - at);
    if (name != "--help") names.push_back(name);
  }
  return names;
}

// `text` with its hyphens as roff writes them, \-.
std::string roff_hyphens(const std::string &text) {
  std::string out;
  for (const char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

// What a shell prints for `command`, standard error included.
std::string shell_output(const std::string &command) {
  std::string out;
  if (FILE *p = ::popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The manual page holds every subcommand --help lists, each as a section
// whose entries are every option its --help lists; it has the sections of a
// manual page, and groff renders it without a warning within 80 columns.
TEST(Command, VersionAndManualPage) {
  TempDir dir;
  const auto r = run_osmi_l1({"--version"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("osmi-l1 ") + OSMI_L1_VERSION + "\n");
  const std::string page = osmil1_test::read_file(OSMI_L1_MAN_PAGE);
  EXPECT_TRUE(contains(page, ".TH OSMI-L1 \"1\"")) << page.substr(0, 200);
  for (const char *section : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH SUBCOMMANDS",
                              ".SH \"EXIT STATUS\"", ".SH FILES", ".SH EXAMPLES", ".SH \"SEE ALSO\""})
    EXPECT_TRUE(contains(page, section)) << section;

  std::vector<std::vector<std::string>> paths;
  for (const std::string &sub : listed_subcommands({}, dir)) {
    paths.push_back({sub});
    for (const std::string &inner : listed_subcommands({sub}, dir)) paths.push_back({sub, inner});
  }
  for (const char *sub : {"time", "sun", "locate", "convert", "simulate", "l1b", "demo", "table"})
    EXPECT_NE(std::find(paths.begin(), paths.end(), std::vector<std::string>{sub}), paths.end())
        << sub;
  EXPECT_GE(paths.size(), 12u);
  std::size_t options = 0;
  for (const auto &path : paths) {
    std::string name = "osmi-l1";
    for (const std::string &p : path) name += " " + p;
    const std::string heading = ".SS \"" + roff_hyphens(name) + "\"\n";
    const std::size_t at = page.find(heading);
    ASSERT_NE(at, std::string::npos) << name;
    const std::size_t end = page.find(".S", at + heading.size());
    const std::string section = page.substr(at, end - at);
    for (const std::string &option : listed_options(path, dir)) {
      const std::string roff = roff_hyphens(option);
      ++options;
      EXPECT_TRUE(contains(section, ".TP\n\\fB" + roff + "\\fR") ||
                  contains(section, ", \\fB" + roff + "\\fR"))
          << name << " " << option;
    }
  }
  // convert alone has nine; every subcommand has some.
  EXPECT_GE(options, 60u);

  const std::string quoted = "'" + std::string(OSMI_L1_MAN_PAGE) + "'";
  EXPECT_EQ(shell_output("groff -ww -z -man " + quoted), "");
  const std::string text = shell_output("groff -man -Tutf8 -rLL=80n -P-cbou " + quoted);
  EXPECT_TRUE(contains(text, "EXIT STATUS")) << text.substr(0, 300);
  for (const std::string &line : lines(text)) {
    std::size_t columns = 0;
    for (const unsigned char c : line) columns += (c & 0xC0) != 0x80;
    EXPECT_LE(columns, 80u) << line;
  }
}

}  // namespace
