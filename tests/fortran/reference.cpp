// SPDX-License-Identifier: MIT
// The C side of the Fortran test: writes the test's calibration table, opens
// it for the routines that take an HDF4 file, and makes every call of the
// Fortran program through the C interface with the same inputs, in the same
// order, appending each result to one array of doubles (integers and floats
// convert to double exactly). The Fortran program makes the same calls
// through the module and compares the two arrays bit for bit.
#include <hdf/hdf.h>
#include <osmil1.h>

#include <cstdio>
#include <cstring>

#include "table/table_builder.hpp"

namespace {

struct Out {
  double *out;
  std::size_t capacity, n = 0;
  void put(double v) {
    if (n < capacity) out[n] = v;
    ++n;
  }
  template <class T>
  void put(const T *v, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) put(static_cast<double>(v[i]));
  }
};

}  // namespace

extern "C" {

// A closed entry for 2020-001 to 2025-365 and an open one from 2026-001 on,
// each parameter a distinct value of the ranges of real tables. Returns 0 on
// success.
int osmil1_test_make_table(const char *path) {
  osmi_table::Table table;
  for (int k = 0; k < 2; ++k) {
    osmi_table::Entry e;
    e.syear = k == 0 ? 2020 : 2026;
    e.sday = 1;
    e.eyear = k == 0 ? 2025 : 0;
    e.eday = k == 0 ? 365 : 0;
    e.emsec = k == 0 ? 86399999 : 0;
    const float s = 1.0f + 0.125f * static_cast<float>(k);
    e.eoffset = 0.3f * s;
    for (int b = 0; b < osmi_table::kBands; ++b) {
      const float f = static_cast<float>(b) * s;
      e.egain[b] = 1.1f + 0.07f * f;
      e.mirror[b] = 0.93f + 0.011f * f;
      e.t_const[b] = 0.97f + 0.005f * f;
      e.t_linear[b] = 3e-8f * (f - 3.7f);
      e.t_quadratic[b] = 2e-15f * (f - 4.1f);
      e.tempcorr[b] = 1e-4f * (f - 3.3f);
    }
    for (int i = 0; i < osmi_table::kBands * osmi_table::kPositions; ++i) {
      e.slopes[i] = 0.01f + 0.04f * static_cast<float>((i * 37) % 101) / 101.0f * s;
      e.dcs[i] = 20.0f + 40.0f * static_cast<float>((i * 53) % 89) / 89.0f * s;
    }
    for (int i = 0; i < osmi_table::kScanModValues; ++i)
      e.scan_mod[i] = 1.0f + 0.01f * static_cast<float>((i * 29) % 97) / 97.0f;
    table.entries.push_back(e);
  }
  const std::string err = osmi_table::build_table(table, path);
  if (!err.empty()) std::fprintf(stderr, "make_table: %s\n", err.c_str());
  return err.empty() ? 0 : 1;
}

// The table opened for get_index_osmi and read_parm_data_osmi, vdata
// interface started; -1 on failure.
int32_t osmil1_test_open_table(const char *path) {
  const int32_t id = Hopen(path, DFACC_READ, 0);
  if (id != FAIL) Vinitialize(id);
  return id;
}

void osmil1_test_close_table(int32_t id) {
  Vfinish(id);
  Hclose(id);
}

// Every call, appended to out[0 .. capacity-1]; returns how many values the
// calls give (more than capacity: the array was too short).
size_t osmil1_test_reference(const char *table, int32_t file_id, double *out, size_t capacity) {
  Out o{out, capacity};
  const char *msg = nullptr;

  // Calendar days and Julian dates.
  int m = 0, d = 0, y = 0;
  o.put(daysInYear(2024));
  o.put(daysInYear(1900));
  o.put(daysInMonth(2024, 2));
  o.put(getCalDay(2024, 60, &m, &d));
  o.put(m);
  o.put(d);
  o.put(getJulianDay(2024, 3, 1));
  o.put(julday(2026, 6, 21));
  caldat(2461213, &y, &m, &d);
  o.put(y);
  o.put(m);
  o.put(d);
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  tm.tm_year = 126;
  tm.tm_mon = 5;
  tm.tm_mday = 21;
  tm.tm_hour = 10;
  tm.tm_min = 30;
  tm.tm_sec = 15;
  o.put(tmtojul(&tm));
  jultotm(&tm, 61212.437654321);
  o.put(tm.tm_sec);
  o.put(tm.tm_min);
  o.put(tm.tm_hour);
  o.put(tm.tm_mday);
  o.put(tm.tm_mon);
  o.put(tm.tm_year);
  o.put(tm.tm_isdst);
  o.put(itojul(260621, 103015123));
  int idate = 0, itime = 0;
  jultoi(&idate, &itime, 61212.4376543);
  o.put(idate);
  o.put(itime);

  // Time scales: set, convert, and a refused conversion.
  o.put(tcset("ut1-utc", &msg, 0.25));
  o.put(tcset("tdt-utc", nullptr, 69.184));
  o.put(tconv("utc:ut1", &msg, 61212.5));
  o.put(tconv("tdt:utc", nullptr, 61212.5));
  o.put(tconv("utc:xyz", &msg, 61212.5));
  o.put(tcset("tdt-utc", &msg, 0.0));
  o.put(tconv("utc:tdt", &msg, 61212.5));

  // The leap-second list: counted, parsed, looked up; a line refused.
  const char list[] = "# a list\n2272060800 10 # 1 Jan 1972\n#@ 3991593600\n3692217600\t37\n";
  std::size_t count = 0, line = 0;
  double expires = 0.0, steps[2], offsets[2], value = 0.0;
  o.put(osmi_leap_seconds_parse(list, sizeof list - 1, 0, nullptr, nullptr, &count, &expires,
                                nullptr, nullptr));
  o.put(static_cast<double>(count));
  o.put(expires);
  o.put(osmi_leap_seconds_parse(list, sizeof list - 1, 2, steps, offsets, &count, &expires, &line,
                                &msg));
  o.put(steps, 2);
  o.put(offsets, 2);
  o.put(osmi_leap_seconds_tai_utc(count, steps, offsets, expires, 57754.5, &value));
  o.put(value);
  o.put(osmi_leap_seconds_tai_utc(count, steps, offsets, expires, 61500.0, &value));
  o.put(value);
  o.put(osmi_leap_seconds_tai_utc(count, steps, offsets, expires, 41317.0, &value));
  const char bad[] = "2272060800 10.5\n";
  o.put(osmi_leap_seconds_parse(bad, sizeof bad - 1, 2, steps, offsets, &count, &expires, &line,
                                &msg));
  o.put(static_cast<double>(line));

  // Earth orientation, Kepler's equation, the Sun.
  double eps = 0.0, epsdot = 0.0, sun[3];
  obliq(&eps, &epsdot, 61212.5);
  o.put(eps);
  o.put(epsdot);
  epsdot = 0.0;
  obliq(nullptr, &epsdot, 40000.25);
  o.put(epsdot);
  o.put(gmha(61212.437654321));
  o.put(gmhadot(61212.437654321));
  o.put(eanom(&msg, 1.0, 0.0167));
  o.put(eanom(nullptr, 10.0, 0.3));
  o.put(eanom(&msg, 1.0, 2.0));
  o.put(sunpos(sun, &msg, 61212.437654321));
  o.put(sun, 3);

  // Geodesy, one point and in batches.
  const double pos[3] = {4000000.5, 3000000.25, 3500000.125};
  double geo[3], partials[9], back[3];
  ctogd(pos, geo, partials, 0.3);
  o.put(geo, 3);
  o.put(partials, 9);
  ctogd(pos, geo, nullptr, 0.0);
  o.put(geo, 3);
  osmi_gdtoc(geo, back, partials, 0.1);
  o.put(back, 3);
  o.put(partials, 9);
  const double target[3] = {7000000.0, 1000000.0, 500000.0}, obs[3] = {0.7, 0.2, 100.0};
  double topo[3];
  ctotc(target, obs, topo, partials, 0.3);
  o.put(topo, 3);
  o.put(partials, 9);
  const double many[15] = {7000000.0, 1000000.0, 500000.0, 6500000.0, -2000000.0, 1500000.0,
                           -3000000.0, 5000000.0, 2500000.0, 100000.0, 200000.0, 6400000.0,
                           4000000.5, 3000000.25, 3500000.125};
  double geo_n[15], partials_n[45], topo_n[15];
  osmi_ctogd_n(5, many, geo_n, partials_n, 0.3);
  o.put(geo_n, 15);
  o.put(partials_n, 45);
  osmi_ctogd_n(5, many, geo_n, nullptr, 0.0);
  o.put(geo_n, 15);
  osmi_ctotc_n(5, many, 3, obs, 0, topo_n, partials_n, 0.3);
  o.put(topo_n, 15);
  o.put(partials_n, 45);
  osmi_ctotc_n(5, target, 0, geo_n, 3, topo_n, nullptr, 0.0);
  o.put(topo_n, 15);

  // View location: one line of sight and a scan line with a miss.
  const double posvel[6] = {7063136.3, 0.0, 0.0, 0.0, 1000.0, 7400.0};
  const double att[3] = {0.001, -0.002, 0.003}, view[2] = {0.1, 0.2};
  double point[3] = {0.0, 0.0, 0.0};
  o.put(locate(posvel, att, view, point));
  o.put(point, 3);
  const double views[10] = {0.0, 0.0, 0.3, 0.1, -0.4, 0.2, 1.2, 0.0, 0.05, -0.5};
  double points[15] = {};
  int status[5];
  o.put(static_cast<double>(osmi_locate_n(5, posvel, att, views, points, status)));
  o.put(status, 5);
  o.put(points, 15);

  // Calibration: the strerror texts are compared in the Fortran program.
  std::int16_t cal_year = 0, cal_day = 0;
  std::int32_t cal_msec = 0;
  static float p[8 * 6 + 1 + 768 * 2 + 1044];
  float *eoffset = p, *egain = p + 1, *tempcorr = p + 9, *mirror = p + 17, *t_const = p + 25,
        *t_linear = p + 33, *t_quadratic = p + 41, *slopes = p + 49, *dcs = p + 817,
        *scan_mod = p + 1585;
  o.put(get_cal_osmi(table, 2026, 172, 172, 36000000, &cal_year, &cal_day, &cal_msec, eoffset,
                     egain, tempcorr, mirror, t_const, t_linear, t_quadratic, slopes, dcs,
                     scan_mod));
  o.put(cal_year);
  o.put(cal_day);
  o.put(cal_msec);
  o.put(p, sizeof p / sizeof p[0]);
  o.put(get_cal_osmi(table, 2019, 5, 5, 0, &cal_year, &cal_day, &cal_msec, eoffset, egain,
                     tempcorr, mirror, t_const, t_linear, t_quadratic, slopes, dcs, scan_mod));
  const int index = get_index_osmi(file_id, 2024, 366, 1, 1000, &cal_year, &cal_day, &cal_msec);
  o.put(index);
  o.put(cal_year);
  o.put(cal_day);
  o.put(cal_msec);
  o.put(read_parm_data_osmi(file_id, 0, index, eoffset, egain, tempcorr, mirror, t_const,
                            t_linear, t_quadratic, slopes, dcs, scan_mod));
  o.put(p, sizeof p / sizeof p[0]);

  constexpr int npix = 16;
  std::int16_t counts[8 * npix];
  for (int i = 0; i < 8 * npix; ++i) counts[i] = static_cast<std::int16_t>(100 + (37 * i) % 900);
  float calibrated[8 * npix] = {};
  o.put(calibrate_l1a_osmi(table, 2026, 172, 36000000, 172, 36000100, 0, 1, npix, 17, 0, 0, 25,
                           counts, calibrated));
  o.put(calibrated, 8 * npix);
  o.put(calibrate_l1a_osmi(table, 2026, 172, 36000000, 172, 36000100, 0, 1, npix, 96, 0, 0, 25,
                           counts, calibrated));
  osmi_cal_context *ctx = osmi_cal_context_create();
  o.put(osmi_cal_context_calibrate(ctx, table, 2026, 172, 36000000, 172, 36200000, 0, 1, npix, 60,
                                   0, 0, 30, counts, calibrated));
  o.put(calibrated, 8 * npix);
  o.put(osmi_cal_context_calibrate(ctx, "no such table", 2025, 1, 0, 1, 0, 0, 1, npix, 60, 0, 0,
                                   30, counts, calibrated));
  osmi_cal_context_destroy(ctx);
  return o.n;
}

}  // extern "C"
