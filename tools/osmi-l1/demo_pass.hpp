// SPDX-License-Identifier: MIT
// The demo's simulated pass: a spacecraft in a circular sun-synchronous orbit
// with a cross-track scanner, and a synthetic scene under it. This is
// demonstration code, not part of the library: a Keplerian circle in the
// celestial frame of date (with the node's sun-synchronous drift), turned
// Earth-fixed with the library's gmha and gmhadot.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace osmi_cli {

struct PassSettings {
  double start_rjd_utc = 0.0;    // time of the first scan line
  int lines = 600;               // scan lines of the pass
  int line_period_ms = 100;      // time between scan lines
  int npix = 1044;               // pixels per band
  double altitude_m = 685000.0;  // above the equatorial radius
  double half_scan_deg = 30.0;   // scan from +30 deg (left) to -30 deg (right)
  double node_hours = 10.5;      // local mean solar time of the descending node
  double start_lat_deg = 45.0;   // geocentric latitude at the first line, descending
  std::array<float, 8> dark{};   // dark counts of the bands, added to the scene
};

// One scan line: its time and the spacecraft's Earth-fixed state.
struct ScanLine {
  std::int16_t year, day;  // calendar day of the line
  std::int32_t msec;       // millisecond of the day
  double rjd_utc;          // the same time as a reduced Julian date
  double posvel[6];        // Earth-fixed position (m) and velocity (m/s)
  double att[3];           // pitch, roll, yaw (radians)
};

// The ground point of one pixel of a scan line and the Sun seen from it.
struct PixelSun {
  bool ground;     // the line of sight meets the Earth
  double geo[3];   // latitude, longitude (radians), height (m) of the ground point
  double topo[3];  // the Sun's azimuth, elevation (radians) and range (m) from (lat, lon, 0)
};

// locate, ctogd (Earth-fixed) and ctotc of the Sun for one pixel; `sun` is
// sunpos's position at the line's time, `gha` the line's gmha. geo and topo
// are set only when `ground`.
PixelSun pixel_sun(const ScanLine &line, const double *view, const double *sun, double gha);

class Pass {
 public:
  explicit Pass(const PassSettings &s);

  const PassSettings &settings() const { return s_; }
  double inclination_rad() const { return incl_; }

  // Scan line i, from 0.
  ScanLine line(int i) const;

  // View angles of each pixel: view[0] along track (0), view[1] across track,
  // from +half_scan (pixel 1, left of the flight) to -half_scan (right).
  const std::vector<std::array<double, 2>> &views() const { return views_; }

  // Synthetic counts of a scan line, 8 x npix, band-major: dark counts plus a
  // scene of sea, land and cloud lit by the Sun.
  void counts(const ScanLine &line, int index, std::int16_t *out) const;

 private:
  PassSettings s_;
  double radius_, mean_motion_, incl_, node0_, node_rate_, u0_;
  std::int16_t year0_, day0_;
  std::int32_t msec0_;
  std::vector<std::array<double, 2>> views_;
};

}  // namespace osmi_cli
