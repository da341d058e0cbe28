// SPDX-License-Identifier: MIT
// Mean obliquity of the ecliptic and its rate: a cubic in Julian centuries
// since 2000 January 1, 12h, in arcseconds, converted to radians.
#include <osmil1.h>

#include "common/angles.hpp"
#include "common/constants.hpp"

namespace {

inline constexpr double kArcsecPerDeg = 3600.0;  // arcseconds per degree

// Obliquity (arcseconds), terms in T^0..T^3. The constant term is 84381.4119,
// not 84381.448; the other three are those of the IAU 1976 expression.
inline constexpr double kEps0 = 84381.4119;
inline constexpr double kEps1 = -46.815;
inline constexpr double kEps2 = -0.00059;
inline constexpr double kEps3 = 0.001813;

// Its derivative in T (arcseconds per century), terms in T^0..T^2.
// 0.005438999999999999 is the double product 3 * 0.001813, one unit in the
// last place below the double nearest 0.005439; 0.00118 is 2 * 0.00059.
inline constexpr double kEpsDot0 = -46.815;
inline constexpr double kEpsDot1 = -0.00118;
inline constexpr double kEpsDot2 = 0.005438999999999999;

}  // namespace

extern "C" void obliq(double *eps, double *epsdot, double rjd) {
  using namespace osmil1;

  // Julian centuries since the epoch: subtract first, then divide.
  const double t = (rjd - kEpoch2000) / kJulianCentury;

  // Obliquity: arcseconds to degrees, then degrees to radians.
  if (eps != nullptr) {
    const double p = ((kEps3 * t + kEps2) * t + kEps1) * t + kEps0;
    *eps = deg_to_rad(p / kArcsecPerDeg);
  }

  // Rate: the same conversion, then per century to per day.
  if (epsdot != nullptr) {
    const double q = (kEpsDot2 * t + kEpsDot1) * t + kEpsDot0;
    *epsdot = deg_to_rad(q / kArcsecPerDeg) / kJulianCentury;
  }
}
