// SPDX-License-Identifier: MIT
// Earth-centred Cartesian position to geodetic latitude, longitude and height,
// one point (ctogd) or many (osmi_ctogd_n, through the batch kernels of
// ctogd_batch.cpp).
#include <osmil1.h>

#include "geo/ctogd_batch.hpp"
#include "geo/ctogd_core.hpp"

extern "C" void ctogd(const double *pos, double *geo, double *partials, double gha) {
  osmil1::geo::ctogd_point(pos[0], pos[1], pos[2], gha, geo, partials);
}

extern "C" void osmi_ctogd_n(size_t n, const double *pos, double *geo, double *partials,
                             double gha) {
  if (n == 0) return;
  osmil1::geo::best_ctogd_batch()(n, pos, geo, partials, gha);
}
