// SPDX-License-Identifier: MIT
// Angle helpers of the command: degrees on the command line, radians in the
// library.
#pragma once

#include <cmath>

namespace osmi_cli {

inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;
// The astronomical unit of the library's solar theory, metres.
inline constexpr double kAstronomicalUnit = 149597870660.0;
// Equatorial radius of the library's ellipsoid, metres.
inline constexpr double kEarthA = 6378136.3;

// Degrees to radians as the library converts them: times pi, then over 180.
inline double deg2rad(double deg) { return (deg * kPi) / 180.0; }
inline double rad2deg(double rad) { return (rad * 180.0) / kPi; }

// An angle in radians brought into [0, 2pi).
inline double wrap_2pi(double a) { return std::fmod(std::fmod(a, kTwoPi) + kTwoPi, kTwoPi); }

}  // namespace osmi_cli
