// SPDX-License-Identifier: MIT
// The Level-1A -> Level-1B step run by the real command on a small granule
// written here with the netCDF C API: every variable of the product read back
// with the netCDF C API and compared by bits with the library's routines
// called one by one; every bad input refused with its message and status,
// leaving nothing behind and no existing output touched.
#include <gtest/gtest.h>
#include <netcdf.h>
#include <osmil1.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "table/table_builder.hpp"
#include "table/table_json.hpp"
#include "support/ellipsoid.hpp"
#include "tools/run_command.hpp"

namespace {

namespace fs = std::filesystem;
namespace tb = osmi_table;
using osmil1_test::run_osmi_l1;
using osmil1_test::TempDir;

// The product is compared bit for bit, so this literal and the order in which it is used in
// degrees() and in the zenith angles are part of the expected result.
constexpr double kPi = 3.141592653589793;

bool contains(const std::string &haystack, const std::string &needle) {
  return haystack.find(needle) != std::string::npos;
}

// The small granule: 4 lines, 12 pixels, across midnight (scan_msec carried
// past 86399999). Pixel 0 looks 75 degrees off nadir and misses the Earth;
// pixel 11 looks up, away from the Earth, so its meeting points are behind;
// line 3's position lies inside the Earth, where no ground point can be found.
// Pixel 1 of band 2 has count 0 (below the DC value) and pixel 2 of band 5
// count 3000 (above DC + 1023).
struct Granule {
  // Several expectations are written out from these sizes: the progress bar totals of 4/4 and 8/8
  // lines, and the pixel numbers singled out in the constructor.
  static constexpr int kLines = 4, kPixels = 12;
  // Day 172 of 2026 is 21 June, the date that appears in the time units and in the time_coverage
  // attributes checked below.
  std::int16_t start_year = 2026, start_day = 172, end_day = 173;
  std::int32_t start_msec = 86399800;
  // Ordered by line, then band, then pixel, as the file variable is: the element for line i, band
  // b, pixel p is (i * 8 + b) * kPixels + p.
  std::vector<std::int16_t> counts;
  std::vector<std::int32_t> scan_msec, pos_index;
  std::vector<double> time;  // scan_msec, in milliseconds since 2026-06-21
  std::vector<std::int16_t> temperature;
  std::vector<double> orbit, attitude, view;
  std::string frame = "earth-fixed";

