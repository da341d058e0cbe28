// SPDX-License-Identifier: MIT
#include "json_text.hpp"

#include "table/json_string.hpp"


namespace osmi_cli {

namespace {

// Appends `j` to `out`, calling itself for nested values. The caller has already written the
// indent or key in front, so only the lines after the first are indented here.
void append_document(std::string &out, const nlohmann::ordered_json &j, int level) {
  // At level 1, members get 4 spaces and the closing bracket 2.
  const std::string inner(static_cast<std::size_t>(2 * (level + 1)), ' ');
  const std::string outer(static_cast<std::size_t>(2 * level), ' ');
  if (j.is_object()) {
    if (j.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (auto it = j.begin(); it != j.end(); ++it) {
      out += first ? "" : ",\n";
      first = false;
      out += inner + osmi_table::json_string(it.key()) + ": ";
      append_document(out, it.value(), level + 1);
    }
    out += "\n" + outer + "}";
  } else if (j.is_array()) {
    if (j.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    for (std::size_t k = 0; k < j.size(); ++k) {
      out += k > 0 ? ",\n" : "";
      out += inner;
      append_document(out, j[k], level + 1);
    }
    out += "\n" + outer + "]";
  } else if (j.is_string()) {
    // With its default error handler dump() throws on invalid UTF-8, so strings, like the keys
    // above, go through json_string.
    out += osmi_table::json_string(j.get_ref<const std::string &>());
  } else {
    // Numbers, booleans and null hold no bytes of the user's.
    out += j.dump();
  }
}

}  // namespace

// The text ends without a newline.
std::string json_document(const nlohmann::ordered_json &doc) {
  std::string out;
  append_document(out, doc, 0);
  return out;
}

}  // namespace osmi_cli
