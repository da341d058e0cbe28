// SPDX-License-Identifier: MIT
// The comma-separated field lists of a read, walked name by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace osmil1::cal {

// Longest field name a read looks up; the table's names are far shorter.
inline constexpr std::size_t kMaxFieldName = 64;

// The bytes of one record of the fields listed in `fields`: the sum of
// size_of(name, length) over the names of the list, or -1 when a name is
// empty or longer than kMaxFieldName - 1, or size_of gives a negative
// value for one.
template <typename SizeOf>
std::int64_t list_bytes(const char* fields, SizeOf size_of) {
  std::int64_t bytes = 0;
  for (const char* name = fields; *name != '\0';) {
    const char* end = std::strchr(name, ',');
    const std::size_t length = end ? static_cast<std::size_t>(end - name) : std::strlen(name);
    if (length == 0 || length >= kMaxFieldName) return -1;
    const std::int32_t size = size_of(name, length);
    if (size < 0) return -1;
    bytes += size;
    name += length + (end ? 1 : 0);
  }
  return bytes;
}

}  // namespace osmil1::cal
