// SPDX-License-Identifier: MIT
// Constants shared by the time, astro and geo families. Each value is written once,
// as the shortest decimal that gives the stored double; derived values are
// constants of their own and never computed at run time, because a different
// rounding would change the last bit of the results.
#pragma once

#include <osmil1.h>

namespace osmil1 {

// Angles.
inline constexpr double kPi = 3.141592653589793;      // pi
inline constexpr double kTwoPi = 6.283185307179586;   // 2 pi, the [0, 2pi) reduction
inline constexpr double kThreePi = 9.42477796076938;  // 3 pi, the [-pi, pi) reduction

// Time: the epoch and unit of the polynomials in Julian centuries (astro
// family, tconv's default TDT - UTC), and the day in seconds.
inline constexpr double kEpoch2000 = 51545.0;      // rjd of 2000 January 1, 12h: d = 0, T = 0
inline constexpr double kJulianCentury = 36525.0;  // days per Julian century
inline constexpr double kSecondsPerDay = 86400.0;

// Earth ellipsoid.
inline constexpr double kEarthA = 6378136.3;                 // a, equatorial radius (m)
inline constexpr double kEarthE2 = 0.00669438499958795;      // e^2, first eccentricity squared
inline constexpr double kEarthMinusE2 = -0.00669438499958795;  // -e^2, ctogd's start value
inline constexpr double kEarthOneMinusE2 = 0.993305615000412;  // 1 - e^2
inline constexpr double kEarthBOverA = 0.9966471868221031;     // b/a = sqrt(1 - e^2)
inline constexpr double kEarthA2 = 40680622661377.69;          // a^2 (m^2)
inline constexpr double kEarthB2 = 40408290911259.45;          // b^2 (m^2)

// The result of a double-valued routine that fails (eanom, tconv) is the
// header's OSMIL1_FAILURE.

}  // namespace osmil1
