// SPDX-License-Identifier: MIT
// The maths-library calls of one Level-1B line's geometry: every call, with
// its arguments, that the library's routines make for the line, recorded by
// running the library's own geometry code once more with its calls routed
// through recorders (line_calls.cpp). The benchmark's floor makes exactly
// these calls and nothing else.
#pragma once

#include <cstddef>
#include <vector>

namespace bench {

// One line: the spacecraft's Earth-fixed state, its attitude, the view
// angles of its pixels, the Sun in the celestial frame of date and that
// frame's Greenwich hour angle.
struct LineInput {
  double posvel[6];
  double att[3];
  std::vector<double> view;  // 2 per pixel
  double sun[3];
  double gha;
};

// The arguments of each function, call by call; sincos and the
// one-argument functions have one argument, atan2 and fmod two.
struct LineCalls {
  std::vector<double> sincos, sin, tan, asin, sqrt;
  std::vector<double> atan2, fmod;  // pairs: y, x and x, p
  std::size_t count() const {
    return sincos.size() + sin.size() + tan.size() + asin.size() + sqrt.size() +
           (atan2.size() + fmod.size()) / 2;
  }
};

// The calls of the line's geometry in its batch form: locate's frame and
// attitude once, then for each pixel its line of sight, its geodetic
// coordinates (gha 0) and ctotc against the Sun (the line's gha) and against
// the spacecraft (gha 0), the observer's part once for each pixel.
LineCalls record_line_calls(const LineInput &line);

}  // namespace bench
