// SPDX-License-Identifier: MIT
// The variables of a Level-1B granule, described once: the writer defines
// the file from this description, and docs/l1b-format.md's variable table
// and the Satpy reader's YAML are checked against the files it gives.
#pragma once

#include <netcdf.h>
#include <osmil1.h>

#include <cstdint>
#include <string>
#include <vector>


namespace osmi_l1b {

// Centre wavelengths of the eight bands (nm), band 0 first; the Level-1B band
// variables are named "band_<wavelength>".
inline constexpr int kBandWavelengthNm[8] = {412, 443, 490, 510, 555, 670, 765, 865};

// Bits of "quality_flag". kInvalidNavigation: the line's orbit or attitude,
// or the pixel's view angles, are no state a ground point can be found from,
// or the ground point found has no finite geolocation within its ranges.
inline constexpr std::uint8_t kNoGround = 1, kBehind = 2, kClippedLow = 4, kClippedHigh = 8,
                              kInvalidNavigation = 16;

// The ellipsoid of the library's geolocation, as include/osmil1.h exports
// it: a (m), a^2 and b^2 (m^2), e^2, and 1/f.
inline constexpr double kEllipsoidA = OSMI_EARTH_A;
inline constexpr double kEllipsoidA2 = OSMI_EARTH_A2;
inline constexpr double kEllipsoidB2 = OSMI_EARTH_B2;
inline constexpr double kEllipsoidE2 = OSMI_EARTH_E2;
inline constexpr double kEllipsoidInverseFlattening = OSMI_EARTH_INVF;

// What a variable holds, which tells the writer where its values come from.
enum class Role { kTime, kIndex, kCrs, kGeo, kFlag, kBand };

// The seven geolocated variables, in the order the compute stage fills them.
enum GeoIndex {
  kLatitude, kLongitude, kHeight, kSolarZenith, kSolarAzimuth, kSensorZenith, kSensorAzimuth,
  kGeoVars
};

struct Variable {
  std::string name;
  nc_type type;
  Role role;
  // GeoIndex for kGeo, the band number for kBand, the dimension for kIndex
  // (0 line, 1 pixel), else 0
  int index;
  std::string long_name, standard_name, units;
  bool has_range;  // valid_range = {valid_min, valid_max}, of the variable's type
  double valid_min, valid_max;
  bool has_fill;  // _FillValue: the netCDF default fill of the type
  std::vector<std::uint8_t> flag_masks;  // flag_masks = flag_values
  std::string flag_meanings;
  bool has_coordinates;  // coordinates = kCoordinates
  bool has_grid_mapping;  // grid_mapping = kGridMapping
  // Further numeric attributes of a band: central_wavelength_nm, band_index.
  float central_wavelength_nm;
};

// The grid-mapping variable: the geodetic system of latitude, longitude and
// height on the library's ellipsoid, with its WKT.
inline constexpr const char *kGridMapping = "crs";
inline constexpr const char *kCrsWkt =
    "GEOGCRS[\"OSMI geodetic\","
    "DATUM[\"OSMI geolocation ellipsoid\","
    "ELLIPSOID[\"OSMI geolocation ellipsoid\",6378136.3,298.257,LENGTHUNIT[\"metre\",1]]],"
    "PRIMEM[\"Greenwich\",0,ANGLEUNIT[\"degree\",0.0174532925199433]],"
    "CS[ellipsoidal,2],"
    "AXIS[\"geodetic latitude (Lat)\",north,ORDER[1],ANGLEUNIT[\"degree\",0.0174532925199433]],"
    "AXIS[\"geodetic longitude (Lon)\",east,ORDER[2],ANGLEUNIT[\"degree\",0.0174532925199433]]]";

// The "coordinates" attribute of every per-pixel variable but latitude and
// longitude.
inline constexpr const char *kCoordinates = "time latitude longitude";

// The variables in the order the file defines them: time, the swath's index
// coordinates line and pixel, crs, the seven
// geolocated variables, quality_flag, the eight bands. `time_units` is the
// time's units ("seconds since YYYY-MM-DD 00:00:00"), `band_units` the
// bands'. Every per-pixel variable refers to crs.
std::vector<Variable> l1b_variables(const std::string &time_units, const std::string &band_units);

}  // namespace osmi_l1b
