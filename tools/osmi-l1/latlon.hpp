// SPDX-License-Identifier: MIT
// Geodetic input of the command: a latitude and a longitude in decimal
// degrees, in degrees, minutes and seconds (48d12'30", 48:12:30) or with a
// hemisphere letter (48.2N, 11d36'E, the pair in either order), or in
// radians; and a height. Each is checked against the command's ranges.
#pragma once

#include <string>

namespace osmi_cli {

// Latitude and longitude in radians, from the words `lat` and `lon` (degrees
// in the forms above, or radians as plain numbers with `radians`). `what`
// prefixes messages (e.g. "--at"); a bad word or a value outside
// -90..90 and -540..540 degrees is a bad argument that names it.
struct LatLon {
  double lat, lon;        // radians
  double lat_in, lon_in;  // as given: degrees, or radians with `radians`
};
LatLon decode_latlon(const std::string &lat, const std::string &lon, bool radians,
                     const std::string &what);

// A height (metres) from -a to 1e10 m, or a bad argument naming `what`.
double check_height(double height, const std::string &what);

}  // namespace osmi_cli
