// SPDX-License-Identifier: MIT
// The library's geometry code compiled once more, here, with its
// maths-library calls routed through recorders: std:: in the library's
// internal geo headers names a namespace that declares its own sqrt, sin,
// tan, atan2, asin and fmod and takes the rest of std, and sincos names a
// recorder too. The recorders note their arguments and return the library
// functions' results, so the code runs as it does in the library and the
// calls it makes are the library's calls with the library's arguments. The
// copy lives in its own namespace and is used for nothing but recording.
#include "line_calls.hpp"

#include <osmil1.h>

#include <cmath>
#include <cstddef>

namespace {
bench::LineCalls *recording = nullptr;
}

namespace line_calls_std {
using namespace ::std;
double sqrt(double x) {
  recording->sqrt.push_back(x);
  return ::std::sqrt(x);
}
double sin(double x) {
  recording->sin.push_back(x);
  return ::std::sin(x);
}
double tan(double x) {
  recording->tan.push_back(x);
  return ::std::tan(x);
}
double asin(double x) {
  recording->asin.push_back(x);
  return ::std::asin(x);
}
double atan2(double y, double x) {
  recording->atan2.push_back(y);
  recording->atan2.push_back(x);
  return ::std::atan2(y, x);
}
double fmod(double x, double p) {
  recording->fmod.push_back(x);
  recording->fmod.push_back(p);
  return ::std::fmod(x, p);
}
}  // namespace line_calls_std

void line_calls_sincos(double x, double *s, double *c) {
  recording->sincos.push_back(x);
  ::sincos(x, s, c);
}

#define std line_calls_std
#define sincos line_calls_sincos
#define osmil1 line_calls_osmil1
#include "geo/ctogd_core.hpp"
#include "geo/ctotc_core.hpp"
#include "geo/locate_core.hpp"
#undef osmil1
#undef sincos
#undef std

namespace bench {

LineCalls record_line_calls(const LineInput &line) {
  namespace geo = line_calls_osmil1::geo;
  LineCalls calls;
  recording = &calls;
  const geo::LocateAxes ax = geo::locate_axes(line.posvel);
  const geo::LocateAttitude at = geo::locate_attitude(line.att);
  for (std::size_t i = 0; i < line.view.size() / 2; ++i) {
    double sin_a, cos_a, sin_b, cos_b;
    line_calls_sincos(line.view[2 * i], &sin_a, &cos_a);
    line_calls_sincos(line.view[2 * i + 1], &sin_b, &cos_b);
    double point[3];
    geo::LocateSight ls;
    geo::locate_sight(ax, at, sin_a, cos_a, sin_b, cos_b, ls);
    if (geo::locate_meet(ax, ls, point) != OSMI_LOCATE_OK) continue;
    double geo_point[3];
    geo::ctogd_point(point[0], point[1], point[2], 0.0, geo_point, nullptr);
    double topo[3];
    const geo::CtotcObserver sun_obs =
        geo::ctotc_observer(geo_point[0], geo_point[1], geo_point[2], line.gha);
    geo::CtotcOffset off;
    geo::ctotc_offset(sun_obs, line.sun[0], line.sun[1], line.sun[2], off);
    geo::ctotc_topo(off, topo);
    const geo::CtotcObserver sc_obs =
        geo::ctotc_observer(geo_point[0], geo_point[1], geo_point[2], 0.0);
    geo::ctotc_offset(sc_obs, line.posvel[0], line.posvel[1], line.posvel[2], off);
    geo::ctotc_topo(off, topo);
  }
  recording = nullptr;
  return calls;
}

}  // namespace bench
