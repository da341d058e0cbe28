// SPDX-License-Identifier: MIT
// Level-1B granules as Zarr (version 2) stores, written by GranuleWriter
// through zarr/store.hpp: the names by which the step and the command know
// a store.
#pragma once

namespace osmi_l1b {

// The file a folder holds when it is a Zarr store (of any writer).
inline constexpr const char *kZarrGroup = ".zgroup";
// The file the step writes last in each store it makes: the paths of the
// store's files, one per line. --force replaces a store only when it holds
// this file and nothing it does not list (osmi_staging::Staging::open_folder).
inline constexpr const char *kZarrMarker = ".osmi-l1b";

}  // namespace osmi_l1b