  Granule() {
    for (int i = 0; i < kLines; ++i) {
      scan_msec.push_back(start_msec + 100 * i);
      time.push_back(static_cast<double>(scan_msec.back()));
      // Gives 10, 35, 60 and 85, four different positions that all stay within the accepted 0..95.
      pos_index.push_back(10 + 25 * i);
      temperature.push_back(static_cast<std::int16_t>(20 + i));
      const double u = 0.3 + 0.001 * i, r = i == 3 ? 6.0e6 : 7.0631363e6;
      const double v = 7.5e3;
      // Position first, then velocity. The x and z parts of the velocity are the direction (-sin
      // u, cos u), at right angles to the radius, so the platform moves along its orbit.
      const double pv[6] = {r * std::cos(u), 0.2e6, r * std::sin(u), -v * std::sin(u), 30.0,
                            v * std::cos(u)};
      orbit.insert(orbit.end(), pv, pv + 6);
      const double att[3] = {0.001 * i, -0.0005, 0.0003};
      attitude.insert(attitude.end(), att, att + 3);
      // Each line, band and pixel shifts the count by its own step, so swapped indices would show
      // up in the comparison. The largest value is 100 + 259 + 583 + 33 = 975, below 1023.
      for (int b = 0; b < 8; ++b)
        for (int p = 0; p < kPixels; ++p)
          counts.push_back(static_cast<std::int16_t>(100 + 37 * b + 53 * p + 11 * i));
    }
    for (int i = 0; i < kLines; ++i) {
      counts[(i * 8 + 2) * kPixels + 1] = 0;
      counts[(i * 8 + 5) * kPixels + 2] = 3000;
    }
    // Two angles per pixel, in radians, shared by all lines. The second is 1.31 (75 degrees) for
    // pixel 0 and 3.0 (172 degrees) for pixel 11; between them it runs evenly from 0.41 at pixel 1
    // to -0.40 at pixel 10.
    for (int p = 0; p < kPixels; ++p) {
      view.push_back(0.002 * p);
      view.push_back(p == 0 ? 1.31 : p == 11 ? 3.0 : 0.5 - 0.09 * p);
    }
  }
};

// What a test changes in the granule file: a variable left out or given
// another type or dimensions, a dimension's length, a global attribute left
// out or set, a value.
struct Change {
  // Left empty, these match no variable name, so a default Change writes the granule as it stands.
  std::string skip_variable, retype_variable, reshape_variable;
  // Read only together with retype_variable, just as dims is read only together with
  // reshape_variable.
  nc_type type = NC_NAT;
  std::vector<std::string> dims;
  // Any length other than 8 also stops write_granule from writing data for every variable, since
  // the arrays are laid out for 8 bands.
  int band_length = 8;
  // Takes effect only for the attributes written through att16: start_year, start_day and end_day.
  std::string skip_attribute;
  std::string table = "table.hdf";
  int pos_index0 = -1;
  std::int16_t start_year = 0;  // 0: the granule's own
};

// ASSERT_EQ needs a function returning void and leaves only that function. A failed netCDF call
// therefore marks the test as failed, but write_granule carries on with its next call.
void ok(int status) { ASSERT_EQ(status, NC_NOERR) << nc_strerror(status); }

// Works in two passes: dimensions, variables and attributes are defined first, and the data are
// written after nc_enddef. The changes are applied while defining, except for pos_index0, which
// alters the data.
void write_granule(const fs::path &path, const Granule &g, const Change &c = {}) {
  int id;
  ok(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &id));
  std::map<std::string, int> dim;
  const std::pair<const char *, int> dims[] = {{"line", Granule::kLines}, {"band", c.band_length},
                                               {"pixel", Granule::kPixels}, {"orbit_state", 6},
                                               {"attitude_axis", 3}, {"view_axis", 2}};
  for (const auto &[name, n] : dims) ok(nc_def_dim(id, name, n, &dim[name]));
  // The data pointer is borrowed from the granule, which must stay alive and unchanged until the
  // writes at the end.
  struct Var {
    std::string name;
    nc_type type;
    std::vector<std::string> dims;
    const void *data;
  };
  // Each type must be the element type of the vector beside it, because nc_put_var takes the
  // memory to be of the variable's own type and converts nothing.
  std::vector<Var> vars = {{"counts", NC_SHORT, {"line", "band", "pixel"}, g.counts.data()},
                           {"scan_msec", NC_INT, {"line"}, g.scan_msec.data()},
                           {"time", NC_DOUBLE, {"line"}, g.time.data()},
                           {"pos_index", NC_INT, {"line"}, g.pos_index.data()},
                           {"temperature", NC_SHORT, {"line"}, g.temperature.data()},
                           {"orbit", NC_DOUBLE, {"line", "orbit_state"}, g.orbit.data()},
                           {"attitude", NC_DOUBLE, {"line", "attitude_axis"}, g.attitude.data()},
                           {"view_angles", NC_DOUBLE, {"pixel", "view_axis"}, g.view.data()}};
  // Variable ids and data kept for after the define stage; only variables defined exactly as the
  // granule holds them get in.
  std::vector<std::pair<int, const void *>> puts;
  for (Var &v : vars) {
    if (v.name == c.skip_variable) continue;
    // A variable with a changed type or shape is defined but gets no data, since nc_put_var would
    // read the vector by the new definition. The 384 counts declared as int32 would be read as
    // 1536 bytes from a vector of 768.
    bool as_given = true;
    if (v.name == c.retype_variable) v.type = c.type, as_given = false;
    if (v.name == c.reshape_variable) v.dims = c.dims, as_given = false;
    if (c.band_length != 8) as_given = false;
    std::vector<int> ids;
    // Names must be among the six dimensions above: the map would quietly add an unknown one with
    // id 0, which netCDF would take as a valid dimension.
    for (const auto &d : v.dims) ids.push_back(dim[d]);
    int var;
    ok(nc_def_var(id, v.name.c_str(), v.type, static_cast<int>(ids.size()), ids.data(), &var));
    // The date here must be the granule's start day, as the millisecond values in time count from
    // its midnight.
    const std::string units = v.name == "time" ? "milliseconds since 2026-06-21 00:00:00" : "1";
    ok(nc_put_att_text(id, var, "units", units.size(), units.c_str()));
    if (v.name == "orbit") ok(nc_put_att_text(id, var, "frame", g.frame.size(), g.frame.c_str()));
    if (as_given) puts.emplace_back(var, v.data);
  }
  const auto att16 = [&](const char *name, std::int16_t v) {
    if (c.skip_attribute != name) ok(nc_put_att_short(id, NC_GLOBAL, name, NC_SHORT, 1, &v));
  };
  att16("start_year", c.start_year != 0 ? c.start_year : g.start_year);
  att16("start_day", g.start_day);
  att16("end_day", g.end_day);
  ok(nc_put_att_int(id, NC_GLOBAL, "start_msec", NC_INT, 1, &g.start_msec));
  ok(nc_put_att_text(id, NC_GLOBAL, "instrument", 4, "OSMI"));
  ok(nc_put_att_text(id, NC_GLOBAL, "calibration_table", c.table.size(), c.table.c_str()));
  ok(nc_enddef(id));
  // A copy, because the granule is const and may be used again by the caller.
  std::vector<std::int32_t> pos = g.pos_index;
  if (c.pos_index0 >= 0) pos[0] = c.pos_index0;
  for (auto [var, data] : puts) {
    char name[NC_MAX_NAME + 1];
    // The name is asked back from the file, since only the id was kept and pos_index has to be
    // written from the altered copy.
    ok(nc_inq_varname(id, var, name));
    ok(nc_put_var(id, var, std::string(name) == "pos_index" ? pos.data() : data));
  }
  ok(nc_close(id));
}

