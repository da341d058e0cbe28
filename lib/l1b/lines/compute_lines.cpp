// SPDX-License-Identifier: MIT
#include "l1b/lines/compute_lines.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "error/error.hpp"
#include "l1b/lines/granule_time.hpp"

namespace osmi_l1b {

namespace {

using Clock = std::chrono::steady_clock;

// Single definition of pi for the file, taken from the library so that the degree conversion and
// its routines agree.
constexpr double kPi = OSMI_PI;
constexpr double kHalfPi = 0.5 * kPi;
constexpr float kFill = NC_FILL_FLOAT;

// Radians to degrees, stored as float: times 180, then over pi.
float degrees(double rad) { return static_cast<float>((rad * 180.0) / kPi); }

// Whether a line's orbit and attitude are a state a ground point can be found
// from: every value finite, the position outside the ellipsoid, and a
// velocity of its own direction, neither zero nor along the position, with no
// square overflowing (locate's frame is undefined otherwise).
bool navigable(const double *pv, const double *att) {
  // Checks all six orbit values first, because the arithmetic below would spread a single NaN or
  // infinity into every later test.
  for (int k = 0; k < 6; ++k)
    if (!std::isfinite(pv[k])) return false;
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(att[k])) return false;
  const double x = pv[0], y = pv[1], z = pv[2], vx = pv[3], vy = pv[4], vz = pv[5];
  const double r2 = x * x + y * y + z * z, v2 = vx * vx + vy * vy + vz * vz;
  if (!std::isfinite(r2) || !std::isfinite(v2)) return false;
  // The left side is 1.0 on the ellipsoid's surface and the comparison is strict, so a position on
  // or inside it is refused; on the equator at twice the equatorial radius it is 4 and passes.
  if (!((x * x + y * y) / kEllipsoidA2 + (z * z) / kEllipsoidB2 > 1.0)) return false;
  const double cx = y * vz - z * vy, cy = z * vx - x * vz, cz = x * vy - y * vx;
  // Zero when the velocity is zero or parallel to the position. It can overflow although r2 and v2
  // did not: perpendicular vectors of length 1e100 have finite squares of 1e200, but c2 would be
  // 1e400, hence the isfinite test on it too.
  const double c2 = cx * cx + cy * cy + cz * cz;
  return std::isfinite(c2) && c2 > 0.0;
}

}  // namespace

LineContext line_context(const std::string &l1a_path, const std::string &table,
                         const std::string &table_file, const osmi_l1a::L1AHeader &g) {
  LineContext c;
  c.l1a_path = l1a_path;
  c.table = table;
  c.table_file = table_file;
  c.start_year = g.start_year;
  c.start_day = g.start_day;
  c.end_day = g.end_day;
  c.start_msec = g.start_msec;
  c.frame = g.frame;
  c.pixels = static_cast<std::size_t>(g.pixels);
  c.view_angles = g.view_angles;
  for (const Variable &v : l1b_variables("", ""))
    if (v.role == Role::kGeo) {
      // A variable without a range gets 1 and 0, a lower limit above the upper one, which
      // compute_part reads as "no range to check". Limits are narrowed to float because the values
      // compared with them are floats.
      c.geo_lo[v.index] = v.has_range ? static_cast<float>(v.valid_min) : 1.0f;
      c.geo_hi[v.index] = v.has_range ? static_cast<float>(v.valid_max) : 0.0f;
    }
  int month = 0, mday = 0;
  getCalDay(g.start_year, g.start_day, &month, &mday);
  // A Julian day number counts from noon, so half a day is taken off to reach midnight: day
  // 2451545 (1 January 2000) becomes 51544.5. compute_part adds each line's milliseconds as a
  // fraction of a day.
  c.rjd0 = (static_cast<double>(julday(g.start_year, month, mday) - 2400000) - 0.5);
  return c;
}

// A failed allocation is not reported here: the null context stays in ctx_ until compute_part
// throws on it.
Workspace::Workspace() : ctx_(osmi_cal_context_create()) {}
Workspace::Workspace(const osmi_cal_context *loaded) : ctx_(osmi_cal_context_copy(loaded)) {}
Workspace::~Workspace() { osmi_cal_context_destroy(ctx_); }

// Must run before any compute_part on the block, and not while one is running, since resizing can
// move the arrays the parts write into. The totals restart at zero because add_counts only
// accumulates.
void size_lines(const LineContext &c, const LinesIn &in, LinesOut &out) {
  const std::size_t P = c.pixels, n = static_cast<std::size_t>(in.n_lines);
  out.first = static_cast<std::size_t>(in.first_line);
  out.lines = n;
  for (auto &v : out.geo) v.resize(n * P);
  for (auto &v : out.bands) v.resize(n * P);
  out.flags.resize(n * P);
  out.no_ground = out.clipped = out.invalid_navigation = 0;
  out.seconds_library = 0.0;
}

