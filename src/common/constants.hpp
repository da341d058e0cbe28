// SPDX-License-Identifier: MIT
// Constants shared by the time, astro and geo families. Each value is written once,
// as the shortest decimal that gives the stored double (pi and the ellipsoid
// in the public header, which exports them); derived values are constants of
// their own and never computed at run time, because a different rounding
// would change the last bit of the results.
#pragma once

#include <osmil1.h>

namespace osmil1 {

// Angles: pi and 2 pi as the header gives them.
inline constexpr double kPi = OSMI_PI;
inline constexpr double kTwoPi = OSMI_2PI;            // the [0, 2pi) reduction
inline constexpr double kThreePi = 9.42477796076938;  // 3 pi, the [-pi, pi) reduction

// Time: the epoch and unit of the polynomials in Julian centuries (astro
// family, tconv's default TDT - UTC), and the day in seconds.
inline constexpr double kEpoch2000 = 51545.0;      // rjd of 2000 January 1, 12h: d = 0, T = 0
inline constexpr double kJulianCentury = 36525.0;  // days per Julian century
inline constexpr double kSecondsPerDay = 86400.0;

// Earth ellipsoid, as the header gives it.
inline constexpr double kEarthA = OSMI_EARTH_A;            // a, equatorial radius (m)
inline constexpr double kEarthE2 = OSMI_EARTH_E2;          // e^2, first eccentricity squared
inline constexpr double kEarthMinusE2 = -OSMI_EARTH_E2;    // -e^2, ctogd's start value (exact)
inline constexpr double kEarthOneMinusE2 = OSMI_EARTH_1ME2;  // 1 - e^2
inline constexpr double kEarthBOverA = OSMI_EARTH_BOA;     // b/a = sqrt(1 - e^2)
inline constexpr double kEarthA2 = OSMI_EARTH_A2;          // a^2 (m^2)
inline constexpr double kEarthB2 = OSMI_EARTH_B2;          // b^2 (m^2)

// The result of a double-valued routine that fails (eanom, tconv) is the
// header's OSMIL1_FAILURE.

}  // namespace osmil1