tb::Table sample_table() {
  const std::string path = OSMI_L1_SAMPLE_JSON;
  return tb::table_from_json(osmil1_test::read_file(path), path);
}

// A variable of the product, read with the netCDF C API.
template <class T>
std::vector<T> read_var(int id, const char *name, std::size_t n) {
  // EXPECT is used because this function returns a value, which ASSERT does not allow. T must be
  // the variable's own type and n its full element count: nc_get_var converts nothing and writes
  // the whole variable into the buffer.
  int var;
  EXPECT_EQ(nc_inq_varid(id, name, &var), NC_NOERR) << name;
  std::vector<T> v(n);
  EXPECT_EQ(nc_get_var(id, var, v.data()), NC_NOERR) << name;
  return v;
}

std::string text_att(int id, int var, const char *name) {
  std::size_t len = 0;
  // The length is asked first because netCDF text attributes carry no terminating zero. A missing
  // attribute comes back as a visible word, so the comparison fails with a readable message.
  if (nc_inq_attlen(id, var, name, &len) != NC_NOERR) return "<missing>";
  std::string s(len, '\0');
  nc_get_att_text(id, var, name, s.data());
  return s;
}

// Index of the first element whose bits differ, or -1.
template <class T>
long first_difference(const std::vector<T> &a, const std::vector<T> &b) {
  // Different lengths count as a difference at index 0, so an empty or short vector cannot pass as
  // equal.
  if (a.size() != b.size()) return 0;
  // Comparing bytes is stricter than ==: 0.0 and -0.0 differ, while two NaNs with the same bits
  // are equal.
  for (std::size_t k = 0; k < a.size(); ++k)
    if (std::memcmp(&a[k], &b[k], sizeof(T)) != 0) return static_cast<long>(k);
  return -1;
}

