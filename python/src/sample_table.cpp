// SPDX-License-Identifier: MIT
// Calibration tables from a JSON description, through the table library:
// how the package writes its bundled sample table.
#include <string>

#include "table/table_builder.hpp"
#include "table/table_json.hpp"

// Writes the table described by `json` to `path`; returns "" or the reason it
// failed (a place in the description, or the builder's message).
std::string build_table_from_json(const std::string &json, const std::string &source,
                                  const std::string &path) {
  try {
    return osmi_table::build_table(osmi_table::table_from_json(json, source), path);
  } catch (const std::exception &e) {
    return e.what();
  }
}
