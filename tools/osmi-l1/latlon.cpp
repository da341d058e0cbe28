// SPDX-License-Identifier: MIT
#include "latlon.hpp"

#include <GeographicLib/DMS.hpp>

#include <charconv>
#include <cmath>
#include <exception>

#include "cli.hpp"
#include "geo_util.hpp"
#include "stream.hpp"

namespace osmi_cli {

namespace {

// Whether `word` is a plain decimal number, which is read as it stands (the
// same double as any other number of the command).
bool plain_number(const std::string &word) {
  const char *p = word.data(), *q = p + word.size();
  if (p < q && *p == '+') ++p;
  double v;
  const auto r = std::from_chars(p, q, v);
  return r.ec == std::errc() && r.ptr == q;
}

}  // namespace

LatLon decode_latlon(const std::string &lat, const std::string &lon, bool radians,
                     const std::string &what) {
  const std::string at = what.empty() ? "" : what + ": ";
  LatLon r{};
  if (radians || (plain_number(lat) && plain_number(lon))) {
    r.lat_in = number_word(lat, at + "latitude");
    r.lon_in = number_word(lon, at + "longitude");
  } else {
    // Degrees, minutes, seconds and hemisphere letters, read by GeographicLib.
    try {
      GeographicLib::DMS::DecodeLatLon(lat, lon, r.lat_in, r.lon_in, false);
    } catch (const std::exception &e) {
      bad_argument(strf("%slatitude and longitude '%s' '%s': %s", at.c_str(), lat.c_str(),
                        lon.c_str(), e.what()));
    }
  }
  // The limits in the units given: pi/2 and 3 pi in radians.
  const double lat_max = radians ? kPi / 2.0 : 90.0;
  const double lon_max = radians ? 3.0 * kPi : kMaxLongitudeDeg;
  const char *units = radians ? "radians" : "degrees";
  if (!(std::fabs(r.lat_in) <= lat_max))
    bad_argument(strf("%slatitude %s outside %s..%s %s", at.c_str(), exact(r.lat_in).c_str(),
                      exact(-lat_max).c_str(), exact(lat_max).c_str(), units));
  if (!(r.lon_in >= -lon_max && r.lon_in < lon_max))
    bad_argument(strf("%slongitude %s outside [%s, %s) %s", at.c_str(), exact(r.lon_in).c_str(),
                      exact(-lon_max).c_str(), exact(lon_max).c_str(), units));
  r.lat = radians ? r.lat_in : deg2rad(r.lat_in);
  r.lon = radians ? r.lon_in : deg2rad(r.lon_in);
  return r;
}

double check_height(double height, const std::string &what) {
  if (!(height >= kMinHeight && height <= kMaxHeight))
    bad_argument(strf("%s%sheight %s m outside %s..%s m", what.c_str(), what.empty() ? "" : ": ",
                      exact(height).c_str(), exact(kMinHeight).c_str(), exact(kMaxHeight).c_str()));
  return height;
}

}  // namespace osmi_cli