// Multiplies before dividing, in double, and rounds to float once at the end. Another order could
// change the last bit.
float degrees(double rad) { return static_cast<float>((rad * 180.0) / kPi); }

// Every variable of the product against the library's routines called one by
// one, for an Earth-fixed and a celestial orbit.
TEST(L1b, EveryVariableHasTheLibrarysBits) {
  struct Case {
    std::string frame;
    double tdt_utc, ut1_utc;  // 0: the library's defaults
  };
  for (const Case &c : {Case{"earth-fixed", 0, 0}, Case{"celestial-of-date", 0, 0},
                        Case{"celestial-of-date", 69.184, -0.1234}}) {
    const std::string &frame = c.frame;
    SCOPED_TRACE(frame + (c.ut1_utc != 0 ? " with offsets" : ""));
    // These offsets are state of the library inside the test process. They are set on each pass,
    // zeros included, so that one case does not leak into the next; the command gets its own
    // through the options below.
    ASSERT_EQ(tcset("tdt-utc", nullptr, c.tdt_utc), 0);
    ASSERT_EQ(tcset("ut1-utc", nullptr, c.ut1_utc), 0);
    TempDir dir;
    ASSERT_EQ(tb::build_table(sample_table(), (dir / "table.hdf").string()), "");
    Granule g;
    g.frame = frame;
    write_granule(dir / "OSMI_L1A_x.nc", g);
    std::vector<std::string> args = {"l1b", "OSMI_L1A_x.nc"};
    // The option texts must spell the same numbers as the third Case, or the command and the
    // expected values would be computed with different offsets.
    if (c.ut1_utc != 0)
      args.insert(args.end(), {"--tdt-utc", "69.184", "--ut1-utc", "-0.1234"});
    const auto r = run_osmi_l1(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no progress bar off a terminal

    const std::size_t L = Granule::kLines, P = Granule::kPixels, N = L * P;
    const float fill = NC_FILL_FLOAT;
    // Entries 0 to 6 hold the geometry and 7 to 14 the eight bands, in the order of the names
    // array below. All start at the fill value, so a pixel that leaves the loop early is expected
    // to keep fill in its geometry.
    std::vector<float> want[15];
    for (auto &w : want) w.assign(N, fill);
    std::vector<std::uint8_t> want_flag(N, 0);
    // Seconds of the start day: each millisecond count over 1000, one
    // correctly rounded division.
    std::vector<double> want_time;
    for (std::int32_t ms : g.scan_msec) want_time.push_back(static_cast<double>(ms) / 1000.0);
    const std::string table = (dir / "table.hdf").string();
    std::int16_t cy, cd;
    std::int32_t cm;
    float eo, eg[8], tcorr[8], mir[8], t0[8], t1[8], t2[8], slopes[768], dcs[768], sm[1044];
    ASSERT_EQ(get_cal_osmi(table.c_str(), g.start_year, g.start_day, g.end_day, g.scan_msec[0],
                           &cy, &cd, &cm, &eo, eg, tcorr, mir, t0, t1, t2, slopes, dcs, sm),
              0);
    int month, mday;
    getCalDay(g.start_year, g.start_day, &month, &mday);
    for (std::size_t i = 0; i < L; ++i) {
      // One line of calibrated values, band after band, so band b and pixel p are at b * P + p.
      std::vector<float> cal(8 * P);
      ASSERT_EQ(calibrate_l1a_osmi(table.c_str(), g.start_year, g.start_day, g.start_msec,
                                   g.end_day, g.scan_msec[i], 0, 1, P, g.pos_index[i], 0, 0,
                                   g.temperature[i], g.counts.data() + i * 8 * P, cal.data()),
                0);
      const double rjd = (static_cast<double>(julday(g.start_year, month, mday) - 2400000) - 0.5) +
                         static_cast<double>(g.scan_msec[i]) / 86400000.0;
      const double gst = gmha(tconv("utc:ut1", nullptr, rjd));
      // Angle for turning orbit-based vectors into the Earth-fixed frame; zero when the orbit is
      // already in it. The Sun vector needs gst in both cases.
      const double gha = frame == "earth-fixed" ? 0.0 : gst;
      double sun[3];
      ASSERT_EQ(sunpos(sun, nullptr, tconv("utc:tdt", nullptr, rjd)), 0);
      const double *pv = g.orbit.data() + 6 * i;
      // Inside the ellipsoid, by its equation with b^2 = a^2 (1 - e^2).
      const double a2 = osmil1_test::kA * osmil1_test::kA;
      // Such a line is recognised here, before locate is called, and gets its own flag value.
      const bool inside = (pv[0] * pv[0] + pv[1] * pv[1]) / a2 + pv[2] * pv[2] / (a2 * (1.0 - osmil1_test::kE2)) <= 1.0;
      for (std::size_t p = 0; p < P; ++p) {
        const std::size_t k = i * P + p;
        for (int b = 0; b < 8; ++b) {
          // Stored before any geometry check, so a pixel without a ground point still has
          // calibrated band values in the product.
          want[7 + b][k] = cal[b * P + p];
          // The 96 dark values of a band are read from the end: pos_index 10 uses entry 85, which
          // for band 2 is dcs[277]. A pos_index within 0..95 keeps the index inside its own band.
          const float v = static_cast<float>(g.counts[(i * 8 + b) * P + p]) -
                          dcs[b * 96 + 95 - g.pos_index[i]];
          // Any one band out of range flags the whole pixel. Both tests are strict, so 0 and 1023
          // themselves raise nothing, and the bits add to the geometry flags set below.
          if (v < 0.0f) want_flag[k] |= 4;
          if (v > 1023.0f) want_flag[k] |= 8;
        }
        if (inside) {
          want_flag[k] |= 16;
          continue;
        }
        double point[3], geo[3], sun_t[3], sc_t[3];
        const int where = locate(pv, g.attitude.data() + 3 * i, g.view.data() + 2 * p, point);
        if (where != 0) {
          // Status 1 from locate becomes bit 1 and any other non-zero status becomes bit 2. Either
          // way the geometry stays at fill.
          want_flag[k] |= where == 1 ? 1 : 2;
          continue;
        }
        // Gives geodetic latitude, longitude and height, which the two calls after it need as the
        // observing place.
        ctogd(point, geo, nullptr, gha);
        // The Sun is rotated by gst even for an Earth-fixed orbit, while the spacecraft uses gha,
        // the angle that belongs to the orbit's frame.
        ctotc(sun, geo, sun_t, nullptr, gst);
        ctotc(pv, geo, sc_t, nullptr, gha);
        // The library gives elevation in element 1 and azimuth in element 0; zenith angle is a
        // quarter turn less the elevation, subtracted in radians before the conversion to degrees.
        const double half_pi = 0.5 * kPi;
        const float values[7] = {degrees(geo[0]),           degrees(geo[1]),
                                 static_cast<float>(geo[2]), degrees(half_pi - sun_t[1]),
                                 degrees(sun_t[0]),          degrees(half_pi - sc_t[1]),
                                 degrees(sc_t[0])};
        for (int v = 0; v < 7; ++v) want[v][k] = values[v];
      }
    }
    // The fixture reaches every flag.
    for (std::uint8_t bit : {1, 2, 4, 8, 16})
      EXPECT_TRUE(std::any_of(want_flag.begin(), want_flag.end(), [&](std::uint8_t f) { return f & bit; }))
          << int(bit);

    int id;
    ASSERT_EQ(nc_open((dir / "OSMI_L1B_x.nc").c_str(), NC_NOWRITE, &id), NC_NOERR);
    // Must keep the order of want: the seven geometry values first, then the bands from index 7.
    const char *names[15] = {"latitude", "longitude", "height", "solar_zenith_angle",
                             "solar_azimuth_angle", "sensor_zenith_angle", "sensor_azimuth_angle",
                             "band_412", "band_443", "band_490", "band_510", "band_555",
                             "band_670", "band_765", "band_865"};
    for (int v = 0; v < 15; ++v)
      EXPECT_EQ(first_difference(read_var<float>(id, names[v], N), want[v]), -1) << names[v];
    EXPECT_EQ(first_difference(read_var<std::uint8_t>(id, "quality_flag", N), want_flag), -1);
    EXPECT_EQ(first_difference(read_var<double>(id, "time", L), want_time), -1);
    int time_var;
    ASSERT_EQ(nc_inq_varid(id, "time", &time_var), NC_NOERR);
    // The product counts seconds, unlike the granule's milliseconds, from the same midnight.
    EXPECT_EQ(text_att(id, time_var, "units"), "seconds since 2026-06-21 00:00:00");
    // The entry dates are those of the sample table's entry in force on day 172, so editing that
    // table means editing these two lines.
    EXPECT_EQ(text_att(id, NC_GLOBAL, "calibration_entry_start"), "2026-100T00:00:00.000Z");
    EXPECT_EQ(text_att(id, NC_GLOBAL, "calibration_entry_end"), "open");
    EXPECT_EQ(text_att(id, NC_GLOBAL, "time_coverage_start"), "2026-06-21T23:59:59.800Z");
    EXPECT_EQ(text_att(id, NC_GLOBAL, "time_coverage_end"), "2026-06-22T00:00:00.100Z");
    EXPECT_EQ(text_att(id, NC_GLOBAL, "orbit_frame"), frame);
    // The first 22 characters are left out of the comparison. The options stand before the file
    // name in the history, although the command was given the file first.
    EXPECT_EQ(text_att(id, NC_GLOBAL, "history").substr(22),
              c.ut1_utc != 0 ? "osmi-l1 l1b --tdt-utc 69.184 --ut1-utc -0.1234 OSMI_L1A_x.nc"
                             : "osmi-l1 l1b OSMI_L1A_x.nc");
    nc_close(id);
  }
  // Puts the library's defaults back, so that later tests in the same process do not inherit the
  // last case's offsets.
  ASSERT_EQ(tcset("tdt-utc", nullptr, 0.0), 0);
  ASSERT_EQ(tcset("ut1-utc", nullptr, 0.0), 0);
}

// Runs `osmi-l1 l1b` with a file-size limit through the shell, so that
// writes fail as on a full disk (the command ignores SIGXFSZ itself).
osmil1_test::Result run_on_full_disk(const std::vector<std::string> &args, const fs::path &cwd) {
  // exec puts the command in the shell's place, so the status is its own and the limit set just
  // before still applies. Folder and arguments are wrapped in single quotes and must not contain
  // any.
  std::string cmd = "cd '" + cwd.string() + "' && ulimit -f 16 && exec '" +
                    std::string(OSMI_L1_EXE) + "'";
  for (const std::string &a : args) cmd += " '" + a + "'";
  cmd += " >out.txt 2>err.txt";
  const int rc = std::system(cmd.c_str());
  // A command ended by a signal is reported as 128, which no test takes for an ordinary refusal.
  osmil1_test::Result r{WIFEXITED(rc) ? WEXITSTATUS(rc) : 128, osmil1_test::read_file(cwd / "out.txt"),
                      osmil1_test::read_file(cwd / "err.txt")};
  // The captured output must go before returning, as the caller compares the folder's file list
  // with the one taken before the run.
  fs::remove(cwd / "out.txt");
  fs::remove(cwd / "err.txt");
  return r;
}

// Each bad input: exit status 1, a message naming the file and what is wrong,
// and the folder as it was (an existing output unchanged).
TEST(L1b, BadInputIsRefusedAndLeavesNothing) {
  struct Case {
    const char *what;
    Change change;
    std::vector<std::string> args;  // after "l1b in.nc"
    std::string message;
    bool full_disk = false;
  };
  // Each of these carries a single change, so the expected message can only come from that one.
  Change missing, retyped, reshaped, band7, pos96, no_day, path_table, no_table, year_max;
  // The largest int16 value: it can be stored in the attribute but lies beyond the accepted years.
  year_max.start_year = 32767;
  missing.skip_variable = "orbit";
  retyped.retype_variable = "counts";
  retyped.type = NC_INT;
  reshaped.reshape_variable = "view_angles";
  // The second dimension keeps a valid name but has length 6 instead of 2.
  reshaped.dims = {"pixel", "orbit_state"};
  band7.band_length = 7;
  // The first value past the accepted range of 0..95.
  pos96.pos_index0 = 96;
  no_day.skip_attribute = "start_day";
  path_table.table = "../table.hdf";
  no_table.table = "old.hdf";
  // The messages are matched as parts of standard error. Those with numbers follow from the
  // fixtures: 172T23:59:59.800Z is the granule's start_day and start_msec.
  const std::vector<Case> cases = {
      {"missing variable", missing, {}, "in.nc: variable \"orbit\" is missing"},
      {"wrong type", retyped, {},
       "in.nc: variable \"counts\" must be int16 (line, band, pixel), found int32 (line, band, pixel)"},
      {"wrong shape", reshaped, {},
       "in.nc: variable \"view_angles\" must be double (pixel, view_axis), found double (pixel, orbit_state)"},
      {"wrong band count", band7, {}, "in.nc: dimension \"band\" has length 7, must be 8"},
      {"pos_index out of range", pos96, {}, "in.nc: variable \"pos_index\" at line 0 is 96, outside 0..95"},
      {"missing attribute", no_day, {}, "in.nc: global attribute \"start_day\" is missing"},
      {"start year beyond the calendar", year_max, {},
       "in.nc: global attribute \"start_year\" is 32767, outside 1859..9999"},
      {"table outside the folder", path_table, {},
       "in.nc: global attribute \"calibration_table\" is \"../table.hdf\", not a file name"},
      {"no entry covers the start", no_table, {},
       "in.nc: the start 2026-172T23:59:59.800Z (global attributes \"start_year\", \"start_day\", "
       "\"start_msec\") is covered by no entry of old.hdf, whose entries span "
       "2025-001T00:00:00.000Z to 2026-099T23:59:59.999Z"},
      {"table that fails", {}, {"--table", "junk.hdf"},
       "junk.hdf: cannot be opened as an HDF4 file"},
      {"output exists", {}, {"-o", "old.nc"}, "old.nc exists; use --force to replace it"},
      {"output folder missing", {}, {"-o", "nowhere/out.nc"}, "nowhere/out.nc: cannot write: No such file"},
      {"full disk", {}, {"-o", "out.nc"}, "out.nc: cannot write: file too large", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    tb::Table table = sample_table();
    ASSERT_EQ(tb::build_table(table, (dir / "table.hdf").string()), "");
    // Taking out the second entry leaves old.hdf ending at day 99 of 2026, so the granule's start
    // on day 172 is not covered. The sample table must therefore have at least two entries.
    table.entries.erase(table.entries.begin() + 1);
    ASSERT_EQ(tb::build_table(table, (dir / "old.hdf").string()), "");
    osmil1_test::write_file(dir / "junk.hdf", "not a table");
    // Present in every case, as the target of the "output exists" case and as a witness that the
    // other refusals leave it alone.
    osmil1_test::write_file(dir / "old.nc", "an older product");
    write_granule(dir / "in.nc", Granule(), c.change);
    // Listed after all inputs are in place, so anything extra afterwards, such as a partial or
    // temporary output, was left by the command.
    const auto before = dir.files();
    std::vector<std::string> args = {"l1b", "in.nc"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = c.full_disk ? run_on_full_disk(args, dir.path()) : run_osmi_l1(args, dir.path());
    // Status 1 stands for a granule that failed; a wrong command line gives 2, as the next test
    // checks.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "osmi-l1 l1b: ")) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_EQ(dir.files(), before);
    EXPECT_EQ(osmil1_test::read_file(dir / "old.nc"), "an older product");
  }
}

// --force replaces an existing product; several granules fail one by one and
// the others are still made.
TEST(L1b, ForceReplacesAndOneBadGranuleSparesTheOthers) {
  TempDir dir;
  ASSERT_EQ(tb::build_table(sample_table(), (dir / "table.hdf").string()), "");
  write_granule(dir / "a_L1A.nc", Granule());
  Change missing;
  missing.skip_variable = "counts";
  write_granule(dir / "b_L1A.nc", Granule(), missing);
  write_granule(dir / "c.nc", Granule());
  // Sits where the product of a_L1A.nc goes, so without --force that granule would be refused.
  osmil1_test::write_file(dir / "a_L1B.nc", "old");
  auto r = run_osmi_l1({"l1b", "a_L1A.nc", "b_L1A.nc", "c.nc", "--force", "--jobs", "2"}, dir.path());
  // One failure is enough for status 1, even though two products were made.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "b_L1A.nc: variable \"counts\" is missing")) << r.err;
  EXPECT_TRUE(contains(r.err, "1 of 3 granules failed")) << r.err;
  // There is no b_L1B.nc. The output name replaces L1A by L1B, and c.nc, which has no L1A in its
  // name, becomes c_L1B.nc.
  EXPECT_EQ(dir.files(), (std::vector<std::string>{"a_L1A.nc", "a_L1B.nc", "b_L1A.nc", "c.nc",
                                                   "c_L1B.nc", "table.hdf"}));
  // A netCDF-4 file is an HDF5 file, whose signature has the letters HDF after its first byte, so
  // this shows that the old text was replaced.
  EXPECT_EQ(osmil1_test::read_file(dir / "a_L1B.nc").substr(1, 3), "HDF");

  // -o with several granules must name a folder.
  r = run_osmi_l1({"l1b", "a_L1A.nc", "c.nc", "-o", "x.nc"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "-o names one output file")) << r.err;
}

// The progress bar shows on a terminal (here the pseudo-terminal of
// script(1)) and not with --quiet; off a terminal, EveryVariableHasTheLibrarysBits
// sees an empty standard error.
TEST(L1b, ProgressBarOnATerminalOnly) {
  if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script(1) is not installed";
  TempDir dir;
  ASSERT_EQ(tb::build_table(sample_table(), (dir / "table.hdf").string()), "");
  write_granule(dir / "in_L1A.nc", Granule());
  write_granule(dir / "two_L1A.nc", Granule());
  // One granule's length comes from its own read, several granules' from a
  // count before any.
  for (const auto &[inputs, quiet, lines] :
       {std::tuple{"in_L1A.nc", false, "] 4/4 lines"}, std::tuple{"in_L1A.nc two_L1A.nc", false, "] 8/8 lines"},
        std::tuple{"in_L1A.nc", true, ""}}) {
    // script's -e option passes on the command's exit status, without which the check on
    // std::system would prove nothing. --force is needed because the product of in_L1A.nc is still
    // there from the pass before.
    const std::string cmd = "cd '" + dir.path().string() + "' && /usr/bin/script -qec \"'" +
                            std::string(OSMI_L1_EXE) + "' l1b " + inputs + " --force" +
                            (quiet ? " --quiet" : "") + "\" /dev/null > tty.txt";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string shown = osmil1_test::read_file(dir / "tty.txt");
    if (quiet) {
      // Everything written to the terminal is captured, so --quiet must silence a successful run
      // completely, not just hide the bar.
      EXPECT_EQ(shown, "");
    } else {
      EXPECT_TRUE(contains(shown, lines)) << shown;
      EXPECT_TRUE(contains(shown, "lines/s")) << shown;
      EXPECT_TRUE(contains(shown, "left")) << shown;
    }
  }
}

}  // namespace
