// SPDX-License-Identifier: MIT
// Angle helpers of the command: degrees on the command line, radians in the
// library.
#pragma once

#include <osmil1.h>

#include <cmath>

namespace osmi_cli {

inline constexpr double kPi = OSMI_PI;
inline constexpr double kTwoPi = OSMI_2PI;
// The astronomical unit of the library's solar theory, metres.
inline constexpr double kAstronomicalUnit = OSMI_AU;
// Equatorial radius of the library's ellipsoid, metres.
inline constexpr double kEarthA = OSMI_EARTH_A;

// The ranges of geodetic and Cartesian values the command takes, beyond
// which results lose their meaning or overflow: longitudes in [-540, 540)
// degrees (a turn and a half either way, as geodetic tools take them), heights
// from -a (the depth of the centre below the equator) to 1e10 m (past every
// orbit of the Earth), positions up to a + 1e10 m from the centre, angles of
// view and attitude within a turn either way, speeds from 1e-6 m/s (whose
// squares stay far from underflow) up to that of light.
inline constexpr double kMaxLongitudeDeg = 540.0;
inline constexpr double kMinHeight = -OSMI_EARTH_A;
inline constexpr double kMaxHeight = 1e10;
inline constexpr double kMaxDistance = OSMI_EARTH_A + 1e10;
inline constexpr double kMaxTurnDeg = 360.0;
inline constexpr double kMinSpeed = 1e-6;
inline constexpr double kMaxSpeed = 299792458.0;

// Degrees to radians as the library converts them: times pi, then over 180.
inline double deg2rad(double deg) { return (deg * kPi) / 180.0; }
inline double rad2deg(double rad) { return (rad * 180.0) / kPi; }

// An angle in radians brought into [0, 2pi).
inline double wrap_2pi(double a) { return std::fmod(std::fmod(a, kTwoPi) + kTwoPi, kTwoPi); }

}  // namespace osmi_cli
