// SPDX-License-Identifier: MIT
// ctotc over many pairs of target and observer, either of which may be one
// for all. The operations are ctotc's, in the same order (ctotc_core.hpp);
// with one observer its place and local frame are computed once. Pairs go a
// block at a time, the maths-library calls of a block in loops of their
// own and the arithmetic between them in loops without calls, where the
// work of many pairs overlaps. A pair whose results come out NaN anywhere is
// done again by ctotc itself: which NaN an operation passes on depends on
// how the compiler ordered its operands, so only ctotc gives ctotc's NaN
// bits.
#include <osmil1.h>

#include <cstddef>

#include "geo/ctotc_core.hpp"

namespace {

using osmil1::geo::CtotcAngles;
using osmil1::geo::CtotcObserver;
using osmil1::geo::CtotcOffset;

constexpr std::size_t kBlock = 64;

bool any_nan(const double *v, int count) {
  bool nan = false;
  for (int k = 0; k < count; ++k) nan |= v[k] != v[k];
  return nan;
}

// The results of pair i from its offset d (and observer o for the
// partials), done again by ctotc when any is NaN.
inline void finish(const CtotcObserver *o, const CtotcOffset &d, const double *pos,
                   const double *obs, double *topo, double *partials, double gha) {
  osmil1::geo::ctotc_topo(d, topo);
  bool nan = any_nan(topo, 3);
  if (partials != nullptr) {
    osmil1::geo::ctotc_partials(*o, d, partials);
    nan = nan || any_nan(partials, 9);
  }
  if (nan) ctotc(pos, obs, topo, partials, gha);
}

}  // namespace

extern "C" void osmi_ctotc_n(size_t n, const double *pos, size_t pos_step, const double *obs,
                             size_t obs_step, double *topo, double *partials, double gha) {
  if (n == 0) return;
  CtotcOffset off[kBlock];
  if (obs_step == 0) {
    const CtotcObserver o = osmil1::geo::ctotc_observer(obs[0], obs[1], obs[2], gha);
    for (size_t i0 = 0; i0 < n; i0 += kBlock) {
      const size_t m = n - i0 < kBlock ? n - i0 : kBlock;
      for (size_t k = 0; k < m; ++k) {
        const double *p = pos + pos_step * (i0 + k);
        osmil1::geo::ctotc_offset_squared(o, p[0], p[1], p[2], off[k]);
      }
      for (size_t k = 0; k < m; ++k) osmil1::geo::ctotc_range(off[k]);
      for (size_t k = 0; k < m; ++k) {
        const size_t i = i0 + k;
        finish(&o, off[k], pos + pos_step * i, obs, topo + 3 * i,
               partials == nullptr ? nullptr : partials + 9 * i, gha);
      }
    }
    return;
  }

  // Each pair its own observer. The square roots and divisions of a block
  // go in loops of their own, which keeps many pairs' in flight at once; the
  // partials need each pair's frame, kept for the block.
  CtotcAngles angles[kBlock];
  double radius[kBlock];
  CtotcObserver frames[kBlock];
  for (size_t i0 = 0; i0 < n; i0 += kBlock) {
    const size_t m = n - i0 < kBlock ? n - i0 : kBlock;
    for (size_t k = 0; k < m; ++k) {
      const double *b = obs + obs_step * (i0 + k);
      osmil1::geo::ctotc_angles(b[0], b[1], gha, angles[k]);
    }
    for (size_t k = 0; k < m; ++k) radius[k] = osmil1::geo::ctotc_radius(angles[k].sin_lat);
    for (size_t k = 0; k < m; ++k) {
      const double *b = obs + obs_step * (i0 + k);
      const double *p = pos + pos_step * (i0 + k);
      if (partials == nullptr) {
        osmil1::geo::ctotc_offset_squared(osmil1::geo::ctotc_frame(angles[k], radius[k], b[2]),
                                          p[0], p[1], p[2], off[k]);
      } else {
        frames[k] = osmil1::geo::ctotc_frame(angles[k], radius[k], b[2]);
        osmil1::geo::ctotc_offset_squared(frames[k], p[0], p[1], p[2], off[k]);
      }
    }
    for (size_t k = 0; k < m; ++k) osmil1::geo::ctotc_range(off[k]);
    for (size_t k = 0; k < m; ++k) {
      const size_t i = i0 + k;
      finish(&frames[k], off[k], pos + pos_step * i, obs + obs_step * i, topo + 3 * i,
             partials == nullptr ? nullptr : partials + 9 * i, gha);
    }
  }
}
