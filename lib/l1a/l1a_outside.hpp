// SPDX-License-Identifier: MIT
// A granule reads only itself: the HDF5 features by which a file makes
// HDF5 open another (external links, external storage, virtual data sets)
// are refused from the file's links and the data sets' creation properties,
// before netCDF or HDF5 reads any data. Reader process only (l1a_file.cpp).
#pragma once

#include <hdf5.h>

#include <string>

namespace osmi_l1a {

// Refuses ("<path>: ...", Error) the HDF5 file `file` when any of its links
// is not a hard link (an external link names another file; a soft or
// user-defined link is none of a granule's), or any data set it holds keeps
// its data in another file (external storage) or maps other data sets
// (virtual). A file HDF5 cannot open is left to the reader's other checks.
void refuse_outside_reads(const std::string &file, const std::string &path);

// A data set access property list under which no file name the granule
// gives resolves: HDF5's external-storage and virtual-data-set prefixes are
// a path below a file, which never exists. Owned by the caller (H5Pclose).
hid_t no_outside_access();

}  // namespace osmi_l1a
