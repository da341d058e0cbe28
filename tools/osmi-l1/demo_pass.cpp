// SPDX-License-Identifier: MIT
#include "demo_pass.hpp"

#include <osmil1.h>

#include <algorithm>
#include <cmath>

#include "cli.hpp"
#include "geo_util.hpp"
#include "land_mask.hpp"
#include "timefmt.hpp"

namespace osmi_cli {

namespace {

constexpr double kMu = 3.986004418e14;  // the Earth's gravitational parameter, m^3/s^2
constexpr double kJ2 = 1.08262668e-3;   // the Earth's second zonal harmonic
constexpr double kTropicalYearDays = 365.2421897;

double smoothstep(double lo, double hi, double x) {
  const double t = std::clamp((x - lo) / (hi - lo), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// A reproducible value in [-1, 1) for one key.
double noise(std::uint64_t k) {
  k += 0x9E3779B97F4A7C15ull;
  k = (k ^ (k >> 30)) * 0xBF58476D1CE4E5B9ull;
  k = (k ^ (k >> 27)) * 0x94D049BB133111EBull;
  k ^= k >> 31;
  return static_cast<double>(k >> 11) / 4503599627370496.0 - 1.0;
}

// Smooth value noise in [-1, 1] on a unit lattice.
double lattice_noise(double x, double y, std::uint64_t seed) {
  const double fx = std::floor(x), fy = std::floor(y);
  const auto ix = static_cast<std::int64_t>(fx), iy = static_cast<std::int64_t>(fy);
  const auto at = [&](std::int64_t i, std::int64_t j) {
    return noise(seed ^ (static_cast<std::uint64_t>(i) * 0x8CB92BA72F3D8DD7ull) ^
                 (static_cast<std::uint64_t>(j) * 0xD6E8FEB86659FD93ull));
  };
  const double u = smoothstep(0.0, 1.0, x - fx), v = smoothstep(0.0, 1.0, y - fy);
  const double a = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * u;
  const double b = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * u;
  return a + (b - a) * v;
}

// Fractal noise: octaves of lattice noise, each twice as fine and half as strong.
double fractal(double x, double y, std::uint64_t seed, int octaves) {
  double sum = 0.0, amplitude = 0.5;
  for (int o = 0; o < octaves; ++o, x *= 2.03, y *= 2.03, amplitude *= 0.5)
    sum += amplitude * lattice_noise(x, y, seed + static_cast<std::uint64_t>(o));
  return sum;
}

// Top-of-atmosphere reflectances of the eight bands (412 to 865 nm).
constexpr double kSea[8] = {0.13, 0.11, 0.085, 0.07, 0.055, 0.03, 0.02, 0.015};
constexpr double kLand[8] = {0.11, 0.10, 0.09, 0.09, 0.11, 0.09, 0.33, 0.36};  // vegetation
constexpr double kSoil[8] = {0.10, 0.11, 0.13, 0.14, 0.17, 0.22, 0.26, 0.28};  // bare ground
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
  const double w[3] = {v * (-su * cn - cu * ci * sn), v * (-su * sn + cu * ci * cn), v * (cu * si)};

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

PixelSun pixel_sun(const ScanLine &line, const double *view, const double *sun, double gha) {
  PixelSun ps{};
  double point[3];
  ps.ground = locate(line.posvel, line.att, view, point) == OSMI_LOCATE_OK;
  if (!ps.ground) return ps;
  ctogd(point, ps.geo, nullptr, 0.0);
  const double obs[3] = {ps.geo[0], ps.geo[1], 0.0};
  ctotc(sun, obs, ps.topo, nullptr, gha);
  return ps;
}

void Pass::counts(const ScanLine &line, int index, std::int16_t *out) const {
  const int npix = s_.npix;
  double sun[3];
  const char *msg = nullptr;
  if (sunpos(sun, &msg, line.rjd_utc) != 0) fail(strf("sunpos: %s", msg ? msg : "failed"));
  const double gha = gmha(line.rjd_utc);
  for (int p = 0; p < npix; ++p) {
    double mu0 = 0.0, sea = 1.0, land = 0.0, green = 1.0, cloud = 0.0, texture = 1.0;
    const PixelSun ps = pixel_sun(line, views_[p].data(), sun, gha);
    if (ps.ground) {
      const double *geo = ps.geo;
      mu0 = std::max(0.0, std::sin(ps.topo[1]));
      // The scene lives on the ground: the Earth's land and water, with
      // fields of vegetation, texture and cloud over latitude and longitude
      // (degrees, longitude scaled to the parallel).
      const double f = rad2deg(geo[0]), l = rad2deg(geo[1]) * std::cos(geo[0]);
      land = land_fraction(f, rad2deg(geo[1]));
      sea = 1.0 - land;
      green = smoothstep(-0.15, 0.15, fractal(0.6 * l - 5.3, 0.6 * f + 2.9, 41, 6) + 0.1);
      texture = 1.0 + 0.6 * fractal(4.0 * l, 4.0 * f, 37, 5);
      cloud = smoothstep(0.12, 0.34, fractal(0.9 * l + 3.1, 0.9 * f - 1.7, 23, 7));
    }
    for (int b = 0; b < 8; ++b) {
      const double ground = green * kLand[b] + (1.0 - green) * kSoil[b];
      const double rho =
          (1.0 - cloud) * (sea * kSea[b] + land * texture * ground) + cloud * kCloud[b];
      const std::uint64_t key =
          (static_cast<std::uint64_t>(index) * static_cast<std::uint64_t>(npix) + p) * 8 + b;
      const double dn = s_.dark[b] + rho * mu0 * kResponse[b] + 1.5 * noise(key);
      out[static_cast<std::size_t>(b) * npix + p] =
          static_cast<std::int16_t>(std::clamp(std::lround(dn), 0L, 32767L));
    }
  }
}

}  // namespace osmi_cli
