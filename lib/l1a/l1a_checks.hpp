// SPDX-License-Identifier: MIT
// The checks of a Level-1A granule that need no file: its header and its
// lines. The reader process runs them on what it reads, and its caller again
// on what it receives.
#pragma once

#include <cstdint>
#include <string>

#include "l1a/l1a.hpp"

namespace osmi_l1a {

// `text` fit for a terminal and a log: the control characters a damaged
// granule's attributes may carry (and DEL) are shown as \xNN escapes, so
// that a message quoting the file cannot move the cursor or retitle the
// terminal it is printed on.
std::string printable(const std::string &text);

// `name` in double quotes, as messages name a variable, dimension or
// attribute.
std::string quoted(const std::string &name);

// True when `text` holds a control character (or DEL).
bool has_control(const std::string &text);

// Refuses ("<path>: ...") dimensions that are empty or exceed `limits`.
void check_dimensions(long lines, long pixels, const std::string &path, const L1ALimits &limits);

// Refuses ("<path>: ...") a header whose dimensions exceed `limits` or
// whose days, times and end day cannot be those of a granule.
void check_header(const L1AHeader &h, const std::string &path, const L1ALimits &limits);

// Refuses lines first_line .. first_line + n - 1 whose pos_index lies
// outside 0..95 or whose scan_msec is negative or earlier than the line
// before; `previous` holds the scan_msec of the line before first_line (or
// the earliest allowed) and is left at the last line's.
void check_lines(const std::int32_t *scan_msec, const std::int32_t *pos_index, long first_line, long n,
                 std::int32_t &previous, const std::string &path);

// Refuses lines first_line .. first_line + n - 1 whose "time" is not their
// scan_msec: the two say the same (docs/l1a-format.md).
void check_time(const double *time, const std::int32_t *scan_msec, long first_line, long n,
                const std::string &path);

// Refuses a "time" whose units are not milliseconds since the start day's
// midnight, "milliseconds since YYYY-MM-DD 00:00:00"; `h` is checked.
void check_time_units(const std::string &units, const L1AHeader &h, const std::string &path);

// Refuses lines first_line .. first_line + n - 1 outside the granule or
// none (n < 1); sizes `block` for them.
void size_block(const L1AHeader &h, long first_line, long n, L1ABlock &block, const std::string &path);

}  // namespace osmi_l1a
