// SPDX-License-Identifier: MIT
#include "table/json_string.hpp"

#include <cstdio>

namespace osmi_table {

namespace {

// The length of the valid UTF-8 sequence at `s[at]`, or 0 when the byte
// there begins none (a stray continuation byte, an overlong form, a
// surrogate, a code point past U+10FFFF, a sequence cut short).
std::size_t utf8_length(const std::string &s, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(at);
  std::size_t n;
  unsigned lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (at + n > s.size()) return 0;
  if (byte(at + 1) < lo || byte(at + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (byte(at + k) < 0x80 || byte(at + k) > 0xBF) return 0;
  return n;
}

}  // namespace

std::string json_string(const std::string &s) {
  std::string out = "\"";
  char buf[8];
  for (std::size_t at = 0; at < s.size();) {
    const char c = s[at];
    const auto u = static_cast<unsigned char>(c);
    const std::size_t n = utf8_length(s, at);
    if (n == 0) {
      std::snprintf(buf, sizeof buf, "\\udc%02x", u);
      out += buf;
      ++at;
      continue;
    }
    if (n > 1) {
      out.append(s, at, n);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20) {
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
    at += n;
  }
  return out + "\"";
}

}  // namespace osmi_table
