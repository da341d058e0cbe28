// SPDX-License-Identifier: MIT
// locate over many pairs of view angles from one spacecraft state. The
// orbital frame, the attitude's sines and cosines and the position's parts of
// the quadratic are computed once (locate_core.hpp); each pair then costs its
// two sincos calls, the arithmetic of its line of sight and one square root,
// locate's operations in locate's order. Pairs go a block at a time: the
// sincos calls of a block in one loop, then the arithmetic up to the
// discriminant and the square root and division in loops of their own,
// without calls, where the work of many pairs overlaps. A pair whose point comes out
// NaN is done again by locate itself: which NaN an operation passes on
// depends on how the compiler ordered its operands, so only locate gives
// locate's NaN bits.
#include <osmil1.h>

#include <cstddef>

#include "geo/locate_core.hpp"

namespace {

constexpr std::size_t kBlock = 64;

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
  double sin_a[kBlock];
  double cos_a[kBlock];
  double sin_b[kBlock];
  double cos_b[kBlock];
  osmil1::geo::LocateSight sight[kBlock];
  size_t met = 0;
  for (size_t i0 = 0; i0 < n; i0 += kBlock) {
    const size_t m = n - i0 < kBlock ? n - i0 : kBlock;
    for (size_t k = 0; k < m; ++k) {
      ::sincos(view[2 * (i0 + k)], &sin_a[k], &cos_a[k]);
      ::sincos(view[2 * (i0 + k) + 1], &sin_b[k], &cos_b[k]);
    }
    for (size_t k = 0; k < m; ++k) {
      osmil1::geo::locate_sight(ax, at, sin_a[k], cos_a[k], sin_b[k], cos_b[k], sight[k]);
    }
    for (size_t k = 0; k < m; ++k) {
      const size_t i = i0 + k;
      int s = osmil1::geo::locate_meet(ax, sight[k], point + 3 * i);
      if (s == OSMI_LOCATE_OK && any_nan(point + 3 * i, 3)) {
        s = locate(posvel, att, view + 2 * i, point + 3 * i);
      }
      status[i] = s;
      met += s == OSMI_LOCATE_OK;
    }
  }
  return met;
}
