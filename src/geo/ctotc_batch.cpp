// SPDX-License-Identifier: MIT
// ctotc over many pairs of target and observer, either of which may be one
// for all. With one observer its place and local frame are computed once;
// otherwise each pair costs what ctotc costs, less the call. The operations
// are ctotc's, in the same order. A pair whose results come out NaN anywhere
// is done again by ctotc itself: which NaN an operation passes on depends on
// how the compiler ordered its operands, so only ctotc gives ctotc's NaN bits.
#include <osmil1.h>

#include <cstddef>

#include "geo/ctotc_core.hpp"

namespace {

using osmil1::geo::CtotcObserver;

bool any_nan(const double *v, int count) {
  bool nan = false;
  for (int k = 0; k < count; ++k) nan |= v[k] != v[k];
  return nan;
}

// Pair i: the target at pos, the observer o (made from obs), results at topo
// and partials (or null); done again by ctotc when any result is NaN.
inline void one_pair(const CtotcObserver &o, const double *pos, const double *obs, double *topo,
                     double *partials, double gha) {
  osmil1::geo::ctotc_target(o, pos[0], pos[1], pos[2], topo, partials);
  if (any_nan(topo, 3) || (partials != nullptr && any_nan(partials, 9))) {
    ctotc(pos, obs, topo, partials, gha);
  }
}

}  // namespace

extern "C" void osmi_ctotc_n(size_t n, const double *pos, size_t pos_step, const double *obs,
                             size_t obs_step, double *topo, double *partials, double gha) {
  if (n == 0) return;
  if (obs_step == 0) {
    const CtotcObserver o = osmil1::geo::ctotc_observer(obs[0], obs[1], obs[2], gha);
    for (size_t i = 0; i < n; ++i) {
      one_pair(o, pos + pos_step * i, obs, topo + 3 * i,
               partials == nullptr ? nullptr : partials + 9 * i, gha);
    }
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    const double *obs_i = obs + obs_step * i;
    const CtotcObserver o = osmil1::geo::ctotc_observer(obs_i[0], obs_i[1], obs_i[2], gha);
    one_pair(o, pos + pos_step * i, obs_i, topo + 3 * i,
             partials == nullptr ? nullptr : partials + 9 * i, gha);
  }
}
