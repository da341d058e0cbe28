// SPDX-License-Identifier: MIT
// The osmi-l1 command end to end: each subcommand's main path, its errors
// (exit status and a message naming the bad argument or file), and that a
// failed command leaves nothing behind. Tables come from `table build` and,
// for the malformed variants, from the same table code the command uses.
#include <gtest/gtest.h>
#include <hdf/hdf.h>
#include <osmil1.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/bits.hpp"
#include "table/table_builder.hpp"
#include "table/table_json.hpp"
#include "tools/run_command.hpp"

namespace {

namespace fs = std::filesystem;
using osmil1_test::contains;
using osmil1_test::run_osmi_l1;
using osmil1_test::TempDir;

// This path goes both to read_file in the test process and to the command, which is run with a
// temporary directory where bare names such as t.hdf land. It therefore has to resolve from either
// place.
const std::string kSample = OSMI_L1_SAMPLE_JSON;

// The text after `label` on the first line of `out` that starts with it.
std::string after(const std::string &out, const std::string &label) {
  // The label must stand at column 0, and callers include its padding, as in "rjd          ". A
  // shifted column in the command's output thus makes the lookup fail rather than match loosely.
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(label, 0) == 0) return line.substr(label.size());
  // The fallback text carries the label, so a failed comparison shows which line was absent
  // instead of an empty string.
  return "<no line starting with '" + label + "'>";
}

// The number after `key` in `text`, e.g. number("latitude +45.0 deg", "latitude").
double number(const std::string &text, const std::string &key) {
  // An empty key is found at offset 0, so number(text, "") reads the first thing in the text.
  // strtod skips leading blanks, takes a sign and stops at the unit: " +45.0 deg" gives 45. Text
  // that doesn't begin with a number gives 0, not NAN.
  const std::size_t at = text.find(key);
  // NAN compares false with everything, so a missing key fails EXPECT_EQ, EXPECT_NEAR and
  // EXPECT_GT alike, even where the expected value is 0.
  if (at == std::string::npos) return NAN;
  return std::strtod(text.c_str() + at + key.size(), nullptr);
}

namespace tb = osmi_table;

// The sample table, as the command builds it.
tb::Table sample_table() { return tb::table_from_json(osmil1_test::read_file(kSample), kSample); }
// The description is parsed afresh on each call and returned by value. Tests use this as the
// reference for what the command and the library read back from a built table.
std::vector<tb::Entry> sample_entries() { return sample_table().entries; }

// `table` without "CalTime"'s optional entry_year and entry_day, still a good
// table.
tb::Table without_entry_fields(tb::Table table) {
  // The omissions are appended, so field changes already in the table still apply. The parameter
  // is a copy, which leaves the caller's table with its entry fields.
  for (const char *name : {"entry_year", "entry_day"}) {
    tb::FieldChange omit;
    omit.vdata = "CalTime";
    omit.field = name;
    omit.omit = true;
    table.field_changes.push_back(omit);
  }
  return table;
}

// Writes `table` to `path`; the test fails when it cannot.
void build(const tb::Table &table, const fs::path &path) {
  // build_table reports success as an empty string, and comparing with "" prints its message on
  // failure. ASSERT_EQ returns from this helper only: the calling test goes on, and its later
  // checks will then fail on the missing table too.
  ASSERT_EQ(tb::build_table(table, path.string()), "");
}

// --- the command as a whole -------------------------------------------------

TEST(Command, HelpOnTheCommandAndEverySubcommand) {
  TempDir dir;
  const std::vector<std::vector<std::string>> commands = {{},
                                                          {"table"},
                                                          {"table", "dump"},
                                                          {"table", "check"},
                                                          {"table", "select"},
                                                          {"table", "build"},
                                                          {"time"},
                                                          {"sun"},
                                                          {"locate"},
                                                          {"simulate"},
                                                          {"l1b"},
                                                          {"convert"},
                                                          {"demo"}};
  for (std::vector<std::string> args : commands) {
    args.push_back("--help");
    const auto r = run_osmi_l1(args, dir.path());
    EXPECT_EQ(r.status, 0) << args.front();
    EXPECT_TRUE(contains(r.out, "Usage:")) << args.front();
    // Every line within a terminal of 80 columns (UTF-8 counted by
    // characters), ranges shown as words.
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      std::size_t columns = 0;
      for (const char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      EXPECT_LE(columns, 80u) << args.front() << ": " << line;
    }
    EXPECT_FALSE(contains(r.out, ":INT in [")) << args.front();
  }
  const auto top = run_osmi_l1({"--help"}, dir.path());
  for (const char *sub : {"table", "time", "sun", "locate", "simulate", "l1b", "demo"})
    EXPECT_TRUE(contains(top.out, sub)) << sub;
}

// Bad command lines and values that give no finite answer: exit status 2, a
// short message naming what is wrong in the user's units (never a 300-digit
// number), and nothing on standard output.
TEST(Command, BadArgumentsNameTheArgument) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{}, "A subcommand is required"},
      {{"frobnicate"}, "frobnicate"},
      {{"time", "2026-13-01"}, "TIME '2026-13-01': month 13 outside 1..12"},
      {{"time", "2025-02-29T00:00:00Z"}, "day 29 outside 1..28"},
      {{"time", "2025-366"}, "day of the year 366 outside 1..365"},
      {{"time", "yd:2026,1,86400000"}, "millisecond of the day 86400000 outside 0..86399999"},
      {{"time", "packed:261301,0"}, "month 13 outside 1..12"},
      {{"time", "rjd:abc"}, "'abc' is not a finite number"},
      {{"time", "mjd:5"}, "unknown form 'mjd:'"},
      {{"time", "rjd:0", "--scale", "tai"}, "--scale"},
      {{"time", "rjd:0", "--tdt-utc", "nan"}, "--tdt-utc"},
      {{"sun", "rjd:51545", "--at", "1"}, "--at"},
      {{"sun", "rjd:51545", "--at", "91", "0"}, "--at: latitude 91 outside -90..90"},
      {{"locate", "--vel", "0", "1", "0"}, "--pos"},
      {{"locate", "--pos", "7e6", "0", "0", "--vel", "0", "0", "0"}, "--vel: the velocity is zero"},
      {{"locate", "--pos", "7e6", "0", "0", "--vel", "0", "1", "0", "--gha", "1", "--time",
        "rjd:0"},
       "--gha"},
      {{"table", "select", "t.hdf", "--start", "2026", "100"}, "--start"},
      {{"table", "select", "t.hdf", "--start", "40000", "1", "0"}, "--start YEAR: 40000"},
      {{"table", "select", "t.hdf", "--start", "2026", "366", "0"},
       "--start DAY: day 366 outside 1..365"},
      {{"table", "select", "t.hdf", "--start", "2024", "0", "0"}, "--start DAY: day 0 outside 1..366"},
      {{"table", "select", "t.hdf", "--start", "2026", "1", "86400000"},
       "--start MSEC: millisecond of the day 86400000 outside 0..86399999"},
      {{"table", "select", "t.hdf", "--start", "2026", "1", "x"},
       "--start MSEC: 'x' is not a whole number"},
      {{"table", "select", "t.hdf", "--start", "2026-02-30T00:00:00Z"}, "--start"},
      {{"table", "select", "t.hdf", "--start", "2025", "365", "0", "--end-day", "366"},
       "--end-day: day 366 outside 1..365 (the days of 2025)"},
      {{"table", "select", "t.hdf", "--start", "2026", "1", "0", "--scan-msec", "-1"},
       "--scan-msec: millisecond of the day -1 outside 0..86399999"},
      {{"table", "dump"}, "TABLE"},
      {{"demo", "--pos-index", "96"}, "--pos-index"},
      // No finite answer: the message names the value in the user's units.
      {{"convert", "--to-geodetic", "0", "0", "0"}, "the position (0, 0, 0) m is the Earth's centre"},
      {{"convert", "--to-geodetic", "1e300", "0", "0"},
       "(1e+300, 0, 0) m lies 1e+300 m from the centre, beyond 10006378136.3 m"},
      {{"convert", "--to-cartesian", "95", "0", "0"}, "latitude 95 outside -90..90 degrees"},
      {{"convert", "--to-cartesian", "--radians", "1.6", "0", "0"},
       "latitude 1.6 outside -1.5707963267948966..1.5707963267948966 radians"},
      {{"convert", "1", "2", "3"}, "give the direction: --to-geodetic"},
      {{"locate", "--pos", "0", "0", "0", "--vel", "0", "1", "0"}, "--pos: the position is the Earth's centre"},
      {{"locate", "--pos", "7e6", "0", "0", "--vel", "1", "0", "0"},
       "--vel: the velocity (1, 0, 0) m/s lies along the nadir"},
      {{"locate", "--pos", "1e300", "0", "0", "--vel", "0", "1", "0"}, "--pos: the position (1e+300, 0, 0) m lies 1e+300 m from the centre"},
      {{"time", "rjd:1e300"}, "TIME 'rjd:1e300' lies outside 1858-11-16T00:00 .. 10000-01-01T00:00"},
      {{"time", "jd:-1e20"}, "lies outside"},
      {{"time", "yd:10000,1,0"}, "lies outside"},
      {{"time", "rjd:0", "--tdt-utc", "1e300"}, "--tdt-utc 1e+300 s is out of range"},
      {{"time", "rjd:0", "--ut1-utc", "-1e6"}, "--ut1-utc -1e+06 s is out of range"},
      {{"sun", "rjd:51545", "--tdt-utc", "inf"}, "--tdt-utc 'inf' is not a finite number"},
      {{"time", "2026-06-21T12:59:60Z"}, "second 60 is a leap second, which only ends a UTC day"},
      {{"time", "2026-06-21T10:00+24:00"}, "is not a time"},
  };
  TempDir dir;
  for (const Case &c : cases) {
    const auto r = run_osmi_l1(c.args, dir.path());
    std::string shown;
    for (const auto &a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, 2) << shown << "\n" << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << shown << "\n" << r.err;
    EXPECT_LT(r.err.size(), 300u) << shown;
    EXPECT_TRUE(r.out.empty()) << shown;
  }
  EXPECT_EQ(dir.files(), std::vector<std::string>{});
}

