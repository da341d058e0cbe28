// SPDX-License-Identifier: MIT
#include "timescales.hpp"

#include <osmil1.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "cli.hpp"

namespace osmi_cli {

namespace {

constexpr double kSecondsPerDay = 86400.0;
// TT - TAI, seconds.
constexpr double kTtMinusTai = OSMI_TT_TAI;
// The largest offset the command takes, seconds either way.
constexpr double kMaxOffset = 86400.0;
// The largest leap-second list read: tzdata's is about 5 kB.
constexpr std::size_t kMaxListBytes = 1 << 20;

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
  // The file is read here, its text parsed by the library.
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(strf("cannot read the leap-second list %s: %s", path.c_str(), std::strerror(errno)));
  std::string text(kMaxListBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) fail(strf("cannot read the leap-second list %s: %s", path.c_str(), std::strerror(errno)));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxListBytes)
    fail(strf("%s is larger than %zu bytes: no leap-second list", path.c_str(), kMaxListBytes));

  // Counted first, then parsed into arrays of that size.
  std::size_t count = 0, line = 0;
  const char *msg = nullptr;
  int status = osmi_leap_seconds_parse(text.data(), text.size(), 0, nullptr, nullptr, &count,
                                       &expires_, &line, &msg);
  if (status == OSMI_LEAP_ERR_SPACE) {
    rjd_.resize(count);
    tai_utc_.resize(count);
    status = osmi_leap_seconds_parse(text.data(), text.size(), count, rjd_.data(),
                                     tai_utc_.data(), &count, &expires_, &line, &msg);
  }
  if (status == OSMI_LEAP_ERR_EMPTY) fail(strf("%s holds no leap seconds", path.c_str()));
  if (status != OSMI_LEAP_OK) fail(strf("%s, line %zu: %s", path.c_str(), line, msg));
}

std::string LeapSeconds::expired_warning(const std::string &path, double expires,
                                         double tai_utc) {
  return strf("%s expired on %s; TAI - UTC %g s, its last value, is used after it", path.c_str(),
              iso_time(expires).substr(0, 10).c_str(), tai_utc);
}

double LeapSeconds::tai_utc(double utc, const std::string &what) const {
  double value = 0.0;
  const int status = osmi_leap_seconds_tai_utc(rjd_.size(), rjd_.data(), tai_utc_.data(), expires_,
                                               utc, &value);
  if (status == OSMI_LEAP_ERR_BEFORE)
    bad_argument(strf("%s lies before 1972-01-01, where %s begins: TAI - UTC was no whole number "
                      "of seconds before it",
                      what.c_str(), path_.c_str()));
  if (status == OSMI_LEAP_EXPIRED && !warned_) {
    warned_ = true;
    std::fprintf(stderr, "osmi-l1: warning: %s\n",
                 expired_warning(path_, expires_, value).c_str());
  }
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
