// SPDX-License-Identifier: MIT
// Big-endian integers, as HDF writes every number of its own structures.
#pragma once

#include <cstdint>

namespace osmil1::cal {

inline std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

inline std::uint16_t be16(const unsigned char* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace osmil1::cal
