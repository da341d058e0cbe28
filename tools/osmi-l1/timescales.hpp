// SPDX-License-Identifier: MIT
// The time-scale options of the subcommands that take a TIME: the scale of
// the input, and TDT - UTC and UT1 - UTC either as numbers or, for TDT - UTC,
// from the system's leap-second list as 32.184 s + (TAI - UTC).
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "timefmt.hpp"

namespace osmi_cli {

struct ScaleOptions {
  std::string scale = "utc";
  std::string tdt_utc;  // seconds, "leap-seconds", or empty for the library's model
  std::string ut1_utc;  // seconds, or empty for 0
};

// Adds --scale (when `with_scale`), --tdt-utc and --ut1-utc to `cmd`.
void add_scale_options(CLI::App *cmd, ScaleOptions &o, bool with_scale = true);

// The leap-second list: TAI - UTC from each step on, and the date the list
// is valid up to, as the library parses the file's text.
class LeapSeconds {
 public:
  // Reads the list at `path`; a file that cannot be read, is no list (a line
  // of no form of it) or holds no steps is a failure (exit 1).
  explicit LeapSeconds(const std::string &path);
  // The warning for a time after the expiry of the list at `path`, whose
  // last value `tai_utc` is used; Python's Level-1B step warns the same.
  static std::string expired_warning(const std::string &path, double expires, double tai_utc);
  // The system's list: leap-seconds.list in $TZDIR, or in the time-zone
  // folder of the tzdata package.
  static std::string system_path();

  // TAI - UTC (seconds) at the UTC reduced Julian date `utc`. Before the
  // first step (1972-01-01) TAI - UTC was no whole number of seconds: a bad
  // argument naming `what`. After the list's expiry the last value is used
  // and a warning is printed once.
  double tai_utc(double utc, const std::string &what) const;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
  // Step i: TAI - UTC tai_utc_[i] from the UTC reduced Julian date rjd_[i].
  std::vector<double> rjd_, tai_utc_;
  double expires_ = 0.0;  // reduced Julian date, 0 when the list names none
  mutable bool warned_ = false;
};

// The offsets of ScaleOptions, applied for each time converted.
class TimeScales {
 public:
  // Checks the offsets (a number of seconds within a day either way, or
  // "leap-seconds" for TDT - UTC): anything else is a bad argument.
  explicit TimeScales(const ScaleOptions &o);

  // Sets the library's offsets for the time `t` in the input scale, before
  // converting it; `t` was given as `what`.
  void at(const ParsedTime &t, const std::string &what);
  // The library's conversion of `rjd` from the input scale to `to`.
  double to(const std::string &to, double rjd) const;

  const std::string &scale() const { return scale_; }
  // How TDT - UTC was found: "the default model", "leap-seconds.list:
  // TAI-UTC 37 s", or "" when given as a number.
  std::string tdt_note() const;

 private:
  std::string scale_;
  double tdt_utc_ = 0.0, ut1_utc_ = 0.0;
  bool model_ = true;
  std::unique_ptr<LeapSeconds> leap_;
  double tai_utc_ = 0.0;
};

}  // namespace osmi_cli
