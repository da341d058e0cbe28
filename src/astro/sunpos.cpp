// SPDX-License-Identifier: MIT
// The Sun's geocentric position, mean equator and equinox of date: a classical
// low-precision theory. Newcomb's mean elements of the Sun's apparent orbit
// referred to 1900 January 0.5, the equation of the centre through Kepler's
// equation, a few periodic terms in longitude and distance, and a rotation by
// the mean obliquity of date. No nutation, no aberration; the Sun's ecliptic
// latitude is taken as zero.
#include <osmil1.h>

#include <cmath>

#include "common/angles.hpp"
#include "common/constants.hpp"

namespace {

inline constexpr double kEpoch1900 = 15020.0;  // rjd of 1899 December 31, 12h: T = 0
inline constexpr double kDegPerRev = 360.0;    // degrees in a revolution

// Mean anomaly M (degrees), terms in T^0..T^3.
inline constexpr double kM0 = 358.47583;
inline constexpr double kM1 = 35999.04975;
inline constexpr double kM2 = -0.00015;
inline constexpr double kM3 = -3.3e-06;

// Mean longitude less 180 degrees, L' (degrees), terms in T^0..T^2.
inline constexpr double kL0 = 99.69668;
inline constexpr double kL1 = 36000.76892;
inline constexpr double kL2 = 0.0003025;

// Eccentricity, terms in T^0..T^2.
inline constexpr double kE0 = 0.01675104;
inline constexpr double kE1 = -4.18e-05;
inline constexpr double kE2 = -1.26e-07;

// Perturbation arguments (degrees): constant term and rate per century.
inline constexpr double kA1c = 153.23, kA1t = 22518.7541;
inline constexpr double kA2c = 216.57, kA2t = 45037.5082;
inline constexpr double kA3c = 312.69, kA3t = 32964.3577;
inline constexpr double kA4c = 350.74, kA4t = 445267.1142, kA4tt = -0.00144;
inline constexpr double kA5c = 231.19, kA5t = 20.2;
inline constexpr double kA6c = 353.4, kA6t = 65928.7155;

// Perturbation amplitudes in longitude (degrees).
inline constexpr double kLon1 = 0.00134;  // times cos a1
inline constexpr double kLon2 = 0.00154;  // times cos a2
inline constexpr double kLon3 = 0.002;    // times cos a3
inline constexpr double kLon4 = 0.00179;  // times sin a4
inline constexpr double kLon5 = 0.00178;  // times sin a5

// Perturbation amplitudes in distance (astronomical units).
inline constexpr double kDist1 = 5.43e-06;   // times sin a1
inline constexpr double kDist2 = 1.575e-05;  // times sin a2
inline constexpr double kDist3 = 1.627e-05;  // times sin a3
inline constexpr double kDist4 = 3.076e-05;  // times cos a4
inline constexpr double kDist6 = 9.27e-06;   // times sin a6

inline constexpr double kSemiMajor = 1.0000002;  // semi-major axis (astronomical units)

// The astronomical unit in metres, negated: it turns the Earth's heliocentric
// vector into the Sun's geocentric one.
inline constexpr double kMinusAu = -OSMI_AU;

}  // namespace

extern "C" int sunpos(double *sun, const char **msg, double rjd) {
  using namespace osmil1;

  // Julian centuries since 1899 December 31, 12h: subtract first, then divide.
  const double t = (rjd - kEpoch1900) / kJulianCentury;

  // Mean elements: anomaly and longitude less 180 degrees (degrees), and the
  // eccentricity.
  const double m = ((kM3 * t + kM2) * t + kM1) * t + kM0;
  const double lp = (kL2 * t + kL1) * t + kL0;
  const double ecc = (kE2 * t + kE1) * t + kE0;

  // Longitude of perihelion from the unreduced mean anomaly, in radians.
  const double peri = deg_to_rad(reduce_0_p(lp - m, kDegPerRev));

  // Mean anomaly brought into [0, 360) degrees, in radians.
  const double mr = deg_to_rad(reduce_0_p(m, kDegPerRev));

  // Eccentric anomaly; on failure eanom has set msg and sun stays as it was.
  const double ea = eanom(msg, mr, ecc);
  if (ea == OSMIL1_FAILURE) return -1;

  // True anomaly from the eccentric anomaly through tan(nu/2).
  const double s = std::sqrt((ecc + 1.0) / (1.0 - ecc));
  const double h = std::atan(std::tan(ea * 0.5) * s);
  const double nu = h + h;

  // Unperturbed longitude, in [0, 2pi).
  const double lambda0 = reduce_0_p(peri + nu, kTwoPi);

  // Perturbation arguments: constant term plus (rate times T), in degrees,
  // then radians. They are not reduced before their sines and cosines.
  const double a1 = deg_to_rad(kA1c + kA1t * t);
  const double a2 = deg_to_rad(kA2c + kA2t * t);
  const double a3 = deg_to_rad(kA3c + kA3t * t);
  const double a4 = deg_to_rad((kA4t + (kA4tt * t)) * t + kA4c);
  const double a5 = deg_to_rad(kA5c + kA5t * t);
  const double a6 = deg_to_rad(kA6c + kA6t * t);
  double sin_a1, cos_a1, sin_a2, cos_a2, sin_a3, cos_a3, sin_a4, cos_a4;
  ::sincos(a1, &sin_a1, &cos_a1);
  ::sincos(a2, &sin_a2, &cos_a2);
  ::sincos(a3, &sin_a3, &cos_a3);
  ::sincos(a4, &sin_a4, &cos_a4);

  // Longitude: the perturbation in degrees, summed left to right, converted
  // and added to the unperturbed longitude. Not reduced again.
  const double dlambda = (((kLon1 * cos_a1 + kLon2 * cos_a2) + kLon3 * cos_a3) +
                          kLon4 * sin_a4) +
                         kLon5 * std::sin(a5);
  const double lambda = deg_to_rad(dlambda) + lambda0;

  // Distance (astronomical units): the periodic terms, then the ellipse.
  const double r = ((((kDist1 * sin_a1 + kDist2 * sin_a2) + kDist3 * sin_a3) +
                     kDist4 * cos_a4) +
                    kDist6 * std::sin(a6)) +
                   (kSemiMajor * (1.0 - ecc * ecc)) / (1.0 + ecc * std::cos(nu));

  // Mean obliquity of date; its rate is not needed.
  double eps;
  obliq(&eps, nullptr, rjd);

  // The ecliptic vector (R cos lambda, R sin lambda, 0) rotated about x by
  // eps, and scaled by the negative astronomical unit: lambda is the Earth's
  // heliocentric longitude, so the result is the Sun's geocentric vector.
  double sin_l, cos_l, sin_e, cos_e;
  ::sincos(lambda, &sin_l, &cos_l);
  ::sincos(eps, &sin_e, &cos_e);
  sun[0] = (r * cos_l) * kMinusAu;
  sun[1] = ((r * sin_l) * cos_e) * kMinusAu;
  sun[2] = ((r * sin_l) * sin_e) * kMinusAu;
  return 0;
}
