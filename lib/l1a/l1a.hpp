// SPDX-License-Identifier: MIT
// The Level-1A granule: its reader, read block by block, and its writer
// (docs/l1a-format.md).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "error/error.hpp"

namespace osmi_l1a {

enum class Frame { kEarthFixed, kCelestialOfDate };

// The orbit:frame text of a frame: "earth-fixed" or "celestial-of-date".
const char *frame_name(Frame frame);

// The largest granule the reader takes: lines, pixels per line. A granule
// declaring more is refused before anything is allocated.
inline constexpr long kMaxLines = 1L << 20;
inline constexpr long kMaxPixels = 16384;
// The reader's time limit by default (seconds): far above what reading the
// largest granule takes.
inline constexpr double kDefaultTimeoutSeconds = 600.0;
// The longest the reader may take to answer one request by default
// (seconds): the header, a frame of lines, its end once told to end. A
// granule that makes HDF5 loop is given up after this, not the time limit.
inline constexpr double kDefaultStallSeconds = 60.0;

struct L1ALimits {
  long max_lines = kMaxLines;
  long max_pixels = kMaxPixels;
  // Time the reader may spend on the granule, summed over opening and every
  // read (the caller's own work between reads is not counted). A reader
  // still busy at the limit is ended and the granule refused.
  double timeout_seconds = kDefaultTimeoutSeconds;
  // Time the reader may take over one answer: a reader that sends nothing
  // for this long is ended and the granule refused, whatever is left of
  // timeout_seconds.
  double stall_seconds = kDefaultStallSeconds;
};

// What a granule is, beside its lines: read, checked, once on opening.
struct L1AHeader {
  long lines = 0, pixels = 0;
  Frame frame = Frame::kEarthFixed;
  std::int16_t start_year = 0, start_day = 0, end_day = 0;
  std::int32_t start_msec = 0;
  // scan_msec of the first and of the last line.
  std::int32_t first_msec = 0, last_msec = 0;
  std::string instrument = "OSMI";
  std::string calibration_table;     // a bare file name
  std::vector<double> view_angles;   // pixels x 2 (rad)
};

// Lines first_line .. first_line + lines - 1 of a granule.
struct L1ABlock {
  long first_line = 0, n_lines = 0;
  std::vector<std::int16_t> counts;       // lines x 8 x pixels
  std::vector<std::int32_t> scan_msec;    // lines
  std::vector<std::int32_t> pos_index;    // lines
  std::vector<std::int16_t> temperature;  // lines
  std::vector<double> orbit;              // lines x 6: x, y, z (m), vx, vy, vz (m/s)
  std::vector<double> attitude;           // lines x 3: pitch, roll, yaw (rad)
};

// A granule open for reading. The file is opened and checked by a reader
// process of its own, so that nothing in the file can crash, hang or
// exhaust the caller: the caller never runs HDF5 on it. Every failure is an
// Error naming the file and, where one is at fault, the variable or
// attribute; a reader that crashes is "<file>: damaged file: the reader
// crashed on it (signal N)", one past the time limit "<file>: damaged file:
// the reader took longer than the time limit of N s", one that answers
// nothing for the stall limit "<file>: damaged file: the reader gave no
// answer for N s". No wait on the reader, its end included, outlasts these
// limits: a reader past them is killed.
// Memory is that of the blocks read, whatever the granule's length.
// One thread at a time per reader; readers of different granules are
// independent.
class L1AReader {
 public:
  // Opens `file` (a path, or a staged file's name under /proc/self/fd),
  // named `path` in messages, and checks its dimensions, variables,
  // attributes and lines. Throws Error.
  static L1AReader open(const std::string &file, const std::string &path, const L1ALimits &limits = {});
  // The same, running `meanwhile` in this thread while the reader's process
  // starts and reads the header (what the caller can do before the header:
  // starting its own libraries, say), then waiting for the header. An
  // exception from `meanwhile` ends the reader and is thrown on.
  static L1AReader open(const std::string &file, const std::string &path, const L1ALimits &limits,
                        const std::function<void()> &meanwhile);

  L1AReader(L1AReader &&) noexcept;
  L1AReader &operator=(L1AReader &&) noexcept;
  ~L1AReader();

  const L1AHeader &header() const;
  // Fills `block` with lines first_line .. first_line + n - 1 (within the
  // granule, n >= 1), resizing its vectors. Throws Error.
  void read(long first_line, long n, L1ABlock &block);
  // Asks for the lines of a later read(first_line, n) now, so that the
  // reader decodes them while the caller works on the lines before; the
  // reads asked for are then made in the order asked. Lines asked for and
  // not read are received and dropped by the next other read. A failure is
  // reported by the read.
  void ask(long first_line, long n);
  // Ends the reader once the lines wanted are read, and waits for its end,
  // at most the stall limit (and what is left of the time limit): a reader
  // that has not ended by then is killed and the granule refused, "<file>:
  // the reader did not end within N s of its last lines". Throws Error.
  // The destructor ends a reader the same way, without the Error.
  void close();
  // Tells the reader to end, as close() does first, without waiting: the
  // reader's end then overlaps what the caller does before its close(),
  // which still waits for it and reports it. No read may follow.
  void end_reads();

  struct Impl;

 private:
  explicit L1AReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The whole granule in memory, for the simulator and tests: its header and
// one block of all its lines. The writer ignores first_msec, last_msec and
// first_line.
struct L1A : L1AHeader, L1ABlock {};

// Reads a whole granule through L1AReader; throws its Errors.
L1A read_l1a(const std::string &path);
// The same for a granule read through `file` and named `path` in messages.
L1A read_l1a(const std::string &file, const std::string &path, const L1ALimits &limits = {});

// Writes a granule to `path`, which must not exist: it is staged and renamed
// into place without replacing anything, and a failure leaves no file.
// Throws Error on failure.
void write_l1a(const std::string &path, const L1A &granule);
// Writes a granule through the descriptor `fd` of a staged file (not
// closed); `path` names it in messages. Throws Error on failure.
void write_l1a(int fd, const std::string &path, const L1A &granule);

}  // namespace osmi_l1a
