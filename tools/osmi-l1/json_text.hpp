// SPDX-License-Identifier: MIT
// The command's JSON documents, valid JSON whatever bytes their strings hold
// (the rule of table/json_string.hpp: bytes outside UTF-8 as \udcXX).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "table/json_string.hpp"

namespace osmi_cli {

using osmi_table::json_string;

// `doc` as JSON text indented by 2 (the layout of nlohmann's dump(2)),
// its strings written by json_string.
std::string json_document(const nlohmann::ordered_json &doc);

}  // namespace osmi_cli
