// SPDX-License-Identifier: MIT
#include "read_granule.hpp"

#include <filesystem>

#include "l1a_checks.hpp"

namespace osmi_l1b {

// Uses the option as it stands; otherwise the granule's attribute must pass as a bare, printable
// name before it is joined to the folder.
std::string table_path(const std::string &l1a_path, const L1AHeader &g, const Options &o) {
  if (!o.table.empty()) return o.table;
  const std::string &name = g.calibration_table;
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." ||
      has_control(name))
    throw Error(l1a_path + ": global attribute \"calibration_table\" is \"" + printable(name) +
                "\", not a file name in the granule's folder; give the table with --table");
  // "a/g.hdf" naming "t.hdf" gives "a/t.hdf"; a plain "g.hdf" gives "t.hdf".
  return (std::filesystem::path(l1a_path).parent_path() / name).string();
}

}  // namespace osmi_l1b
