// SPDX-License-Identifier: MIT
// JSON strings that stay JSON whatever bytes they hold: a file name on Linux
// is any bytes, UTF-8 or not, and the command's --json documents and the
// Zarr stores' metadata both carry file names. Bytes that are not part of
// valid UTF-8 are written one by one as the escape "\udcXX" (XX the byte,
// lowercase hex), the lone low surrogate that Python's "surrogateescape"
// gives for that byte: json.load() then os.fsencode() gives back the bytes.
// Valid UTF-8 is written as it stands; '"' and '\' are escaped, and control
// characters as \b \f \n \r \t or \u00XX.
#pragma once

#include <string>

namespace osmi_table {

// `s` as a JSON string, quotes included.
std::string json_string(const std::string &s);

}  // namespace osmi_table
