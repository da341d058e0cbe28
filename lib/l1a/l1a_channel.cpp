// SPDX-License-Identifier: MIT
#include "l1a/l1a_channel.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "error/error.hpp"

namespace osmi_l1a::channel {

namespace {

// Plain values appended to and taken from a byte vector.
class Out {
 public:
  // Appends the value's bytes as they lie in memory, with no type tag, padding or byte order
  // change. In must therefore take back the same types in the same order.
  template <class T>
  void put(const T &v) {
    const auto *p = reinterpret_cast<const unsigned char *>(&v);
    bytes.insert(bytes.end(), p, p + sizeof v);
  }
  template <class T>
  void put_array(const T *v, std::size_t n) {
    const auto *p = reinterpret_cast<const unsigned char *>(v);
    bytes.insert(bytes.end(), p, p + n * sizeof(T));
  }
  void put_text(const std::string &s) {
    put<std::uint64_t>(s.size());
    put_array(s.data(), s.size());
  }
  std::vector<unsigned char> bytes;
};

class In {
 public:
  In(const std::vector<unsigned char> &b, const std::string &path) : b_(b), path_(path) {}
  template <class T>
  T get() {
    T v{};
    get_array(&v, 1);
    return v;
  }
  template <class T>
  void get_array(T *v, std::size_t n) {
    // Dividing the bytes left by the element size, rather than multiplying n, keeps a huge n from
    // overflowing past the check. at_ moves only after this check, so it stays within b_ and the
    // subtraction cannot wrap.
    if (n > (b_.size() - at_) / sizeof(T)) malformed();
    std::memcpy(static_cast<void *>(v), b_.data() + at_, n * sizeof(T));
    at_ += n * sizeof(T);
  }
  std::string get_text() {
    const auto n = get<std::uint64_t>();
    // at_ is already past the length here, so the second test counts only bytes that can hold the
    // text. Both tests come before the string is allocated.
    if (n > kMaxText || n > b_.size() - at_) malformed();
    std::string s(static_cast<std::size_t>(n), '\0');
    get_array(s.data(), s.size());
    return s;
  }
  void end() const {
    if (at_ != b_.size()) malformed();
  }
  [[noreturn]] void malformed() const {
    throw Error(path_ + ": damaged file: the reader answered with a malformed message",
                ErrorKind::kReaderFailed);
  }

