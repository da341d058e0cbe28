// SPDX-License-Identifier: MIT
// Earth-centred Cartesian position to geodetic latitude, longitude and height,
// one point (ctogd) or many (osmi_ctogd_n).
#include <osmil1.h>

#include "geo/ctogd_core.hpp"

extern "C" void ctogd(const double *pos, double *geo, double *partials, double gha) {
  osmil1::geo::ctogd_point(pos[0], pos[1], pos[2], gha, geo, partials);
}

extern "C" void osmi_ctogd_n(size_t n, const double *pos, double *geo, double *partials,
                             double gha) {
  for (size_t i = 0; i < n; ++i) {
    osmil1::geo::ctogd_point(pos[3 * i], pos[3 * i + 1], pos[3 * i + 2], gha, geo + 3 * i,
                             partials == nullptr ? nullptr : partials + 9 * i);
  }
}
