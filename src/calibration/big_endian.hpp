// SPDX-License-Identifier: MIT
// Big-endian integers, as HDF writes every number of its own structures.
#pragma once

#include <cstddef>
#include <cstdint>

namespace osmil1::cal {

inline std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

inline std::uint16_t be16(const unsigned char* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// A bounded reader of an element's big-endian fields: every read past the
// end fails, and so does every later one.
class BigEndianReader {
 public:
  BigEndianReader(const unsigned char* p, std::size_t n) : p_(p), n_(n) {}
  bool ok() const { return ok_; }
  std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
  std::uint16_t u16() { return take(2) ? be16(p_ + at_ - 2) : 0; }
  std::uint32_t u32() { return take(4) ? be32(p_ + at_ - 4) : 0; }
  const unsigned char* bytes(std::size_t n) { return take(n) ? p_ + at_ - n : nullptr; }
  bool skip(std::size_t n) { return take(n); }
  std::size_t left() const { return ok_ ? n_ - at_ : 0; }
  std::size_t at() const { return at_; }

 private:
  bool take(std::size_t n) {
    if (!ok_ || n > n_ - at_) {
      ok_ = false;
      return false;
    }
    at_ += n;
    return true;
  }
  const unsigned char* p_;
  std::size_t n_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace osmil1::cal