// One Level-1A granule of two lines by 'simulate' in `dir`/sim, its path
// from `dir`; "" when simulate fails.
std::string simulated_granule(const TempDir &dir) {
  if (run_osmi_l1({"simulate", "--out", "sim", "--granules", "1", "--lines", "2"}, dir.path())
          .status != 0)
    return "";
  for (const auto &e : fs::directory_iterator(dir / "sim"))
    if (contains(e.path().filename().string(), "L1A")) return "sim/" + e.path().filename().string();
  return "";
}

// One rule for every failure, whatever the subcommand and the input: a
// message that names the input and the cause, with the exit status of the
// table of docs/command.md (1 for a file that cannot be read or written, 2 for a bad
// argument), one cause a message (never two parser texts joined) and nothing
// on standard output.
TEST(Command, EveryFailureNamesTheInputAndTheCauseWithTheTablesStatus) {
  TempDir dir;
  const std::string granule = simulated_granule(dir);
  ASSERT_FALSE(granule.empty());
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      // Files that cannot be read: status 1, the file and the cause named.
      {{"l1b", "missing_L1A.nc"}, 1, "missing_L1A.nc: cannot read: No such file or directory"},
      {{"l1b", granule, "--table", "missing.hdf", "-o", "a.nc"}, 1,
       "missing.hdf: cannot be opened: no such file"},
      {{"table", "dump", "missing.hdf"}, 1, "missing.hdf: cannot be opened: no such file"},
      {{"l1b", "sim/sample_table.hdf", "-o", "b.nc"}, 1,
       "sim/sample_table.hdf: cannot open as netCDF: an HDF4 file"},
      // Empty paths and times: a bad argument, never a library's text or a
      // silent read of standard input.
      {{"simulate", "--out", ""}, 2, "--out '': an empty path; give a directory"},
      {{"demo", "--out", ""}, 2, "--out '': an empty path; give a directory"},
      {{"table", "build", kSample, ""}, 2, "OUT '': an empty path"},
      {{"time", ""}, 2, "TIME '' is empty"},
      {{"sun", ""}, 2, "TIME '' is empty"},
      // The value at fault is the one named, with its range.
      {{"convert", "--to-cartesian", "0", "1e308", "0"}, 2,
       "longitude 1e+308 outside [-540, 540) degrees"},
      {{"convert", "--to-cartesian", "45", "0", "1e300"}, 2,
       "height 1e+300 m outside -6378136.3..1e+10 m"},
      {{"convert", "--to-cartesian", "--radians", "0", "10", "0"}, 2,
       "longitude 10 outside [-9.42477796076938, 9.42477796076938) radians"},
      {{"convert", "--to-cartesian", "48d12'X", "0", "0"}, 2, "latitude and longitude '48d12'X' '0'"},
      {{"convert", "--to-geodetic", "1e-170", "0", "0"}, 2,
       "the position (1e-170, 0, 0) m lies 1e-170 m from the centre, too near it for a latitude "
       "and height"},
      {{"sun", "2026-01-01T00:00Z", "--at", "48", "11", "1e30"}, 2,
       "--at: height 1e+30 m outside -6378136.3..1e+10 m"},
      {{"sun", "2026-01-01T00:00Z", "--at", "48", "600"}, 2,
       "--at: longitude 600 outside [-540, 540) degrees"},
      {{"locate", "--pos", "7063136.3", "0", "0", "--vel", "0", "7500", "0", "--view", "1e308", "0"},
       2, "--view ALONG 1e+308 outside -360..360 degrees"},
      {{"locate", "--pos", "7063136.3", "0", "0", "--vel", "0", "7500", "0", "--att", "0", "400", "0"},
       2, "--att ROLL 400 outside -360..360 degrees"},
      {{"locate", "--pos", "7063136.3", "0", "0", "--vel", "0", "1e300", "0"}, 2,
       "--vel: the speed of (0, 1e+300, 0) m/s is 1e+300 m/s, outside 1e-06..299792458 m/s"},
      {{"convert", "--to-geodetic", "7e6", "0", "0", "--gha", "1e308"}, 2,
       "--gha 1e+308 outside -360..360 degrees"},
      {{"locate", "--pos", "7e6", "0", "0", "--vel", "0", "1", "0", "--radians", "--gha", "7"}, 2,
       "--gha 7 outside -6.283185307179586..6.283185307179586 radians"},
      {{"l1b", granule, "--ut1-utc", "1e9"}, 2, "--ut1-utc"},
      // Values by what they are: NaN is no number of seconds, an empty path
      // names no file, a choice is a word, units are a spectral radiance's.
      {{"l1b", granule, "--timeout", "nan"}, 2, "--timeout: 'nan' is not a finite number"},
      {{"l1b", granule, "--stall", "nan"}, 2, "--stall: 'nan' is not a finite number"},
      {{"l1b", granule, "-o", ""}, 2, "--output: an empty path names no file"},
      {{"l1b", granule, "--table", ""}, 2, "--table: an empty path names no file"},
      {{"l1b", ""}, 2, "L1A: an empty path names no file"},
      {{"table", "dump", ""}, 2, "TABLE: an empty path names no file"},
      {{"table", "check", ""}, 2, "TABLE: an empty path names no file"},
      {{"table", "select", "", "--start", "2026-06-21T10:00Z"}, 2, "TABLE: an empty path names no file"},
      {{"simulate", "--table-json", ""}, 2, "--table-json: an empty path names no file"},
      {{"locate", ""}, 2, "INPUT: an empty path names no file"},
      {{"l1b", granule, "--format", "1"}, 2, "--format: 1 not in {netcdf,zarr}"},
      {{"l1b", granule, "--units", "m"}, 2,
       "the band units \"m\" are not those of a spectral radiance: UDUNITS-2 cannot convert them "
       "to W m-2 sr-1 um-1"},
      {{"l1b", granule, "--units", "W m-2 sr-1"}, 2, "are not those of a spectral radiance"},
      {{"time", "2026-06-21T10:00Z", "--tdt-utc", "1e-400"}, 2,
       "--tdt-utc '1e-400' is out of range: too small for a double"},
      // CLI11's own words for the range: "0 to 32767" (2.3), "[0 - 32767]" (2.4).
      {{"table", "dump", "t.hdf", "--entry", "-1"}, 2, "--entry: Value -1 not in range "},
  };
  for (const Case &c : cases) {
    const auto r = run_osmi_l1(c.args, dir.path());
    std::string shown;
    for (const auto &a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, c.status) << shown << "\n" << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << shown << "\n" << r.err;
    EXPECT_FALSE(contains(r.err, " AND ")) << shown << "\n" << r.err;
    EXPECT_TRUE(r.out.empty()) << shown;
  }
  for (const char *name : {"a.nc", "b.nc"}) EXPECT_FALSE(fs::exists(dir / name)) << name;
}

// Finite means finite: subnormal offsets are numbers of seconds like any
// other, taken by every subcommand with offsets, and other units of a
// spectral radiance are taken for the bands.
TEST(Command, SubnormalOffsetsAndOtherRadianceUnitsAreTaken) {
  TempDir dir;
  const std::string granule = simulated_granule(dir);
  ASSERT_FALSE(granule.empty());
  const std::vector<std::vector<std::string>> taken = {
      {"time", "2026-06-21T10:00Z", "--tdt-utc", "5e-324", "--ut1-utc", "1e-320"},
      {"sun", "2026-06-21T10:00Z", "--tdt-utc", "5e-324", "--ut1-utc", "1e-320"},
      {"l1b", granule, "-o", "a.nc", "--tdt-utc", "5e-324", "--ut1-utc", "1e-320"},
      {"l1b", granule, "-o", "b.nc", "--units", "W.m-2.sr-1.nm-1"},
      {"l1b", granule, "-o", "c.zarr", "--format", "ZARR"},
  };
  for (const auto &args : taken) {
    const auto r = run_osmi_l1(args, dir.path());
    EXPECT_EQ(r.status, 0) << args[0] << " " << args.back() << "\n" << r.err;
  }
  EXPECT_TRUE(fs::is_regular_file(dir / "c.zarr" / ".zgroup"));
  // The help shows the choices as words, and says what --tdt-utc 0 means.
  const auto help = run_osmi_l1({"l1b", "--help"}, dir.path());
  // (CLI11 2.1 shows the default as "=netcdf", later releases as "[netcdf]".)
  EXPECT_TRUE(contains(help.out, "--format {netcdf,zarr}")) << help.out;
  EXPECT_FALSE(contains(help.out, "->")) << help.out;
  EXPECT_TRUE(contains(help.out, "0 also means the model")) << help.out;
}

