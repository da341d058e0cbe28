// SPDX-License-Identifier: MIT
#include "demo_pass.hpp"

#include <osmil1.h>

#include <algorithm>
#include <cmath>

#include "cli.hpp"
#include "geo_util.hpp"
#include "timefmt.hpp"

namespace osmi_cli {

namespace {

constexpr double kMu = 3.986004418e14;    // the Earth's gravitational parameter, m^3/s^2
constexpr double kJ2 = 1.08262668e-3;     // the Earth's second zonal harmonic
constexpr double kTropicalYearDays = 365.2421897;

double smoothstep(double lo, double hi, double x) {
  const double t = std::clamp((x - lo) / (hi - lo), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// A reproducible value in [-1, 1) for one sample of the scene.
double noise(std::uint64_t k) {
  k += 0x9E3779B97F4A7C15ull;
  k = (k ^ (k >> 30)) * 0xBF58476D1CE4E5B9ull;
  k = (k ^ (k >> 27)) * 0x94D049BB133111EBull;
  k ^= k >> 31;
  return static_cast<double>(k >> 11) / 4503599627370496.0 - 1.0;
}

// Top-of-atmosphere reflectances of the eight bands (412 to 865 nm).
constexpr double kSea[8] = {0.13, 0.11, 0.085, 0.07, 0.055, 0.03, 0.02, 0.015};
constexpr double kLand[8] = {0.11, 0.10, 0.09, 0.09, 0.11, 0.09, 0.33, 0.36};
constexpr double kCloud[8] = {0.74, 0.73, 0.72, 0.72, 0.71, 0.70, 0.69, 0.68};
// Counts per unit of reflectance times the cosine of the solar zenith angle.
constexpr double kResponse[8] = {1080, 1120, 1160, 1180, 1220, 1260, 1300, 1280};

}  // namespace

Pass::Pass(const PassSettings &s) : s_(s) {
  radius_ = kEarthA + s.altitude_m;
  mean_motion_ = std::sqrt(kMu / (radius_ * radius_ * radius_));
  // Sun-synchronous: the node turns once a tropical year with the mean Sun.
  node_rate_ = kTwoPi / (kTropicalYearDays * 86400.0);
  const double ratio = kEarthA / radius_;
  incl_ = std::acos(-node_rate_ / (1.5 * kJ2 * ratio * ratio * mean_motion_));

  // The first line's calendar day, through the library's time routines.
  const CalendarTime c = calendar_time(s.start_rjd_utc);
  year0_ = static_cast<std::int16_t>(c.year);
  day0_ = static_cast<std::int16_t>(c.yday);
  msec0_ = static_cast<std::int32_t>(c.msec_of_day);

  // Local solar time is 12 h plus the hour angle from the Sun. The ascending
  // node is crossed at node_hours + 12 h, so it lies node_hours x 15 degrees
  // east of the Sun; sunpos's right ascension stands in for the mean Sun's.
  double sun[3];
  const char *msg = nullptr;
  if (sunpos(sun, &msg, s.start_rjd_utc) != 0) fail(strf("sunpos: %s", msg ? msg : "failed"));
  const double sun_ra = std::atan2(sun[1], sun[0]);
  node0_ = wrap_2pi(sun_ra + deg2rad(s.node_hours * 15.0));

  // Start on the descending branch at the requested latitude.
  const double lat0 = deg2rad(s.start_lat_deg);
  u0_ = kPi - std::asin(std::sin(lat0) / std::sin(incl_));

  views_.resize(static_cast<std::size_t>(s.npix));
  for (int p = 0; p < s.npix; ++p)
    views_[p] = {0.0, deg2rad(s.half_scan_deg * (1.0 - 2.0 * (p + 0.5) / s.npix))};
}

ScanLine Pass::line(int i) const {
  ScanLine l{};
  // The line's calendar day: the start plus whole milliseconds.
  long msec = msec0_ + static_cast<long>(i) * s_.line_period_ms;
  int year = year0_, day = day0_;
  while (msec >= 86400000) {
    msec -= 86400000;
    if (++day > daysInYear(year)) {
      day = 1;
      ++year;
    }
  }
  int month = 0, mday = 0;
  getCalDay(year, day, &month, &mday);
  l.year = static_cast<std::int16_t>(year);
  l.day = static_cast<std::int16_t>(day);
  l.msec = static_cast<std::int32_t>(msec);
  l.rjd_utc = (static_cast<double>(julday(year, month, mday) - 2400000) - 0.5) +
              static_cast<double>(msec) / 86400000.0;

  // Circular orbit in the celestial frame of date.
  const double dt = static_cast<double>(i) * s_.line_period_ms / 1000.0;
  const double u = u0_ + mean_motion_ * dt;
  const double node = node0_ + node_rate_ * dt;
  const double cu = std::cos(u), su = std::sin(u), cn = std::cos(node), sn = std::sin(node);
  const double ci = std::cos(incl_), si = std::sin(incl_);
  const double v = radius_ * mean_motion_;
  const double r[3] = {radius_ * (cu * cn - su * ci * sn), radius_ * (cu * sn + su * ci * cn),
                       radius_ * (su * si)};
  const double w[3] = {v * (-su * cn - cu * ci * sn), v * (-su * sn + cu * ci * cn),
                       v * (cu * si)};

  // Earth-fixed: turn by the Greenwich hour angle and take away the frame's
  // rotation from the velocity. The demo uses its UTC times as UT1.
  const double theta = gmha(l.rjd_utc);
  const double omega = gmhadot(l.rjd_utc) / 86400.0;
  const double ct = std::cos(theta), st = std::sin(theta);
  l.posvel[0] = ct * r[0] + st * r[1];
  l.posvel[1] = -st * r[0] + ct * r[1];
  l.posvel[2] = r[2];
  l.posvel[3] = (ct * w[0] + st * w[1]) + omega * l.posvel[1];
  l.posvel[4] = (-st * w[0] + ct * w[1]) - omega * l.posvel[0];
  l.posvel[5] = w[2];

  // Small constant mounting biases of the instrument.
  l.att[0] = deg2rad(0.02);
  l.att[1] = deg2rad(-0.01);
  l.att[2] = deg2rad(0.03);
  return l;
}

void Pass::counts(const ScanLine &line, int index, std::int16_t *out) const {
  const int npix = s_.npix;
  double sun[3];
  const char *msg = nullptr;
  if (sunpos(sun, &msg, line.rjd_utc) != 0) fail(strf("sunpos: %s", msg ? msg : "failed"));
  const double gha = gmha(line.rjd_utc);
  for (int p = 0; p < npix; ++p) {
    double point[3], geo[3], topo[3];
    double mu0 = 0.0, sea = 1.0, land = 0.0, cloud = 0.0;
    if (locate(line.posvel, line.att, views_[p].data(), point) == OSMI_LOCATE_OK) {
      ctogd(point, geo, nullptr, 0.0);
      const double obs[3] = {geo[0], geo[1], 0.0};
      ctotc(sun, obs, topo, nullptr, gha);
      mu0 = std::max(0.0, std::sin(topo[1]));
      const double f = rad2deg(geo[0]), l = rad2deg(geo[1]);
      const double shore = std::sin(0.9 * f + 1.3) * std::cos(0.7 * l) +
                           0.6 * std::sin(2.1 * f + 1.5 * l) + 0.3 * std::sin(5.3 * f - 4.1 * l) +
                           0.15 * std::sin(11.7 * f + 9.3 * l);
      land = smoothstep(0.05, 0.15, shore);
      sea = 1.0 - land;
      const double c = 0.5 * std::sin(3.7 * f + 2.9 * l + 0.5) +
                       0.35 * std::sin(6.1 * f - 3.3 * l + 1.1) +
                       0.25 * std::sin(13.3 * f + 11.1 * l) + 0.1 * std::sin(29.0 * f - 23.0 * l);
      cloud = smoothstep(0.35, 0.8, c);
    }
    for (int b = 0; b < 8; ++b) {
      const double rho = (1.0 - cloud) * (sea * kSea[b] + land * kLand[b]) + cloud * kCloud[b];
      const std::uint64_t key =
          (static_cast<std::uint64_t>(index) * static_cast<std::uint64_t>(npix) + p) * 8 + b;
      const double dn = s_.dark[b] + rho * mu0 * kResponse[b] + 1.5 * noise(key);
      out[static_cast<std::size_t>(b) * npix + p] =
          static_cast<std::int16_t>(std::clamp(std::lround(dn), 0L, 32767L));
    }
  }
}

}  // namespace osmi_cli
