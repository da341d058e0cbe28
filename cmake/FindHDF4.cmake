# SPDX-License-Identifier: MIT
# Finds HDF4's C libraries and headers and provides the imported target HDF4::HDF4.
# Prefers the "alt" build (libmfhdfalt, libdfalt), which carries no netCDF symbols
# of its own and so links beside a real netCDF library; falls back to the plain
# build (libmfhdf, libdf).
find_path(HDF4_INCLUDE_DIR NAMES hdf/mfhdf.h)
find_library(HDF4_MFHDF_LIBRARY NAMES mfhdfalt mfhdf)
find_library(HDF4_DF_LIBRARY NAMES dfalt df)
find_package(JPEG QUIET)
find_package(ZLIB QUIET)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(HDF4
  REQUIRED_VARS HDF4_MFHDF_LIBRARY HDF4_DF_LIBRARY HDF4_INCLUDE_DIR)

if(HDF4_FOUND AND NOT TARGET HDF4::HDF4)
  add_library(HDF4::HDF4 INTERFACE IMPORTED)
  set_target_properties(HDF4::HDF4 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${HDF4_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${HDF4_MFHDF_LIBRARY};${HDF4_DF_LIBRARY}")
endif()
mark_as_advanced(HDF4_INCLUDE_DIR HDF4_MFHDF_LIBRARY HDF4_DF_LIBRARY)