// A reader of standard output that goes away (`| head`) ends every
// subcommand that writes there with status 1 and the message, never by
// SIGPIPE (status 141), and a stream stops at once however long its input.
TEST(Command, AReaderThatGoesAwayIsAFailedWriteWithStatus1) {
  TempDir dir;
  ASSERT_EQ(run_osmi_l1({"table", "build", kSample, "t.hdf"}, dir.path()).status, 0);
  const std::string granule = simulated_granule(dir);
  ASSERT_FALSE(granule.empty());
  std::string times, positions, sights;
  for (int k = 0; k < 20000; ++k) {
    times += "2026-06-21T10:00Z\n";
    positions += "6378136.3 0 0\n";
    sights += "7063136.3 0 0 0 7500 0\n";
  }
  const struct {
    std::vector<std::string> args;
    const std::string &input;
  } commands[] = {
      {{"--version"}, times},
      {{"--help"}, times},
      {{"l1b", "--help"}, times},
      {{"time", "2026-06-21T10:00Z", "--json"}, times},
      {{"time"}, times},
      {{"time", "--csv"}, times},
      {{"sun", "--at", "48.2", "11.6"}, times},
      {{"sun", "2026-06-21T10:00Z"}, times},
      {{"locate"}, sights},
      {{"locate", "--pos", "7063136.3", "0", "0", "--vel", "0", "7500", "0"}, times},
      {{"convert", "--to-geodetic"}, positions},
      {{"convert", "--to-geodetic", "6378136.3", "0", "0"}, times},
      {{"table", "check", "t.hdf", "--json"}, times},
      {{"table", "dump", "t.hdf"}, times},
      {{"table", "dump", "t.hdf", "--json"}, times},
      {{"table", "dump", "t.hdf", "--csv"}, times},
      {{"table", "select", "t.hdf", "--start", "2026-06-21T10:00Z"}, times},
      {{"table", "build", kSample, "-"}, times},
      {{"simulate", "--out", "sim", "--granules", "1", "--lines", "2", "--force"}, times},
      {{"demo", "--out", "demo", "--granules", "1", "--lines", "2", "--force"}, times},
      {{"l1b", "-q", granule, "-o", "-"}, times},
      {{"l1b", "-q", granule, "-o", "out.nc", "--force", "--json"}, times},
      {{"l1b", "-q", granule, "-o", "out.nc", "--force", "--csv"}, times},
  };
  for (const auto &c : commands) {
    std::string shown;
    for (const auto &a : c.args) shown += a + " ";
    const auto r = osmil1_test::run_osmi_l1_to_gone_reader(c.args, dir.path(), c.input);
    EXPECT_EQ(r.status, 1) << shown << "\n" << r.err;
    EXPECT_TRUE(contains(r.err, "cannot write") && contains(r.err, "standard output")) << shown << "\n" << r.err;
  }
}

// JSON stays JSON whatever bytes a file name holds, in the --json documents
// and in a Zarr store's metadata: a byte outside UTF-8 is written as \udcXX,
// which Python's json.load reads and os.fsencode turns back into the byte,
// and valid UTF-8 stands as it is.
TEST(Command, JsonOfFileNamesOutsideUtf8ReadsBackInPython) {
  TempDir dir;
  const std::string granule = simulated_granule(dir);
  ASSERT_FALSE(granule.empty());
  const std::string folder = "odd\xff\xe9-\xc3\xa9-\xed\xa0\x80";  // stray, cut, é, a surrogate
  fs::create_directory(dir / folder);
  const struct {
    std::vector<std::string> args;
    std::string doc;  // the JSON file; empty: standard output
    const char *key;  // in Python, the value that is the file name
    std::string name;
  } cases[] = {
      {{"l1b", "-q", granule, "-o", folder + "/x.nc", "--json"}, "", "d['granules'][0]['output']",
       folder + "/x.nc"},
      {{"simulate", "--out", folder + "/sim", "--granules", "1", "--lines", "2", "--json"}, "",
       "d['out']", folder + "/sim"},
      {{"l1b", "-q", "--format", "zarr", granule, "-o", folder + "/x.zarr"}, folder + "/x.zarr/.zmetadata",
       "d['metadata']['.zattrs']['history'].split(' -o ')[1].split(' ')[0]", folder + "/x.zarr"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[0]);
    const auto r = run_osmi_l1(c.args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    osmil1_test::write_file(dir / "doc.json", c.doc.empty() ? r.out : osmil1_test::read_file(dir / c.doc));
    const std::string script = "import json, os, sys; d = json.load(open(sys.argv[1])); "
                               "sys.stdout.buffer.write(os.fsencode(" + std::string(c.key) + "))";
    const std::string command = "/usr/bin/python3 -c \"" + script + "\" '" +
                                (dir / "doc.json").string() + "' > '" + (dir / "back").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << r.out;
    EXPECT_EQ(osmil1_test::read_file(dir / "back"), c.name);
  }
  // The rule, byte for byte, as docs/command.md states it.
  const auto r = run_osmi_l1({"l1b", "-q", granule, "-o", folder + "/x.nc", "--force", "--json"},
                             dir.path());
  EXPECT_TRUE(contains(r.out, "odd\\udcff\\udce9-\xc3\xa9-\\udced\\udca0\\udc80/x.nc")) << r.out;
}

// Every one-shot subcommand fails with status 1 and says so when its output
// cannot be written: to a full device, or to a closed standard output.
TEST(Command, OutputThatCannotBeWrittenFails) {
  TempDir dir;
  ASSERT_EQ(run_osmi_l1({"table", "build", kSample, "t.hdf"}, dir.path()).status, 0);
  const std::string granule = simulated_granule(dir);
  ASSERT_FALSE(granule.empty());
  const std::vector<std::vector<std::string>> commands = {
      {"--version"},
      {"--help"},
      {"time", "2026-06-21T10:00Z"},
      {"time", "2026-06-21T10:00Z", "--json"},
      {"sun", "2026-06-21T10:00Z", "--at", "48.2", "11.6"},
      {"locate", "--pos", "7063136.3", "0", "0", "--vel", "0", "7500", "0"},
      {"convert", "--to-geodetic", "6378136.3", "0", "0"},
      {"convert", "--to-cartesian", "48.2", "11.6", "520", "--csv"},
      {"table", "check", "t.hdf"},
      {"table", "dump", "t.hdf"},
      {"table", "select", "t.hdf", "--start", "2026-06-21T10:00Z"},
      {"l1b", granule, "-o", "out.nc", "--force", "--json"},
  };
  for (const char *out : {"/dev/full", static_cast<const char *>(nullptr)}) {
    for (const auto &args : commands) {
      std::string shown = out ? std::string(out) + ": " : std::string("closed: ");
      for (const auto &a : args) shown += a + " ";
      const auto r = osmil1_test::run_osmi_l1_writing(args, dir.path(), out);
      EXPECT_EQ(r.status, 1) << shown << "\n" << r.err;
      EXPECT_TRUE(contains(r.err, "cannot write standard output")) << shown << "\n" << r.err;
    }
  }

  // Binary output to standard output: a netCDF granule into a file, refused
  // on a terminal (a pseudo-terminal of script(1)) with status 2.
  auto r = run_osmi_l1({"l1b", granule, "-o", "-"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 4), "\x89HDF");
  const std::string exe = OSMI_L1_EXE;
  for (const std::string &args : {"l1b " + granule + " -o -", std::string("table build ") + kSample + " -"}) {
    std::string out;
    const std::string command =
        "cd '" + dir.path().string() + "' && script -qec '" + exe + " " + args + "' /dev/null";
    FILE *p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = ::pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), 2) << args << "\n" << out;
    EXPECT_TRUE(contains(out, "standard output is a terminal")) << args << "\n" << out;
  }
}

// --- time -------------------------------------------------------------------

// Every form of 2000 January 1, 12h (reduced Julian date 51545.0, Julian day
// number 2451545, packed 000101 120000000) gives the same time.
TEST(Time, EveryFormOfOneInstant) {
  TempDir dir;
  // The forms meet at one instant because 43200000 ms is 12 h and the reduced date is the Julian
  // date less 2400000. A form without a zone is read as UTC. A bare day number stands for 12h of
  // its day, which is why "jdn:" can join this list only for an instant at noon.
  for (const char *form :
       {"2000-01-01T12:00:00Z", "2000-01-01T12:00", "2000-001T12:00:00.000Z", "yd:2000,1,43200000",
        "packed:000101,120000000", "rjd:51545", "jd:2451545.0", "jdn:2451545"}) {
    const auto r = run_osmi_l1({"time", form}, dir.path());
    // Fatal, because the lines compared below exist only when the command succeeded.
    ASSERT_EQ(r.status, 0) << form << r.err;
    EXPECT_EQ(after(r.out, "rjd          "), "51545.000000000") << form;
    EXPECT_EQ(after(r.out, "ISO-8601     "), "2000-01-01T12:00:00.000Z  (UTC)") << form;
    EXPECT_EQ(after(r.out, "JDN          "), "2451545  (the day's Julian day number, at 12h)");
    EXPECT_EQ(after(r.out, "packed       "), "000101 120000000");
    // The output repeats the date in the "yd:" input form, which is itself one of the forms tried
    // above, so a user can paste it back as a TIME.
    EXPECT_EQ(after(r.out, "year/day     "),
              "2000 day 001, millisecond 43200000  (yd:2000,1,43200000)");
  }
}