// Plain additions without a lock, so parts that ran in parallel must be added one at a time. The
// seconds are summed over the parts and can exceed the elapsed time.
void add_counts(const LineCounts &counts, LinesOut &out) {
  out.no_ground += counts.no_ground;
  out.clipped += counts.clipped;
  out.invalid_navigation += counts.invalid_navigation;
  out.seconds_library += counts.seconds_library;
}

void compute_lines(const LineContext &c, const LinesIn &in, Workspace &w, LinesOut &out) {
  size_lines(c, in, out);
  LineCounts counts;
  compute_part(c, in, 0, out.lines, w, out, counts);
  add_counts(counts, out);
}

// Writes only rows k0 to k1 - 1 of `out`, so parts with separate ranges can share it without
// locking. If a line throws, the rows and counts of the lines before it remain.
void compute_part(const LineContext &c, const LinesIn &in, std::size_t k0, std::size_t k1, Workspace &w,
                  LinesOut &out, LineCounts &flagged) {
  const std::size_t P = c.pixels;
  if (!w.ctx_) throw Error(c.l1a_path + ": cannot allocate a calibration context");
  w.calibrated_.resize(8 * P);
  for (auto *v : {&w.points_, &w.ground_, &w.geo_, &w.sun_topo_, &w.sc_topo_}) v->resize(3 * P);
  w.status_.resize(P);
  w.located_.resize(P);

  for (std::size_t k = k0; k < k1; ++k) {
    const std::size_t i = out.first + k;
    // Counts are ordered line, band, pixel: band b of pixel p in this line is at b * P + p from
    // here.
    const std::int16_t *counts = in.counts.data() + k * 8 * P;
    const double *posvel = in.orbit.data() + k * 6, *att = in.attitude.data() + k * 3;
    const std::int32_t scan_msec = in.scan_msec[k], pos_index = in.pos_index[k];
    const auto t0 = Clock::now();

    // The line's calibration, with the workspace's own context.
    const int cal_status = osmi_cal_context_calibrate(
        w.ctx_, c.table_file.c_str(), c.start_year, c.start_day, c.start_msec, c.end_day,
        scan_msec, 0, 1, static_cast<std::int32_t>(P), pos_index, 0, 0, in.temperature[k], counts,
        w.calibrated_.data());
    if (cal_status != OSMI_CAL_OK)
      throw Error(c.table + ": calibration of line " + std::to_string(i) + " of " + c.l1a_path +
                  " fails: " + osmi_cal_strerror(cal_status));

    // The line's time scales, the Sun, and the frame's hour angle.
    const double rjd_utc = c.rjd0 + static_cast<double>(scan_msec) / 86400000.0;
    const char *msg = nullptr;
    const double tdt = tconv("utc:tdt", &msg, rjd_utc);
    const double ut1 = tconv("utc:ut1", &msg, rjd_utc);
    const double gst = gmha(ut1);
    // An Earth-fixed orbit needs no rotation, so its angle is zero. The Sun's vector does not
    // follow the granule's frame and is turned by gst in either case.
    const double gha = c.frame == osmi_l1a::Frame::kEarthFixed ? 0.0 : gst;
    double sun[3];
    if (sunpos(sun, &msg, tdt) != 0)
      throw Error(c.l1a_path + ": variable \"scan_msec\" at line " + std::to_string(i) +
                  ": sunpos fails: " + (msg ? msg : "no message"));

    // Every pixel's ground point, then the geodetic place of those that
    // have one, all at once. A line or a view no ground point can be found
    // from is flagged and not located.
    std::uint8_t *flag = out.flags.data() + k * P;
    const bool line_ok = navigable(posvel, att);
    // When this is skipped, status_ still holds an earlier line's results; the loop below tests
    // line_ok before reading it.
    if (line_ok)
      osmi_locate_n(P, posvel, att, c.view_angles.data(), w.points_.data(), w.status_.data());
    std::size_t m = 0;
    for (std::size_t p = 0; p < P; ++p) {
      const double *view = c.view_angles.data() + 2 * p;
      if (!line_ok || !std::isfinite(view[0]) || !std::isfinite(view[1])) {
        flag[p] = kInvalidNavigation;
        continue;
      }
      const int s = w.status_[p];
      flag[p] = s == OSMI_LOCATE_OK ? 0 : s == OSMI_LOCATE_MISS ? kNoGround : kBehind;
      if (s != OSMI_LOCATE_OK) continue;
      // Packs the located pixels together for the batch calls: if pixels 0 and 2 are found and 1
      // misses, ground_ holds two points and located_ is {0, 2}, which later leads each result
      // back to its pixel.
      std::copy_n(w.points_.data() + 3 * p, 3, w.ground_.data() + 3 * m);
      w.located_[m++] = p;
    }
    osmi_ctogd_n(m, w.ground_.data(), w.geo_.data(), nullptr, gha);

    // The Sun and the spacecraft seen from each ground point.
    osmi_ctotc_n(m, sun, 0, w.geo_.data(), 3, w.sun_topo_.data(), nullptr, gst);
    osmi_ctotc_n(m, posvel, 0, w.geo_.data(), 3, w.sc_topo_.data(), nullptr, gha);
    float *geo[kGeoVars];
    for (int v = 0; v < kGeoVars; ++v) {
      geo[v] = out.geo[v].data() + k * P;
      // Fills the whole row first, since the loop below visits located pixels only.
      std::fill(geo[v], geo[v] + P, kFill);
    }
    for (std::size_t j = 0; j < m; ++j) {
      const std::size_t p = w.located_[j];
      const double *obs = w.geo_.data() + 3 * j, *st = w.sun_topo_.data() + 3 * j,
                   *ct = w.sc_topo_.data() + 3 * j;
      geo[kLatitude][p] = degrees(obs[0]);
      geo[kLongitude][p] = degrees(obs[1]);
      geo[kHeight][p] = static_cast<float>(obs[2]);
      // st[1] is an elevation, so the zenith angle is its complement: 30 degrees up gives 60.
      geo[kSolarZenith][p] = degrees(kHalfPi - st[1]);
      geo[kSolarAzimuth][p] = degrees(st[0]);
      geo[kSensorZenith][p] = degrees(kHalfPi - ct[1]);
      geo[kSensorAzimuth][p] = degrees(ct[0]);

      // A ground point whose values are not finite or leave their ranges is
      // no ground point the product can vouch for.
      bool valid = true;
      for (int v = 0; v < kGeoVars; ++v) {
        const float x = geo[v][p];
        if (!std::isfinite(x) || (c.geo_lo[v] <= c.geo_hi[v] && !(x >= c.geo_lo[v] && x <= c.geo_hi[v])))
          valid = false;
      }
      if (!valid) {
        flag[p] = kInvalidNavigation;
        // Clears every geolocated value, even if one alone failed, so a pixel is never partly
        // located. Its band values are kept.
        for (int v = 0; v < kGeoVars; ++v) geo[v][p] = kFill;
      }
    }
    flagged.seconds_library += std::chrono::duration<double>(Clock::now() - t0).count();

    // The bands, and which counts the calibration clipped: the DC values it
    // subtracted at this line's position.
    std::int16_t cal_year, cal_day, end_year, end_day;
    std::int32_t cal_msec, end_msec;
    float dcs[8];
    // Has to follow this line's calibrate call, which loads the entry into the context that is
    // queried here.
    const int entry_status = osmi_cal_context_entry(w.ctx_, pos_index, &cal_year, &cal_day,
                                                    &cal_msec, &end_year, &end_day, &end_msec, dcs);
    if (entry_status != OSMI_CAL_OK)
      throw Error(c.table + ": calibration of line " + std::to_string(i) + " of " + c.l1a_path +
                  " fails: " + osmi_cal_strerror(entry_status));
    for (int b = 0; b < 8; ++b) {
      const float dc = dcs[b];
      const float *src = w.calibrated_.data() + static_cast<std::size_t>(b) * P;
      std::copy(src, src + P, out.bands[b].data() + k * P);
      const std::int16_t *cb = counts + static_cast<std::size_t>(b) * P;
      for (std::size_t p = 0; p < P; ++p) {
        // With a DC of 22.5, a count of 20 gives -2.5 and is flagged low; results of exactly 0 or
        // 1023 are not flagged. The bits are OR-ed in, so the navigation flag set earlier
        // survives.
        const float v = static_cast<float>(cb[p]) - dc;
        if (v < 0.0f) flag[p] |= kClippedLow;
        if (v > 1023.0f) flag[p] |= kClippedHigh;
      }
    }
    // Counted after all bands, so a pixel clipped in several bands counts once; it may also count
    // under one of the navigation totals.
    for (std::size_t p = 0; p < P; ++p) {
      if (flag[p] & (kNoGround | kBehind)) ++flagged.no_ground;
      if (flag[p] & (kClippedLow | kClippedHigh)) ++flagged.clipped;
      if (flag[p] & kInvalidNavigation) ++flagged.invalid_navigation;
    }
  }
}

}  // namespace osmi_l1b
