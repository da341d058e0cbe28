// SPDX-License-Identifier: MIT
// Kepler's equation E - e sin E = M by a Newton-type iteration with a step
// limit, reporting failure by the library's failure value and a message.
#include <osmil1.h>

#include <cmath>


namespace {

inline constexpr double kTolerance = 1e-12;  // a step below this (rad) is small
inline constexpr int kStepLimit = 100;       // steps before the iteration gives up
inline constexpr int kSmallStepsToStop = 2;  // small steps that end it early

constexpr char kNonElliptic[] = "eanom - non-elliptic orbit";
constexpr char kNoConvergence[] =
    "eanom: eccentric anomaly iteration failed to converge";

}  // namespace

extern "C" double eanom(const char **msg, double manom, double ecc) {
  // Eccentricity check: 0 and 1 are accepted; a NaN passes both comparisons
  // and goes on to the iteration, which then never takes a small step.
  if (ecc < 0.0 || ecc > 1.0) {
    if (msg != nullptr) *msg = kNonElliptic;
    return OSMIL1_FAILURE;
  }

  // Start from the mean anomaly itself, not reduced to a range.
  double e = manom;
  int small = 0;
  int steps = 0;

  do {
    // Residual of Kepler's equation, subtracting in this order.
    const double f = (e - std::sin(e) * ecc) - manom;

    // Newton step with the derivative 1 - ecc cos taken half a residual back
    // from E, at E - f/2, not at E itself.
    const double next = e - f / (1.0 - std::cos(e - 0.5 * f) * ecc);

    // Small steps are counted over the whole run; a large step in between
    // does not reset the count.
    if (std::fabs(next - e) < kTolerance) ++small;

    ++steps;
    e = next;
  } while (small < kSmallStepsToStop && steps < kStepLimit);

  // One small step is enough for success, also at the step limit.
  if (small >= 1) return e;

  if (msg != nullptr) *msg = kNoConvergence;
  return OSMIL1_FAILURE;
}
