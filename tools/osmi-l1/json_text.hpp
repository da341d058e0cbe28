// SPDX-License-Identifier: MIT
// JSON text the command prints, valid JSON whatever bytes its strings hold:
// a file name on Linux is any bytes, UTF-8 or not. Bytes that are not part
// of valid UTF-8 are written one by one as the escape "\udcXX" (XX the
// byte, lowercase hex), the lone low surrogate that Python's
// "surrogateescape" gives for that byte: json.load() then os.fsencode()
// gives back the bytes. Valid UTF-8 is written as it stands; '"' and '\'
// are escaped, and control characters as \b \f \n \r \t or \u00XX.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace osmi_cli {

// `s` as a JSON string, quotes included.
std::string json_string(const std::string &s);

// `doc` as JSON text indented by 2 (the layout of nlohmann's dump(2)),
// its strings written by json_string.
std::string json_document(const nlohmann::ordered_json &doc);

}  // namespace osmi_cli
