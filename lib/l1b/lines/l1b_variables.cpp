// SPDX-License-Identifier: MIT
#include "l1b/lines/l1b_variables.hpp"

namespace osmi_l1b {

// Builds the table that GranuleWriter walks to define the file and block_chunks walks to line up a
// block's data. Both match things by position: the writer's ids follow this order, and chunk k
// belongs to the k-th per-pixel entry. The order must therefore be the same on every call; the two
// arguments change only units text.
std::vector<Variable> l1b_variables(const std::string &time_units, const std::string &band_units) {
  const auto geo = [](const char *name, int index, const char *long_name, const char *standard_name,
                      const char *units, bool has_range, double lo, double hi) {
    // The values fill Variable's fields in declaration order, so a field moved there must move
    // here too. Latitude (0) and longitude (1) come before kHeight (2) and get no "coordinates"
    // attribute, since that attribute names them.
    return Variable{name, NC_FLOAT, Role::kGeo, index, long_name, standard_name, units,
                    has_range, lo, hi, true, {}, "", index >= kHeight, true, 0.0f};
  };
  // Time has to stay first, because write_times writes to ids_[0]. The flag masks and the words of
  // flag_meanings pair up by position, five of each.
  std::vector<Variable> v = {
      {"time", NC_DOUBLE, Role::kTime, 0, "time of the scan line (UTC)", "time", time_units,
       false, 0.0, 0.0, false, {}, "", false, false, 0.0f},
      // The swath's own axes: each dimension's coordinate variable, the
      // index of the scan line in the granule and of the pixel in the line,
      // so that readers find the dimensions' axes without taking latitude
      // and longitude for a grid.
      {"line", NC_INT, Role::kIndex, 0, "index of the scan line in the granule", "", "1",
       false, 0.0, 0.0, false, {}, "", false, false, 0.0f},
      {"pixel", NC_INT, Role::kIndex, 1, "index of the pixel in the scan line", "", "1",
       false, 0.0, 0.0, false, {}, "", false, false, 0.0f},
      {kGridMapping, NC_INT, Role::kCrs, 0, "geodetic system of latitude, longitude and height",
       "", "", false, 0.0, 0.0, false, {}, "", false, false, 0.0f},
      geo("latitude", kLatitude, "geodetic latitude of the ground point", "latitude",
          "degrees_north", true, -90.0, 90.0),
      geo("longitude", kLongitude, "longitude of the ground point", "longitude", "degrees_east",
          true, -180.0, 180.0),
      geo("height", kHeight, "height of the ground point above the ellipsoid",
          "height_above_reference_ellipsoid", "m", false, 0.0, 0.0),
      geo("solar_zenith_angle", kSolarZenith, "zenith angle of the Sun at the ground point",
          "solar_zenith_angle", "degree", true, 0.0, 180.0),
      geo("solar_azimuth_angle", kSolarAzimuth,
          "azimuth of the Sun from the ground point, from north through east",
          "solar_azimuth_angle", "degree", true, 0.0, 360.0),
      geo("sensor_zenith_angle", kSensorZenith,
          "zenith angle of the spacecraft at the ground point", "sensor_zenith_angle", "degree",
          true, 0.0, 180.0),
      geo("sensor_azimuth_angle", kSensorAzimuth,
          "azimuth of the spacecraft from the ground point, from north through east",
          "sensor_azimuth_angle", "degree", true, 0.0, 360.0),
      {"quality_flag", NC_UBYTE, Role::kFlag, 0, "quality of the pixel", "status_flag", "1",
       false, 0.0, 0.0, false, {kNoGround, kBehind, kClippedLow, kClippedHigh, kInvalidNavigation},
       "no_ground_point meeting_point_behind counts_clipped_at_0 counts_clipped_at_1023 "
       "invalid_navigation",
       true, true, 0.0f},
  };
  // The index b also selects LinesOut's bands entry when the writer fetches the data. For b = 0
  // this gives "band_412" and a central wavelength of 412. Seven geolocated and eight band floats
  // plus the flag byte make 61 bytes a pixel, within the 65 that write_block makes room for.
  for (int b = 0; b < 8; ++b) {
    const std::string nm = std::to_string(kBandWavelengthNm[b]);
    v.push_back({"band_" + nm, NC_FLOAT, Role::kBand, b,
                 "calibrated value of band " + std::to_string(b) + " (" + nm + " nm)",
                 "toa_outgoing_radiance_per_unit_wavelength", band_units, false, 0.0, 0.0, false,
                 {}, "", true, true, static_cast<float>(kBandWavelengthNm[b])});
  }
  return v;
}

}  // namespace osmi_l1b
