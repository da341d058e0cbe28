// SPDX-License-Identifier: MIT
// locate over many pairs of view angles from one spacecraft state. The
// orbital frame, the attitude's sines and cosines and the position's parts of
// the quadratic are computed once; each pair then costs its two sincos calls,
// the arithmetic of its line of sight and one square root, the same
// operations in the same order as locate. A pixel whose point comes out NaN
// is done again by locate itself: which NaN an operation passes on depends on
// how the compiler ordered its operands, so only locate gives locate's NaN
// bits.
#include <osmil1.h>

#include <cstddef>

#include "geo/locate_core.hpp"

namespace {

bool any_nan(const double *v, int count) {
  bool nan = false;
  for (int k = 0; k < count; ++k) nan |= v[k] != v[k];
  return nan;
}

}  // namespace

extern "C" size_t osmi_locate_n(size_t n, const double *posvel, const double *att,
                                const double *view, double *point, int *status) {
  if (n == 0) return 0;
  const osmil1::geo::LocateAxes ax = osmil1::geo::locate_axes(posvel);
  const osmil1::geo::LocateAttitude at = osmil1::geo::locate_attitude(att);
  size_t met = 0;
  for (size_t i = 0; i < n; ++i) {
    double sin_a;
    double cos_a;
    double sin_b;
    double cos_b;
    ::sincos(view[2 * i], &sin_a, &cos_a);
    ::sincos(view[2 * i + 1], &sin_b, &cos_b);
    int s = osmil1::geo::locate_sight(ax, at, sin_a, cos_a, sin_b, cos_b, point + 3 * i);
    if (s == OSMI_LOCATE_OK && any_nan(point + 3 * i, 3)) {
      s = locate(posvel, att, view + 2 * i, point + 3 * i);
    }
    status[i] = s;
    met += s == OSMI_LOCATE_OK;
  }
  return met;
}
