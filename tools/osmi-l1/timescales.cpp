// SPDX-License-Identifier: MIT
#include "timescales.hpp"

#include <osmil1.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cli.hpp"

namespace osmi_cli {

namespace {

constexpr double kSecondsPerDay = 86400.0;
// The leap-second list counts seconds from 1900-01-01T00:00, reduced Julian
// date 15020.5.
constexpr double kNtpEpochRjd = 15020.5;
// TT - TAI, seconds.
constexpr double kTtMinusTai = 32.184;
// The largest offset the command takes, seconds either way.
constexpr double kMaxOffset = 86400.0;

double offset_seconds(const std::string &text, const char *option) {
  errno = 0;
  char *end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(v))
    bad_argument(strf("%s '%s' is not a finite number of seconds", option, text.c_str()));
  // A subnormal offset is a number like any other; only one too small for
  // any double, read as 0, is refused.
  if (errno == ERANGE && v == 0.0)
    bad_argument(strf("%s '%s' is out of range: too small for a double", option, text.c_str()));
  if (std::fabs(v) > kMaxOffset)
    bad_argument(strf("%s %g s is out of range: an offset lies within a day (%g s) either way",
                      option, v, kMaxOffset));
  return v;
}

}  // namespace

void add_scale_options(CLI::App *cmd, ScaleOptions &o, bool with_scale) {
  if (with_scale)
    cmd->add_option("--scale", o.scale, "time scale of TIME")
        ->check(CLI::IsMember({"utc", "ut1", "tdt"}))
        ->capture_default_str();
  cmd->add_option("--tdt-utc", o.tdt_utc,
                  "TDT - UTC in seconds (default: the library's model; 0 also means the model), "
                  "or 'leap-seconds': 32.184 s + TAI - UTC from the system's leap-seconds.list")
      ->type_name("SECONDS|leap-seconds");
  cmd->add_option("--ut1-utc", o.ut1_utc, "UT1 - UTC in seconds (default 0)")
      ->type_name("SECONDS");
}

std::string LeapSeconds::system_path() {
  const char *dir = std::getenv("TZDIR");
  return std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/leap-seconds.list";
}

LeapSeconds::LeapSeconds(const std::string &path) : path_(path) {
  std::ifstream in(path);
  if (!in) fail(strf("cannot read the leap-second list %s: %s", path.c_str(), std::strerror(errno)));
  std::string line;
  for (long number = 1; std::getline(in, line); ++number) {
    // "#@ SECONDS" is the expiry; other lines starting with # are comments;
    // a data line is "SECONDS TAI-UTC [# comment]".
    std::istringstream words(line);
    if (line.rfind("#@", 0) == 0) {
      words.ignore(2);
      double ntp = 0.0;
      if (words >> ntp) expires_ = ntp / kSecondsPerDay + kNtpEpochRjd;
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    double ntp = 0.0, tai_utc = 0.0;
    if (!(words >> ntp >> tai_utc))
      fail(strf("%s, line %ld: expected SECONDS TAI-UTC", path.c_str(), number));
    steps_.push_back({ntp / kSecondsPerDay + kNtpEpochRjd, tai_utc});
  }
  if (steps_.empty()) fail(strf("%s holds no leap seconds", path.c_str()));
}

double LeapSeconds::tai_utc(double utc, const std::string &what) const {
  if (utc < steps_.front().rjd)
    bad_argument(strf("%s lies before 1972-01-01, where %s begins: TAI - UTC was no whole number "
                      "of seconds before it",
                      what.c_str(), path_.c_str()));
  if (expires_ != 0.0 && utc >= expires_ && !warned_) {
    warned_ = true;
    std::fprintf(stderr,
                 "osmi-l1: warning: %s expired on %s; TAI - UTC %g s, its last value, is used "
                 "after it\n",
                 path_.c_str(), iso_time(expires_).substr(0, 10).c_str(), steps_.back().tai_utc);
  }
  double value = steps_.front().tai_utc;
  for (const Step &s : steps_)
    if (utc >= s.rjd) value = s.tai_utc;
  return value;
}

TimeScales::TimeScales(const ScaleOptions &o) : scale_(o.scale) {
  if (o.tdt_utc == "leap-seconds") {
    leap_ = std::make_unique<LeapSeconds>(LeapSeconds::system_path());
    model_ = false;
  } else if (!o.tdt_utc.empty()) {
    tdt_utc_ = offset_seconds(o.tdt_utc, "--tdt-utc");
    model_ = tdt_utc_ == 0.0;
  }
  if (!o.ut1_utc.empty()) ut1_utc_ = offset_seconds(o.ut1_utc, "--ut1-utc");
  const char *msg = nullptr;
  if (tcset("ut1-utc", &msg, ut1_utc_) != 0 || tcset("tdt-utc", &msg, tdt_utc_) != 0)
    fail(strf("tcset: %s", msg ? msg : "failed"));
}

void TimeScales::at(const ParsedTime &t, const std::string &what) {
  if (!leap_) return;
  // The list is in UTC. A TDT input is first brought to UTC with the offset
  // of its own date, then the offset is taken again at that UTC, which is
  // right unless the time lies within a minute after a step. UT1 stays
  // within a second of UTC. A leap second takes the value before its step.
  double utc = t.rjd;
  if (scale_ == "tdt") {
    utc = t.rjd - (kTtMinusTai + leap_->tai_utc(t.rjd, what)) / kSecondsPerDay;
    utc = t.rjd - (kTtMinusTai + leap_->tai_utc(utc, what)) / kSecondsPerDay;
  }
  if (t.leap_second) utc -= 1.0 / kSecondsPerDay;
  tai_utc_ = leap_->tai_utc(utc, what);
  if (t.leap_second && leap_->tai_utc(utc + 1.0 / kSecondsPerDay, what) == tai_utc_)
    bad_argument(strf("%s is no leap second of %s", what.c_str(), leap_->path().c_str()));
  tdt_utc_ = kTtMinusTai + tai_utc_;
  const char *msg = nullptr;
  if (tcset("tdt-utc", &msg, tdt_utc_) != 0) fail(strf("tcset: %s", msg ? msg : "failed"));
}

double TimeScales::to(const std::string &to, double rjd) const {
  const std::string conversion = scale_ + ":" + to;
  const char *msg = nullptr;
  const double out = tconv(conversion.c_str(), &msg, rjd);
  if (out == OSMIL1_FAILURE) fail(strf("tconv %s: %s", conversion.c_str(), msg ? msg : "failed"));
  return out;
}

std::string TimeScales::tdt_note() const {
  if (leap_) return strf("leap-seconds.list: TAI-UTC %g s", tai_utc_);
  return model_ ? "the default model" : "";
}

}  // namespace osmi_cli