 private:
  // References, not copies: the bytes and the path must outlive the In.
  const std::vector<unsigned char> &b_;
  const std::string &path_;
  std::size_t at_ = 0;
};

// Sent as raw bytes ahead of the payload. The explicit pad puts size on an 8-byte boundary without
// hidden padding, and size counts the payload alone.
struct FrameHead {
  std::uint32_t kind;
  std::uint32_t pad;
  std::uint64_t size;
};

}  // namespace

// One line takes 16 bytes per pixel (8 int16 counts) plus 82 for its other values. With 1000
// pixels that is 16082, so a frame of 64 lines is 16 + 64 * 16082 = 1029264 bytes. A field added
// to encode_lines or decode_lines must be added here too.
std::size_t lines_bytes(long n, long pixels) {
  const auto N = static_cast<std::size_t>(n), P = static_cast<std::size_t>(pixels);
  return 2 * sizeof(std::int64_t) + N * (8 * P * 2 + 4 + 4 + 2 + 6 * 8 + 3 * 8);
}

std::vector<unsigned char> encode_header(const L1AHeader &h) {
  Out o;
  o.put<std::int64_t>(h.lines);
  o.put<std::int64_t>(h.pixels);
  o.put<std::int32_t>(h.frame == Frame::kEarthFixed ? 0 : 1);
  o.put(h.start_year);
  o.put(h.start_day);
  o.put(h.end_day);
  o.put(h.start_msec);
  o.put(h.first_msec);
  o.put(h.last_msec);
  o.put_text(h.instrument);
  o.put_text(h.calibration_table);
  // No count goes with the angles: decode_header takes two per pixel, so the vector must hold
  // exactly that many or the message is refused.
  o.put_array(h.view_angles.data(), h.view_angles.size());
  return std::move(o.bytes);
}

L1AHeader decode_header(const std::vector<unsigned char> &bytes, const std::string &path) {
  In in(bytes, path);
  L1AHeader h;
  const auto lines = in.get<std::int64_t>(), pixels = in.get<std::int64_t>();
  // Tested as 64-bit values before anything is sized from them, which bounds the view angles below
  // to 2 * kMaxPixels doubles. These are the fixed maxima; a caller's own limits are the business
  // of check_header.
  if (lines < 1 || pixels < 1 || lines > kMaxLines || pixels > kMaxPixels) in.malformed();
  h.lines = static_cast<long>(lines);
  h.pixels = static_cast<long>(pixels);
  const auto frame = in.get<std::int32_t>();
  if (frame != 0 && frame != 1) in.malformed();
  h.frame = frame == 0 ? Frame::kEarthFixed : Frame::kCelestialOfDate;
  h.start_year = in.get<std::int16_t>();
  h.start_day = in.get<std::int16_t>();
  h.end_day = in.get<std::int16_t>();
  h.start_msec = in.get<std::int32_t>();
  h.first_msec = in.get<std::int32_t>();
  h.last_msec = in.get<std::int32_t>();
  h.instrument = in.get_text();
  h.calibration_table = in.get_text();
  h.view_angles.resize(static_cast<std::size_t>(h.pixels) * 2);
  in.get_array(h.view_angles.data(), h.view_angles.size());
  in.end();
  return h;
}

std::vector<unsigned char> encode_lines(const L1ABlock &b, long from, long n, long pixels) {
  Out o;
  o.bytes.reserve(lines_bytes(n, pixels));
  // Offset of the first line within the block: with b.first_line 128 and from 192, at is 64 and
  // the counts start at element 64 * 8 * P. The range is not checked here, so the caller must keep
  // it inside the block.
  const auto at = static_cast<std::size_t>(from - b.first_line), N = static_cast<std::size_t>(n),
             P = static_cast<std::size_t>(pixels);
  o.put<std::int64_t>(from);
  o.put<std::int64_t>(n);
  o.put_array(b.counts.data() + at * 8 * P, N * 8 * P);
  o.put_array(b.scan_msec.data() + at, N);
  o.put_array(b.pos_index.data() + at, N);
  o.put_array(b.temperature.data() + at, N);
  o.put_array(b.orbit.data() + at * 6, N * 6);
  o.put_array(b.attitude.data() + at * 3, N * 3);
  return std::move(o.bytes);
}

long decode_lines(const std::vector<unsigned char> &bytes, long expected_first, long pixels, L1ABlock &b,
                  const std::string &path) {
  In in(bytes, path);
  const auto from = in.get<std::int64_t>(), n = in.get<std::int64_t>();
  const long end = b.first_line + b.n_lines;
  // n is bounded before lines_bytes multiplies it, and from is known to equal expected_first
  // before it is subtracted. The vectors of b must already be sized for its n_lines, as size_block
  // does, since the copies below write straight into them.
  if (from != expected_first || n < 1 || n > kLinesPerFrame || n > end - from ||
      bytes.size() != lines_bytes(static_cast<long>(n), pixels))
    in.malformed();
  const auto at = static_cast<std::size_t>(from - b.first_line), N = static_cast<std::size_t>(n),
             P = static_cast<std::size_t>(pixels);
  in.get_array(b.counts.data() + at * 8 * P, N * 8 * P);
  in.get_array(b.scan_msec.data() + at, N);
  in.get_array(b.pos_index.data() + at, N);
  in.get_array(b.temperature.data() + at, N);
  in.get_array(b.orbit.data() + at * 6, N * 6);
  in.get_array(b.attitude.data() + at * 3, N * 3);
  in.end();
  return static_cast<long>(n);
}

bool send_frame(int fd, Kind kind, const void *data, std::size_t size) {
  const FrameHead head{kind, 0, size};
  const auto send_all = [fd](const void *p, std::size_t n) {
    const auto *c = static_cast<const unsigned char *>(p);
    while (n > 0) {
      // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE,
      // which by default would end the process. A short send is carried on by the loop.
      const ssize_t w = ::send(fd, c, n, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      c += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  };
  return send_all(&head, sizeof head) && send_all(data, size);
}

std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The deadline covers the head and payload together, so a peer that trickles bytes cannot extend
// it. After any result but kFrame the stream may stand in the middle of a frame and should not be
// read further.
Received receive_frame(int fd, std::int64_t deadline_ns, std::size_t max_bytes, Kind &kind,
                       std::vector<unsigned char> &payload) {
  // Reads exactly n bytes; 1 done, 0 closed, -1 timed out.
  const auto receive_all = [&](void *p, std::size_t n) -> int {
    auto *c = static_cast<unsigned char *>(p);
    while (n > 0) {
      if (deadline_ns >= 0) {
        const std::int64_t left = deadline_ns - now_ns();
        if (left <= 0) return -1;
        pollfd pfd{fd, POLLIN, 0};
        // Rounded up so that a remainder under a millisecond still sleeps: 400000 ns gives 0 + 1 =
        // 1 ms, not a busy loop of zero timeouts. The cap keeps the value within an int; a wait
        // cut short by it just goes round again.
        const int ms = static_cast<int>(std::min<std::int64_t>(left / 1000000 + 1, 1 << 30));
        const int r = ::poll(&pfd, 1, ms);
        if (r < 0 && errno != EINTR) return 0;
        if (r <= 0) continue;
      }
      const ssize_t got = ::recv(fd, c, n, 0);
      // The socket may have nothing to give even after poll reported it ready; going round again
      // rechecks the deadline.
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) return 0;
      c += got;
      n -= static_cast<std::size_t>(got);
    }
    return 1;
  };
  FrameHead head{};
  int r = receive_all(&head, sizeof head);
  if (r <= 0) return r < 0 ? Received::kTimeout : Received::kClosed;
  // Refused before the payload is allocated. The payload stays unread in the socket, and kind is
  // left as it was.
  if (head.size > max_bytes) return Received::kMalformed;
  // Any 32-bit number converts, so the caller has to compare kind with what it expects.
  kind = static_cast<Kind>(head.kind);
  payload.resize(static_cast<std::size_t>(head.size));
  r = receive_all(payload.data(), payload.size());
  if (r <= 0) return r < 0 ? Received::kTimeout : Received::kClosed;
  return Received::kFrame;
}

}  // namespace osmi_l1a::channel
