// SPDX-License-Identifier: MIT
// What the Level-1A reader process and its caller say to each other over a
// stream socket: frames of a kind and a length, the header and the blocks
// laid out as plain arrays. The caller takes nothing on trust: every length
// is bounded before it is allocated, every frame must have exactly the size
// its kind and the checked dimensions give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "l1a/l1a.hpp"

namespace osmi_l1a::channel {

enum Kind : std::uint32_t {
  kHeader = 1,  // reader -> caller: the checked header
  kLines = 2,   // reader -> caller: part of a block, at most kLinesPerFrame lines
  kError = 3,   // reader -> caller: the Error's message; the reader then ends
  kRead = 4,    // caller -> reader: first line and count, two int64
};

// Lines of a block per kLines frame, so that neither side holds more than
// this many lines at a time besides the caller's block.
inline constexpr long kLinesPerFrame = 64;
// The longest error message and the largest header (besides view angles).
inline constexpr std::size_t kMaxText = 65536;

// The descriptor of the socket in the reader process, and of the granule.
inline constexpr int kSocketFd = 3;
inline constexpr int kGranuleFd = 4;

// Bytes of a kLines frame of n lines of `pixels` pixels: first, count, then
// counts, scan_msec, pos_index, temperature, orbit, attitude.
std::size_t lines_bytes(long n, long pixels);

std::vector<unsigned char> encode_header(const L1AHeader &h);
// Throws Error ("<path>: ...") on a header that is not well formed.
L1AHeader decode_header(const std::vector<unsigned char> &bytes, const std::string &path);

// Lines [from, from + n) of `b` (which holds lines b.first_line ...).
std::vector<unsigned char> encode_lines(const L1ABlock &b, long from, long n, long pixels);
// Copies a kLines frame into `b` at its lines; returns the number of lines.
// The frame must be of lines within [b.first_line, b.first_line + b.n_lines)
// starting at `expected_first`.
long decode_lines(const std::vector<unsigned char> &bytes, long expected_first, long pixels, L1ABlock &b,
                  const std::string &path);

// Sends a frame on `fd`; false if the peer is gone.
bool send_frame(int fd, Kind kind, const void *data, std::size_t size);

// Receives a frame of at most `max_bytes` bytes, waiting at most until the
// monotonic clock reaches `deadline_ns` (negative: for ever). The result:
enum class Received { kFrame, kClosed, kTimeout, kMalformed };
Received receive_frame(int fd, std::int64_t deadline_ns, std::size_t max_bytes, Kind &kind,
                       std::vector<unsigned char> &payload);

// The monotonic clock in nanoseconds.
std::int64_t now_ns();

}  // namespace osmi_l1a::channel