TEST(Time, ScalesAndOffsets) {
  TempDir dir;
  // The default model at 2000 January 1, 12h: TDT - UTC = 68.215 s.
  auto r = run_osmi_l1({"time", "rjd:51545"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The note "the default model" appears only when no offset was given. With --tdt-utc, below, the
  // parenthesis closes right after the seconds.
  EXPECT_TRUE(contains(after(r.out, "TDT          "), "(TDT-UTC +68.215000 s, the default model)"));
  EXPECT_TRUE(contains(after(r.out, "UT1          "), "(UT1-UTC +0.000000 s)"));

  // Both offsets are added to UTC: 12:00:00 + 60 s gives TDT 12:01:00.000, and + 0.35 s gives UT1
  // 12:00:00.350. Distinct values show that the two options aren't swapped.
  r = run_osmi_l1({"time", "rjd:51545", "--tdt-utc", "60", "--ut1-utc", "0.35"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(after(r.out, "TDT          "), "2000-01-01T12:01:00.000"));
  EXPECT_TRUE(contains(after(r.out, "TDT          "), "(TDT-UTC +60.000000 s)"));
  EXPECT_TRUE(contains(after(r.out, "UT1          "), "2000-01-01T12:00:00.350"));

  // A TDT input converts back to UTC with the same offset.
  r = run_osmi_l1({"time", "2000-01-01T12:01:00Z", "--scale", "tdt", "--tdt-utc", "60"},
                  dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The offset is subtracted this time: 12:01:00 TDT - 60 s = 12:00:00 UTC. This is the first case
  // above run backwards.
  EXPECT_TRUE(contains(after(r.out, "UTC          "), "2000-01-01T12:00:00.000Z"));
}

TEST(Time, DatesOutsideThePackedCenturyAndTheCalendarRange) {
  TempDir dir;
  // A date without a time means 0h. The packed form keeps two digits of the year, so 2100 March 1
  // packs to 000301, the same digits as 2000 March 1. The output must say that the century is
  // lost.
  auto r = run_osmi_l1({"time", "2100-03-01"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(after(r.out, "packed       "), "000301 000000000  (century dropped"));
  // Before 1858-11-16 there is no calendar date to show: a bad argument.
  r = run_osmi_l1({"time", "rjd:-1"}, dir.path());
  // Reduced date 0 is 1858-11-16 at 12h, so -1 is 1858-11-15 at 12h, half a day before the
  // earliest time that can be shown.
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "lies outside 1858-11-16T00:00")) << r.err;
  EXPECT_EQ(r.out, "");
}

// --- sun --------------------------------------------------------------------

TEST(Sun, PositionAtJ2000AndTheSubsolarPoint) {
  // The first run compares the Sun's place with published values. The later runs use the command's
  // own output to build a site where the answer is known from geometry alone, which also checks
  // the hour angle and the site's horizon.
  TempDir dir;
  // 2000 January 1, 12h TT: right ascension 18h45m09s (281.29 deg),
  // declination -23.03 deg, distance 0.98333 au (the astronomical almanac;
  // the library's mean-of-date theory without aberration differs by ~20").
  const double tol_deg = 0.02, tol_au = 1e-4;
  // The almanac values are for TT, which the command calls "tdt", so the input is given on that
  // scale. The library's difference of about 20 arcseconds is 0.006 deg and fits the tolerance of
  // 0.02 deg.
  auto r = run_osmi_l1({"sun", "rjd:51545", "--scale", "tdt"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const double ra = number(after(r.out, "right ascension"), "");
  const double dec = number(after(r.out, "declination"), "");
  EXPECT_NEAR(ra, 281.29, tol_deg);
  EXPECT_NEAR(dec, -23.03, tol_deg);
  // The value in au is the one in parentheses on the distance line, hence the key "(".
  EXPECT_NEAR(number(after(r.out, "distance"), "("), 0.98333, tol_au);

  // Seen from the subsolar point (latitude = declination, longitude = right
  // ascension - Greenwich hour angle) the Sun stands in the zenith, up to
  // its parallax of 8.8 arcseconds.
  r = run_osmi_l1({"sun", "rjd:51545", "--scale", "tdt", "--at", "0", "0"}, dir.path());
  // This run only supplies the Greenwich hour angle. Its site, latitude 0 and longitude 0, takes
  // no part in a check.
  ASSERT_EQ(r.status, 0) << r.err;
  const double gha = number(after(r.out, "Greenwich MHA"), "");
  // Adding 540 before fmod keeps the argument positive for angles in 0..360, since fmod would
  // otherwise return a negative remainder. Subtracting 180 brings the result into -180..180. For
  // example, ra 10 and gha 350 give -340 + 540 = 200, and 200 - 180 = 20 deg.
  double lon = std::fmod(ra - gha + 540.0, 360.0) - 180.0;
  r = run_osmi_l1(
      {"sun", "rjd:51545", "--scale", "tdt", "--at", std::to_string(dec), std::to_string(lon)},
      dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The tolerance of 0.01 deg is 36 arcseconds: enough for the parallax of 8.8 and for the six
  // decimals that std::to_string keeps, but far too little to hide an error in the hour angle's
  // sign.
  EXPECT_NEAR(number(after(r.out, "elevation"), ""), 90.0, 0.01);
}

// --- locate -----------------------------------------------------------------

TEST(Locate, GroundPointsAndTheTwoReasonsForNone) {
  TempDir dir;
  // The height is 7078136.3 - 6378136.3 = 700000 m. The velocity is at right angles to the
  // position, so it gives the flight direction without a part along the nadir, which the command
  // refuses when nothing else is left.
  const std::vector<std::string> above_equator = {"--pos", "7078136.3", "0",    "0",
                                                  "--vel", "0",         "7500", "0"};
  // Appends extra options to the common position and velocity, so each case states only what
  // differs. Options after --vel's three numbers are taken as new options.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"locate"};
    args.insert(args.end(), above_equator.begin(), above_equator.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return run_osmi_l1(args, dir.path());
  };
  // Straight down from 700 km over the equator: the point (a, 0, 0).
  auto r = with({});
  ASSERT_EQ(r.status, 0) << r.err;
  // The text is compared whole, so it pins the equatorial radius the command uses, the three
  // decimals and the status shown beside the point.
  EXPECT_EQ(after(r.out, "point        "),
            "x 6378136.300 m  y 0.000 m  z 0.000 m  (locate status 0)");
  EXPECT_EQ(number(after(r.out, "geodetic"), "latitude"), 0.0);
  EXPECT_NEAR(number(after(r.out, "slant range"), ""), 700000.0, 1e-6);

  // Looking 0.1 rad to the left of a flight toward +y: north of the equator.
  r = with({"--view", "0", "0.1", "--radians"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Only the sign is checked. It fixes which side a positive second --view angle means; a mirrored
  // convention would give a southern latitude.
  EXPECT_GT(number(after(r.out, "geodetic"), "latitude"), 0.0);

  struct Case {
    std::vector<std::string> extra;
    std::string reason;
  };
  // From this height the limb lies about 1.12 rad (64 deg) from the nadir in the plane of the
  // poles. 1.2 rad is just past it and 90 deg looks level, so both lines miss. At 180 deg the line
  // looks straight up, and the ellipsoid is met only backwards. Without --radians the angles are
  // degrees.
  const Case none[] = {
      {{"--view", "0", "1.2", "--radians"}, "misses the ellipsoid (locate status 1)"},
      {{"--view", "0", "90"}, "misses the ellipsoid (locate status 1)"},
      {{"--view", "0", "180"}, "lies behind the position (locate status 2)"},
  };
  // Having no ground point is a valid answer rather than a bad argument: the exit status is 3, and
  // the reason goes to standard output. extra[2] is the second view angle, used here to label a
  // failure.
  for (const Case &c : none) {
    r = with(c.extra);
    EXPECT_EQ(r.status, 3) << c.extra[2];
    // A miss and a point behind are worded differently, so either sentence start is accepted. The
    // locate status within the reason still ties each case to its own cause.
    EXPECT_TRUE(contains(r.out, "no ground point: the line of sight " + c.reason) ||
                contains(r.out, "no ground point: the nearer meeting point " + c.reason))
        << r.out;
  }
  // From inside the ellipsoid every meeting point lies behind.
  r = run_osmi_l1({"locate", "--pos", "1000", "0", "0", "--vel", "0", "1", "0"}, dir.path());
  // A position 1000 m from the Earth's centre is accepted and answered with status 3, unlike the
  // centre itself, which has no nadir and is refused with status 2.
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(contains(r.out, "(locate status 2)"));
}

// 705 km above geodetic latitude 45 deg, looking straight down: the ground
// point lies at latitude 45 deg within 0.002 arcseconds, height 0 (the
// position from the closed form of the ellipsoid).
TEST(Locate, StraightDownKeepsTheGeodeticLatitude) {
  TempDir dir;
  // The radius a and squared eccentricity e2 must equal the command's own ellipsoid. The heights
  // below are held to 1 mm, so a radius from another Earth model would fail them.
  const double a = 6378136.3, e2 = 0.00669438499958795, h = 705000.0;
  const double phi = 45.0 * 3.141592653589793 / 180.0;
  // The radius of curvature in the prime vertical. At 45 deg it is 6378136.3 / sqrt(1 - e2 / 2),
  // about 6388838 m.
  const double n = a / std::sqrt(1.0 - e2 * std::sin(phi) * std::sin(phi));
  // The closed form adds the height along the ellipsoid's normal. The factor 1 - e2 in z is what
  // makes phi a geodetic latitude instead of the angle at the Earth's centre.
  const double x = (n + h) * std::cos(phi), z = (n * (1.0 - e2) + h) * std::sin(phi);
  char pos_x[64], pos_z[64], vel_x[64], vel_z[64];
  // Seventeen significant digits restore the same double when the command parses the text, so
  // rounding in the arguments adds nothing to the error being measured.
  std::snprintf(pos_x, sizeof pos_x, "%.17g", x);
  std::snprintf(pos_z, sizeof pos_z, "%.17g", z);
  // The velocity points to local north: (-sin phi, cos phi) times the vertical (cos phi, sin phi)
  // sums to 0. The flight is level at this latitude, where a velocity along z alone would not be.
  std::snprintf(vel_x, sizeof vel_x, "%.17g", -7500.0 * std::sin(phi));
  std::snprintf(vel_z, sizeof vel_z, "%.17g", 7500.0 * std::cos(phi));
  const auto r =
      run_osmi_l1({"locate", "--pos", pos_x, "0", pos_z, "--vel", vel_x, "0", vel_z}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // 0.002 arcseconds is about 6 cm on the ground.
  const double tol_deg = 0.002 / 3600.0, tol_m = 1e-3;
  const std::string geo = after(r.out, "geodetic");
  EXPECT_NEAR(number(geo, "latitude"), 45.0, tol_deg);
  EXPECT_NEAR(number(geo, "longitude"), 0.0, tol_deg);
  EXPECT_NEAR(number(geo, "height"), 0.0, tol_m);
  // The spacecraft line takes the position back to latitude and height, so it must return the 45
  // deg and 705000 m that the closed form started from.
  const std::string sc = after(r.out, "spacecraft");
  EXPECT_NEAR(number(sc, "latitude"), 45.0, tol_deg);
  EXPECT_NEAR(number(sc, "height"), h, tol_m);
}

}  // namespace

namespace {

// --- table build ------------------------------------------------------------

TEST(TableBuild, SampleBuildsChecksAndRefusesToOverwrite) {
  TempDir dir;
  auto r = run_osmi_l1({"table", "build", kSample, "t.hdf"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The messages for build and for check are compared whole, including the final newline: any
  // extra line, such as a warning, fails the test.
  EXPECT_EQ(r.out, "wrote t.hdf: 2 entries\n");
  r = run_osmi_l1({"table", "check", "t.hdf"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "t.hdf: good: the eight vdatas, 2 entries\n");

  // The library reads what build wrote: the sample's second entry at its start.
  const auto entries = sample_entries();
  // Output variables for the library's reader. The arrays hold 8 bands, 768 = 8 * 96 values by
  // band and position, and 1044 scan positions. They must keep these sizes, because the reader
  // gets bare pointers and no lengths.
  std::int16_t cy = 0, cd = 0;
  std::int32_t cm = 0;
  float eoffset, egain[8], tempcorr[8], mirror[8], tc[8], tl[8], tq[8], slopes[768], dcs[768],
      scan_mod[1044];
  // The time asked for is 2026 day 100, msec 0, the first millisecond of the second entry and one
  // past the end of the first. A start that was not inclusive would find no entry.
  ASSERT_EQ(get_cal_osmi((dir / "t.hdf").c_str(), 2026, 100, 100, 0, &cy, &cd, &cm, &eoffset, egain,
                         tempcorr, mirror, tc, tl, tq, slopes, dcs, scan_mod),
            0);
  EXPECT_EQ(cd, 100);
  // Exact comparison is right here, because float32 values are stored and read without arithmetic.
  // Band b, position p sits at b * 96 + p. The elements 7 * 96 + 95 = 767 and 1043 are the last of
  // their arrays, so a short write would show.
  EXPECT_EQ(mirror[3], entries[1].mirror[3]);
  EXPECT_EQ(slopes[5 * 96 + 41], entries[1].slopes[5 * 96 + 41]);
  EXPECT_EQ(dcs[7 * 96 + 95], entries[1].dcs[7 * 96 + 95]);
  EXPECT_EQ(scan_mod[1043], entries[1].scan_mod[1043]);

  // An existing file is kept unless --force.
  const std::string before = osmil1_test::read_file(dir / "t.hdf");
  // Deliberately not a table: the refusal must come from the file's existence, and the check below
  // shows that its text was left unchanged.
  osmil1_test::write_file(dir / "keep.hdf", "not a table");
  r = run_osmi_l1({"table", "build", kSample, "keep.hdf"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "keep.hdf exists; use --force to replace it")) << r.err;
  EXPECT_EQ(osmil1_test::read_file(dir / "keep.hdf"), "not a table");
  r = run_osmi_l1({"table", "build", kSample, "keep.hdf", "--force"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // With --force the old text is gone. The size is compared with that of the first build from the
  // same description.
  EXPECT_EQ(osmil1_test::read_file(dir / "keep.hdf").size(), before.size());
  // The list also proves that neither the refused nor the forced build left a temporary file
  // behind.
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"keep.hdf", "t.hdf"}));
}

// Bad descriptions: exit 1, the place in the description named, nothing written.
TEST(TableBuild, BadDescriptionsWriteNothing) {
  // Parsed once and never changed. Each case works on its own copy, so a change can't carry over
  // into the next one.
  nlohmann::json good = nlohmann::json::parse(osmil1_test::read_file(kSample));
  struct Case {
    std::string name;
    // Breaks one thing in an otherwise good description, so the message can only come from that
    // change.
    std::function<void(nlohmann::json &)> change;
    std::string message;
  };
  const Case cases[] = {
      {"missing member", [](auto &j) { j["entries"][0].erase("mirror"); },
       "entries[0]: missing member \"mirror\""},
      {"unknown member", [](auto &j) { j["entries"][1]["mirrors"] = 1; },
       "entries[1]: unknown member \"mirrors\""},
      {"short band list",
       [](auto &j) {
         // A braced list of plain numbers becomes a JSON array, here three values where the
         // command wants eight or a single one for all bands.
         j["entries"][0]["tempcorr"] = {1, 2, 3};
       },
       "entries[0].tempcorr: expected bands 0 to 7 (8 numbers) or one number, found 3 items"},
      {"short positions",
       [](auto &j) {
         // Replaces band 3's 96 positions with two. The index in the message is the band, so the
         // user learns which row is short.
         j["entries"][1]["slopes"][3] = {1, 2};
       },
       "entries[1].slopes[3]: expected one band's positions 0 to 95 (96 numbers)"},
      {"text for a number", [](auto &j) { j["entries"][0]["scan_mod"][17] = "x"; },
       "entries[0].scan_mod[17]: expected a number, found string"},
      {"year beyond 16 bits", [](auto &j) { j["entries"][0]["start"]["year"] = 40000; },
       "entries[0].start.year: 40000 does not fit in a 16-bit integer"},
      {"start after end",
       [](auto &j) {
         // Pairs that begin with a string become a JSON object. The entry starts on 2025 day 1,
         // and each number here is valid by itself, so only the order of the two times is wrong.
         j["entries"][0]["end"] = {{"year", 2024}, {"day", 1}, {"msec", 0}};
       },
       "entries[0]: start 2025 day 1 msec 0 is after end 2024 day 1 msec 0"},
      {"not a day of the year", [](auto &j) { j["entries"][1]["start"]["day"] = 366; },
       "entries[1].start.day: 366 (expected a day of 2026, 1..365)"},
      {"millisecond beyond the day", [](auto &j) { j["entries"][1]["start"]["msec"] = 86400000; },
       "entries[1].start.msec: 86400000 (expected a millisecond of the day"},
      {"open entry written as year 0",
       [](auto &j) {
         // Year 0 is how the table file itself marks an open entry. In a description it is
         // refused, so an entry can't become open by way of a mistyped year.
         j["entries"][1]["end"] = {{"year", 0}, {"day", 0}, {"msec", 0}};
       },
       "entries[1].end.year: 0 marks an open entry"},
      {"no entries", [](auto &j) { j["entries"] = nlohmann::json::array(); },
       "entries: expected a list of one or more entries"},
  };
  for (const Case &c : cases) {
    // A new directory for each case, so the list of files below shows whether this very case wrote
    // something.
    TempDir dir;
    nlohmann::json j = good;
    c.change(j);
    osmil1_test::write_file(dir / "d.json", j.dump());
    const auto r = run_osmi_l1({"table", "build", "d.json", "out.hdf"}, dir.path());
    EXPECT_EQ(r.status, 1) << c.name;
    // The message must begin with the description's file name, followed by the place inside it.
    EXPECT_TRUE(contains(r.err, "d.json: " + c.message)) << c.name << "\n" << r.err;
    EXPECT_EQ(dir.files(), std::vector<std::string>{"d.json"}) << c.name;
  }
  TempDir dir;
  // The text breaks off inside the list. This fails in the JSON parser, before any member is
  // looked at, so the message names the file and no place in the description.
  osmil1_test::write_file(dir / "d.json", "{\"entries\": [");
  auto r = run_osmi_l1({"table", "build", "d.json", "out.hdf"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "d.json: not valid JSON")) << r.err;
  r = run_osmi_l1({"table", "build", "missing.json", "out.hdf"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "cannot read missing.json")) << r.err;
  // Covers both runs above: neither the broken nor the missing description produced out.hdf.
  EXPECT_EQ(dir.files(), std::vector<std::string>{"d.json"});
}

// --- table check ------------------------------------------------------------

// Each malformed variant: the line that names it, exit 1, and what the
// library's reader makes of the same table: it fails, or the table would
// mislead it (it selects nothing, or another entry than meant).
TEST(TableCheck, MalformedVariants) {
  // Each case pairs what 'table check' must say with what the library does on the same file. The
  // two can differ: check also reports tables that the library reads without complaint.
  struct Case {
    std::string name;
    std::function<void(tb::Table &)> change;
    std::string line;
    int library_status;  // get_cal_osmi at the second entry's start
  };
  // Stores a field with another type or another number of values per record; the field itself
  // stays in its vdata.
  const auto field = [](const char *vdata, const char *name, tb::StoredType type,
                        std::int32_t order) {
    tb::FieldChange c;
    c.vdata = vdata;
    c.field = name;
    c.type = type;
    c.order = order;
    return c;
  };
  // Leaves a field out of its vdata altogether, whereas omit_vdatas drops a vdata as a whole.
  const auto omit = [](const char *vdata, const char *name) {
    tb::FieldChange c;
    c.vdata = vdata;
    c.field = name;
    c.omit = true;
    return c;
  };
  using T = tb::StoredType;
  // In these cases -2 means that the reader could not read the table, -3 that it found no entry
  // for the time, and 0 that it succeeded. The last is no sign of a good table: faults in entry 0
  // go unnoticed because the search starts at the last record and takes entry 1 first. With smsec
  // 90000000 entry 1 starts after the time asked for, and entry 0 ended the day before, so the
  // result is -3.
  const Case cases[] = {
      {"vdata missing", [](auto &t) { t.omit_vdatas = {"ScanMod"}; },
       "vdata \"ScanMod\": missing (expected a vdata of this name)", -2},
      {"field missing", [&](auto &t) { t.field_changes = {omit("Mirror", "mirror5")}; },
       "vdata \"Mirror\", field \"mirror5\": missing (expected float32 with 1 value per record)",
       -2},
      {"span field missing", [&](auto &t) { t.field_changes = {omit("CalTime", "emsec")}; },
       "vdata \"CalTime\", field \"emsec\": missing (expected int32 with 1 value per record)", -2},
      {"field type",
       [&](auto &t) { t.field_changes = {field("Slopes", "slope3_40", T::int32, 8)}; },
       "vdata \"Slopes\", field \"slope3_40\": stored as int32 (expected float32)", -2},
      {"span field type",
       [&](auto &t) { t.field_changes = {field("CalTime", "sday", T::int32, 1)}; },
       "vdata \"CalTime\", field \"sday\": stored as int32 (expected int16)", -2},
      {"values per record",
       [&](auto &t) { t.field_changes = {field("ScanMod", "sm1032", T::float32, 11)}; },
       "vdata \"ScanMod\", field \"sm1032\": 11 values per record (expected 12 values per "
       "record)",
       -2},
      {"optional field of another type",
       [&](auto &t) { t.field_changes = {field("CalTime", "entry_day", T::float64, 1)}; },
       "vdata \"CalTime\", field \"entry_day\": stored as float64 (expected int16; the reader "
       "skips the field)",
       0},
      {"records missing",
       [](auto &t) {
         // The table has two entries, so with one record in "TempCorr" the missing one is record
         // 1, counted from 0.
         t.record_counts = {{"TempCorr", 1}};
       },
       "vdata \"TempCorr\", record 1: missing (expected a record for each of the 2 entries of "
       "\"CalTime\")",
       -2},
      {"no entries",
       [](auto &t) {
         // Nothing is malformed in the layout, yet a table without records can't answer for any
         // time, so check counts it as a problem.
         t.record_counts = {{"CalTime", 0}};
       },
       "vdata \"CalTime\": no records (expected one record per calibration entry; no time can be "
       "selected)",
       -3},
      {"records elsewhere", [](auto &t) { t.external_vdata = "DCs"; },
       "vdata \"DCs\": its records lie in another file (expected them in the table)", -2},
      {"header claims more records", [](auto &t) { t.claimed_caltime_records = 1000; },
       "vdata \"CalTime\": its header gives 1000 records, the file holds data for 2 (expected "
       "the data of every record)",
       -2},
      {"two of a name", [](auto &t) { t.duplicate_vdatas = {"DCs"}; },
       "vdata \"DCs\": 2 vdatas of this name (expected one; a search by name finds the first)", 0},
      {"start after end",
       [](auto &t) {
         // Moves the end before the start, 2025 day 1. The end's millisecond is left alone, which
         // is why the expected line still shows 86399999.
         t.entries[0].eyear = 2024;
         t.entries[0].eday = 200;
       },
       "vdata \"CalTime\", record 0: start 2025 day 1 msec 0 is after end 2024 day 200 msec "
       "86399999 (expected start <= end, or eyear 0 for an open entry)",
       0},
      {"millisecond beyond the day", [](auto &t) { t.entries[1].smsec = 90000000; },
       "vdata \"CalTime\", field \"smsec\", record 1: 90000000 (expected a millisecond of the "
       "day, 0..86399999)",
       -3},
      {"day beyond the year", [](auto &t) { t.entries[0].eday = 366; },
       "vdata \"CalTime\", field \"eday\", record 0: 366 (expected a day of 2026, 1..365)", 0},
  };
  for (const Case &c : cases) {
    TempDir dir;
    tb::Table table = sample_table();
    c.change(table);
    build(table, dir / "t.hdf");
    const auto r = run_osmi_l1({"table", "check", "t.hdf"}, dir.path());
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
    // The file name in front and the newline behind pin the complete line, so a case fails if text
    // is added at its end.
    EXPECT_TRUE(contains(r.out, "t.hdf: " + c.line + "\n")) << c.name << "\n" << r.out;
    // One defect must be reported once. A check that listed its consequences as further problems
    // would fail here.
    EXPECT_TRUE(contains(r.out, "t.hdf: 1 problem\n")) << c.name << "\n" << r.out;

    // Left without initial values, since only the returned status is looked at and a failed read
    // need not fill them.
    std::int16_t cy, cd;
    std::int32_t cm;
    float eoffset, egain[8], tempcorr[8], mirror[8], tc[8], tl[8], tq[8], slopes[768], dcs[768],
        scan_mod[1044];
    // Asks the library directly, not through the command, so the expected status documents the
    // reader's own behaviour.
    EXPECT_EQ(get_cal_osmi((dir / "t.hdf").c_str(), 2026, 100, 100, 0, &cy, &cd, &cm, &eoffset,
                           egain, tempcorr, mirror, tc, tl, tq, slopes, dcs, scan_mod),
              c.library_status)
        << c.name;
  }
}

TEST(TableCheck, GoodVariantsAndFilesThatAreNotTables) {
  TempDir dir;
  // "CalTime" without entry_year and entry_day is still a good table.
  build(without_entry_fields(sample_table()), dir / "t.hdf");
  auto r = run_osmi_l1({"table", "check", "t.hdf"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;

  // One file that was never HDF4 and one that is cut short share a message, because from outside
  // the two can't be told apart with certainty.
  tb::Table text = sample_table(), cut = sample_table();
  text.container = tb::Container::not_hdf;
  cut.container = tb::Container::truncated;
  cut.truncate_to = 20000;
  build(text, dir / "text.hdf");
  build(cut, dir / "cut.hdf");
  for (const char *sub : {"check", "dump"}) {
    // These messages go to standard error, while problems found inside a readable table are listed
    // on standard output.
    for (const char *file : {"text.hdf", "cut.hdf"}) {
      r = run_osmi_l1({"table", sub, file}, dir.path());
      EXPECT_EQ(r.status, 1) << sub << " " << file;
      EXPECT_TRUE(contains(r.err, std::string(file) + ": cannot be opened as an HDF4 file (not "
                                                      "HDF4, or truncated)"))
          << r.err;
    }
    r = run_osmi_l1({"table", sub, "missing.hdf"}, dir.path());
    EXPECT_EQ(r.status, 1) << sub;
    EXPECT_TRUE(contains(r.err, "missing.hdf: cannot be opened: no such file")) << r.err;
  }
}

// A vdata header that the library's own checks refuse (here "CalTime"'s record
// size set to 0, so that its fields no longer add up to it) is a problem that
// 'table check' lists, and 'table dump' fails on; HDF4 never reads the table.
TEST(TableCheck, VdataHeaderTheLibraryRefuses) {
  TempDir dir;
  build(sample_table(), dir / "t.hdf");
  // HDF4 is used only to find where the header of "CalTime" lies: VSfind gives its reference
  // number and Hoffset the position in the file. VSfind needs Vstart first. The file is closed
  // again before the bytes are changed, so that no open HDF4 handle is left on it.
  const int32 f = Hopen((dir / "t.hdf").c_str(), DFACC_READ, 0);
  ASSERT_GE(f, 0);
  Vstart(f);
  const int32 offset = Hoffset(f, DFTAG_VH, static_cast<uint16>(VSfind(f, "CalTime")));
  Vend(f);
  Hclose(f);
  // Without this stop a failed lookup would go on to overwrite bytes at a meaningless position.
  ASSERT_GT(offset, 0);
  {
    // interlace (2 bytes), record count (4), record size (2, big-endian)
    std::fstream file(dir / "t.hdf", std::ios::in | std::ios::out | std::ios::binary);
    // The record size follows 2 bytes of interlace and 4 of record count, so it starts at offset +
    // 6.
    file.seekp(offset + 6);
    // The length is given because the data consists of zero bytes, which would end a C string at
    // once. The enclosing block closes the stream, so both bytes are on disk before the command
    // runs.
    file.write("\0\0", 2);
    ASSERT_TRUE(file.good());
  }
  auto r = run_osmi_l1({"table", "check", "t.hdf"}, dir.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(contains(r.out,
                       "t.hdf: a vdata header, a vgroup or a scientific-data element (number type, "
                       "dimension record, data group, dimension) is not as HDF4 reads it (the "
                       "library's reader refuses the table)\nt.hdf: 1 problem\n"))
      << r.out << r.err;
  // Check lists the problem on standard output. Dump treats it as an error, so standard output
  // must stay empty and no partial dump appears.
  r = run_osmi_l1({"table", "dump", "t.hdf"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "t.hdf: a vdata header, a vgroup or a scientific-data element")) << r.err;
  EXPECT_TRUE(r.out.empty());
}

// Each cause why a path is no table gets its own message, found before HDF4
// is asked.
TEST(TableCheck, MessagesNameTheCause) {
  TempDir dir;
  tb::Table text = sample_table();
  text.container = tb::Container::not_hdf;
  build(text, dir / "text.hdf");
  fs::create_directory(dir / "folder.hdf");
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here. The command
  // has to recognise it beforehand, or this test would hang instead of failing.
  ASSERT_EQ(::mkfifo((dir / "fifo.hdf").c_str(), 0600), 0);
  const struct {
    const char *file, *message;
  } cases[] = {
      {"missing.hdf", "missing.hdf: cannot be opened: no such file"},
      {"folder.hdf", "folder.hdf: cannot be opened: a directory"},
      {"fifo.hdf", "fifo.hdf: cannot be opened: not a regular file (not seekable)"},
      {"text.hdf", "text.hdf: cannot be opened as an HDF4 file (not HDF4, or truncated)"},
  };
  for (const auto &c : cases) {
    for (const char *sub : {"check", "dump"}) {
      const auto r = run_osmi_l1({"table", sub, c.file}, dir.path());
      EXPECT_EQ(r.status, 1) << sub << " " << c.file;
      EXPECT_TRUE(contains(r.err, c.message)) << sub << " " << r.err;
    }
  }
  // Root reads every file whatever its mode.
  if (::geteuid() != 0) {
    // Built first and locked afterwards, since the table has to be complete for the refusal to be
    // about permission alone.
    build(sample_table(), dir / "locked.hdf");
    fs::permissions(dir / "locked.hdf", fs::perms::none);
    const auto r = run_osmi_l1({"table", "check", "locked.hdf"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "locked.hdf: cannot be opened: permission denied")) << r.err;
  }
}

// --- table dump -------------------------------------------------------------

// 'table dump --json' writes a description that 'table build' reads back as
// the same table: the dump of the rebuilt table is the same document, and the
// library reads the same bits from it, for values whose decimal text needs
// care (the float32 next to 1, the largest and the smallest float32, a
// subnormal, a negative zero) and without the optional span fields.
TEST(TableDump, JsonReadsBackAsTheSameTable) {
  TempDir dir;
  tb::Table table = sample_table();
  // A reference into the table: the edits below go into each file built from it, and the bit
  // comparisons at the end read the expected values from here.
  tb::Entry &e = table.entries[1];
  // The next float32 after 1 is about 1.00000012. Printed with six digits it would come back as 1.
  e.slopes[5] = std::nextafter(1.0f, 2.0f);
  e.dcs[700] = std::numeric_limits<float>::max();
  e.scan_mod[3] = std::numeric_limits<float>::denorm_min();
  e.scan_mod[4] = 1.17549435e-38f;
  // Negative zero equals zero under ==, so a lost sign is seen only by comparing bits.
  e.t_quadratic[2] = -0.0f;
  e.eoffset = 0.1f;
  // The second pass runs without the optional fields and reuses the file names of the first, which
  // is why the rebuild of b.hdf needs --force.
  for (const bool entry_fields : {true, false}) {
    build(entry_fields ? table : without_entry_fields(table), dir / "a.hdf");
    auto r = run_osmi_l1({"table", "dump", "a.hdf", "--json"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    osmil1_test::write_file(dir / "a.json", r.out);
    auto first = nlohmann::json::parse(r.out);
    ASSERT_EQ(run_osmi_l1({"table", "build", "a.json", "b.hdf", "--force"}, dir.path()).status, 0);
    r = run_osmi_l1({"table", "dump", "b.hdf", "--json"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    auto second = nlohmann::json::parse(r.out);
    EXPECT_EQ(first["table"], "a.hdf");
    // The "table" member holds the file name, a.hdf in one document and b.hdf in the other. It is
    // removed so that the rest can be compared as a whole.
    first.erase("table");
    second.erase("table");
    EXPECT_EQ(first, second) << entry_fields;
    EXPECT_EQ(first["entry_fields"], entry_fields);

    // The text dumps agree but for the table's name.
    const auto text_a = run_osmi_l1({"table", "dump", "a.hdf", "--entry", "1"}, dir.path());
    // The first line holds the table's name, so the comparison starts at the first newline.
    const auto text_b = run_osmi_l1({"table", "dump", "b.hdf", "--entry", "1"}, dir.path());
    EXPECT_EQ(text_a.out.substr(text_a.out.find('\n')), text_b.out.substr(text_b.out.find('\n')));

    std::int16_t cy, cd;
    std::int32_t cm;
    float eoffset, egain[8], tempcorr[8], mirror[8], tc[8], tl[8], tq[8], slopes[768], dcs[768],
        scan_mod[1044];
    // Reads the rebuilt table, so the values have gone through HDF4, decimal text and HDF4 again
    // before their bits are compared.
    ASSERT_EQ(get_cal_osmi((dir / "b.hdf").c_str(), 2026, 100, 100, 0, &cy, &cd, &cm, &eoffset,
                           egain, tempcorr, mirror, tc, tl, tq, slopes, dcs, scan_mod),
              0);
    EXPECT_BITS(eoffset, e.eoffset);
    EXPECT_BITS(slopes[5], e.slopes[5]);
    EXPECT_BITS(dcs[700], e.dcs[700]);
    EXPECT_BITS(scan_mod[3], e.scan_mod[3]);
    EXPECT_BITS(scan_mod[4], e.scan_mod[4]);
    EXPECT_BITS(tq[2], e.t_quadratic[2]);
  }
}

TEST(TableDump, TextAndJson) {
  TempDir dir;
  ASSERT_EQ(run_osmi_l1({"table", "build", kSample, "t.hdf"}, dir.path()).status, 0);
  auto r = run_osmi_l1({"table", "dump", "t.hdf"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // 2026 day 99 is April 9 (31 + 28 + 31 + 9).
  EXPECT_TRUE(contains(r.out, "entry 0: closed\n"));
  EXPECT_TRUE(contains(r.out, "  start    2025 day 001 msec 0  (2025-01-01T00:00:00.000Z)\n"));
  EXPECT_TRUE(
      contains(r.out, "  end      2026 day 099 msec 86399999  (2026-04-09T23:59:59.999Z)\n"));
  EXPECT_TRUE(contains(r.out, "entry 1: open (eyear 0: valid from its start on)\n"));
  EXPECT_TRUE(contains(r.out, "  start    2026 day 100 msec 0  (2026-04-10T00:00:00.000Z)\n"));

  const auto entries = sample_entries();
  r = run_osmi_l1({"table", "dump", "t.hdf", "--json"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  // Fatal, because the checks that follow index both entries.
  ASSERT_EQ(doc["entries"].size(), 2u);
  EXPECT_EQ(doc["entries"][1]["open"], true);
  // An open entry has no end, so its end is null instead of the year 0 that the file stores.
  EXPECT_TRUE(doc["entries"][1]["end"].is_null());
  EXPECT_EQ(doc["entries"][0]["end"]["iso"], "2026-04-09T23:59:59.999Z");
  EXPECT_EQ(doc["entries"][0]["entry"]["day"], 360);
  for (int b = 0; b < 8; ++b) {
    const auto &band = doc["entries"][1]["bands"][b];
    EXPECT_EQ(band["mirror"].get<float>(), entries[1].mirror[b]);
    EXPECT_EQ(band["t_linear"].get<float>(), entries[1].t_linear[b]);
    // The slopes are stored band after band, so band b's 96 positions start at b * 96. The
    // smallest and largest of them must match exactly after the trip through decimal text.
    const float *s = entries[1].slopes.data() + b * 96;
    EXPECT_EQ(band["slopes"]["min"].get<float>(), *std::min_element(s, s + 96));
    EXPECT_EQ(band["slopes"]["max"].get<float>(), *std::max_element(s, s + 96));
  }
  // Without --entry, an entry carries no "values" member; the single-entry dump below has it.
  EXPECT_FALSE(doc["entries"][0].contains("values"));

  // One entry in full.
  r = run_osmi_l1({"table", "dump", "t.hdf", "--entry", "1", "--json"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto one = nlohmann::json::parse(r.out);
  // With --entry 1 the list holds just that entry, so index 0 in the document is entry 1 of the
  // table.
  ASSERT_EQ(one["entries"].size(), 1u);
  const auto &values = one["entries"][0]["values"];
  // The JSON nests positions within bands, while the table code keeps one flat array: [6][77] is
  // element 6 * 96 + 77 = 653.
  EXPECT_EQ(values["slopes"][6][77].get<float>(), entries[1].slopes[6 * 96 + 77]);
  EXPECT_EQ(values["dcs"][2][5].get<float>(), entries[1].dcs[2 * 96 + 5]);
  EXPECT_EQ(values["scan_mod"].size(), 1044u);
  EXPECT_EQ(values["scan_mod"][500].get<float>(), entries[1].scan_mod[500]);
  r = run_osmi_l1({"table", "dump", "t.hdf", "--entry", "1"}, dir.path());
  // The last rows of their blocks: positions 88 to 95 and scan positions 1032 to 1043. Finding
  // them shows that the listing runs to its end.
  EXPECT_TRUE(contains(r.out, "    band 7 p 88:")) << r.out;
  EXPECT_TRUE(contains(r.out, "    k 1032:")) << r.out;

  r = run_osmi_l1({"table", "dump", "t.hdf", "--entry", "2"}, dir.path());
  // Status 2, because the argument is at fault and the table is good. Entries count from 0, so 2
  // is the first number past the end.
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "--entry 2: the table has 2 entries (0..1)")) << r.err;

  // A table the library cannot read: exit 1, pointing at table check.
  tb::Table bad = sample_table();
  // The error names the library's status and points to 'table check', which can say what exactly
  // is missing.
  bad.omit_vdatas = {"Slopes"};
  build(bad, dir / "bad.hdf");
  r = run_osmi_l1({"table", "dump", "bad.hdf"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "read_parm_data_osmi returned -2")) << r.err;
  EXPECT_TRUE(contains(r.err, "'osmi-l1 table check bad.hdf'")) << r.err;
}

// --- table select -----------------------------------------------------------

// Three entries: 0 closed over 2025; 1 open from 2026 day 101; 2 closed on
// 2026 day 100 from 12:00 to 13:53:20. Expected selections follow the rule by
// hand: the roll-over, then the last record down.
TEST(TableSelect, RollOverAndTheSearchFromTheLastRecord) {
  TempDir dir;
  tb::Table table = sample_table();
  auto &entries = table.entries;
  // The third entry starts as a copy of the open second one, so it has valid calibration values
  // and only its span needs setting.
  entries.resize(3, entries[1]);
  entries[0].syear = 2025, entries[0].sday = 1, entries[0].smsec = 0;
  entries[0].eyear = 2025, entries[0].eday = 365, entries[0].emsec = 86399999;
  // A year of 0 in eyear marks the entry as open, so its end day and end millisecond need no
  // values here.
  entries[1].syear = 2026, entries[1].sday = 101, entries[1].smsec = 0, entries[1].eyear = 0;
  entries[2].syear = 2026, entries[2].sday = 100, entries[2].smsec = 43200000;
  entries[2].eyear = 2026, entries[2].eday = 100, entries[2].emsec = 50000000;
  build(table, dir / "t.hdf");

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string selected;  // the "selected" line, or a line that must appear
    std::string search;
  };
  // The time of day is --scan-msec if given, otherwise the start's third number. Before 43200000
  // (12h) a differing end day is searched, from then on the start day. In the roll-over case day 1
  // is less than day 365, so the year becomes 2026. The records are deliberately not in time
  // order: entry 2 comes before entry 1, which shows that the search goes by record number.
  const Case cases[] = {
      // Before 12:00 with another end day: the end day is searched.
      {{"--start", "2026", "100", "43199999", "--end-day", "101"},
       0,
       "selected     entry 1 (get_index_osmi returned 1)",
       "2026 day 101 msec 43199999"},
      // At 12:00: the start day; entry 2's start equals the time.
      {{"--start", "2026", "100", "0", "--end-day", "101", "--scan-msec", "43200000"},
       0,
       "selected     entry 2 (get_index_osmi returned 2)",
       "2026 day 100 msec 43200000"},
      // A closed entry whose end equals the time.
      {{"--start", "2026", "100", "50000000"},
       0,
       "selected     entry 2",
       "2026 day 100 msec 50000000"},
      {{"--start", "2025", "365", "86399999"},
       0,
       "selected     entry 0",
       "2025 day 365 msec 86399999"},
      // Year roll-over: day 1 of the next year, before any entry holds.
      {{"--start", "2025", "365", "0", "--end-day", "1"},
       3,
       "selected     none",
       "2026 day 001 msec 0"},
      // One millisecond after entry 2 ends, before entry 1 starts.
      {{"--start", "2026", "100", "50000001"},
       3,
       "selected     none",
       "2026 day 100 msec 50000001"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"table", "select", "t.hdf"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_osmi_l1(args, dir.path());
    EXPECT_EQ(r.status, c.status) << c.search << "\n" << r.out << r.err;
    EXPECT_TRUE(contains(r.out, c.selected)) << c.search << "\n" << r.out;
    EXPECT_TRUE(contains(after(r.out, "search time  "), c.search)) << r.out;
    // Finding no entry is status 3. The search time and "selected none" still go to standard
    // output, and the library's status is explained on standard error.
    if (c.status == 3) {
      EXPECT_TRUE(contains(r.err,
                           "get_index_osmi returned -3: no calibration entry covers the "
                           "scan time"))
          << r.err;
    }
  }

  // The reasons, from the last record down to the chosen one.
  const auto r =
      run_osmi_l1({"table", "select", "t.hdf", "--start", "2025", "200", "0"}, dir.path());
  // The time lies in entry 0, the last one the search reaches, so the output has to explain both
  // rejected entries before the one that holds.
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.out,
                       "  entry 2    closed 2026 day 100 msec 43200000 .. 2026 day 100 msec "
                       "50000000: starts after the search time: does not hold\n"));
  EXPECT_TRUE(contains(r.out,
                       "  entry 1    open from 2026 day 101 msec 0: starts after the search "
                       "time: does not hold\n"));
  EXPECT_TRUE(contains(r.out,
                       "  entry 0    closed 2025 day 001 msec 0 .. 2025 day 365 msec "
                       "86399999: start <= search time <= end: holds\n"));

  // A TIME in any of the command's forms gives the same search as the three
  // numbers.
  const auto numbers = run_osmi_l1(
      {"table", "select", "t.hdf", "--start", "2026", "100", "43199999", "--end-day", "101"},
      dir.path());
  // April 10 is day 31 + 28 + 31 + 10 = 100 of 2026, and 11:59:59.999 is millisecond 43199999. The
  // whole output is compared, so the reasons must agree as well as the selected entry.
  for (const char *time : {"2026-04-10T11:59:59.999Z", "yd:2026,100,43199999"}) {
    const auto r = run_osmi_l1({"table", "select", "t.hdf", "--start", time, "--end-day", "101"},
                               dir.path());
    EXPECT_EQ(r.status, 0) << time << "\n" << r.err;
    EXPECT_EQ(r.out, numbers.out) << time;
  }

  const auto missing =
      run_osmi_l1({"table", "select", "nope.hdf", "--start", "2026", "1", "0"}, dir.path());
  // Status 1 for a missing file, as opposed to 3 for a good table that has no entry for the time.
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(contains(missing.err, "nope.hdf: cannot be opened")) << missing.err;
}

// --- demo -------------------------------------------------------------------

TEST(Demo, WritesGranulesAndTheirSummary) {
  TempDir dir;
  const int lines = 12;
  const auto r = run_osmi_l1(
      {"demo", "--out", "out", "--granules", "2", "--lines", std::to_string(lines)}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "scan lines     24 in 2 granules of 12"));
  EXPECT_TRUE(contains(r.out, "entry 2026-100T00:00:00.000Z to open"));
  for (const char *label : {"swath corners", "solar zenith", "processing"})
    EXPECT_TRUE(contains(r.out, label)) << label;

  // The second granule starts 12 lines (1.2 s) after the first.
  const fs::path out = dir / "out";
  const std::vector<std::string> expected = {
      "OSMI_L1A_20260621T100000.000.nc", "OSMI_L1A_20260621T100001.200.nc",
      "OSMI_L1B_20260621T100000.000.nc", "OSMI_L1B_20260621T100001.200.nc",
      "sample_table.hdf"};
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
  for (const std::string &nc : {expected[0], expected[2]})
    EXPECT_EQ(osmil1_test::read_file(out / nc).substr(0, 8), "\x89HDF\r\n\x1a\n") << nc;
}

TEST(Demo, FailuresWriteNothing) {
  TempDir dir;
  // A description none of whose entries covers the demo's time: no answer.
  nlohmann::json j = nlohmann::json::parse(osmil1_test::read_file(kSample));
  // Removes the open entry. The one left ends on 2026 day 99, and the demo's time, June 21, is day
  // 172.
  j["entries"].erase(1);
  osmil1_test::write_file(dir / "old.json", j.dump());
  // Neither "a" nor "b" exists yet, so the check below also covers the output directories: a run
  // without an answer must not leave them behind.
  auto r = run_osmi_l1({"demo", "--out", "a/b", "--table-json", "old.json"}, dir.path());
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(contains(r.err, "returned -3: no calibration entry covers the scan time")) << r.err;
  EXPECT_EQ(dir.files(), std::vector<std::string>{"old.json"});

  r = run_osmi_l1({"demo", "--out", "c", "--table-json", "missing.json"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "cannot read missing.json")) << r.err;

  // The output directory is a file.
  osmil1_test::write_file(dir / "file", "x");
  r = run_osmi_l1({"demo", "--out", "file"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "file is not a directory")) << r.err;
  // Covers the two runs above together: the directory "c" was not left behind, and "file" is still
  // there.
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"file", "old.json"}));
}

}  // namespace
