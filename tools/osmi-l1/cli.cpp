// SPDX-License-Identifier: MIT
#include "cli.hpp"

#include <fcntl.h>
#include <osmil1.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "error/error_kinds.hpp"

namespace osmi_cli {


namespace {

// "" when `text` is a finite number, else why not.
std::string finite_fault(const std::string &text, double &v) {
  // strtod stops at the first character it cannot use, so end must reach the terminator: "1.5x"
  // leaves it on the x and is refused. Empty text leaves end on the terminator too, which is why
  // it has its own test. "1e999" overflows to infinity and "nan" parses, and both fail isfinite.
  char *end = nullptr;
  v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(v))
    return "'" + text + "' is not a finite number";
  return {};
}

}  // namespace

const CLI::Validator kPath(
    [](std::string &text) -> std::string {
      return text.empty() ? "an empty path names no file" : std::string();
    },
    "", "path");

const CLI::Validator kFinite(
    [](std::string &text) -> std::string {
      double v;
      return finite_fault(text, v);
    },
    "", "finite number");

// Both bounds are copied into the lambda, so the validator stays usable after this call returns.
// The bounds themselves are accepted.
CLI::Validator finite_in(double lo, double hi) {
  return CLI::Validator(
      [lo, hi](std::string &text) -> std::string {
        double v;
        std::string fault = finite_fault(text, v);
        // The range is tested only once the text has parsed, so a malformed value gets the parse
        // message and not a range message about a meaningless v.
        if (fault.empty() && !(v >= lo && v <= hi))
          fault = strf("%s is outside %.17g..%.17g", text.c_str(), lo, hi);
        return fault;
      },
      "", strf("finite number in %.17g..%.17g", lo, hi));
}

void bad_argument(const std::string &message) { throw Failure(kExitUsage, message); }

void fail(const std::string &message) { throw Failure(kExitFailure, message); }

void fail(const osmi_l1::Error &e) { throw Failure(osmi_l1::exit_status(e), e.what()); }

void refuse_empty_path(const std::string &path, const char *what, const char *kind) {
  if (path.empty()) bad_argument(strf("%s '': an empty path; give %s", what, kind));
}

void refuse_binary_on_terminal(const char *what) {
  if (::isatty(STDOUT_FILENO))
    bad_argument(strf("%s: standard output is a terminal, where binary output does not belong; "
                      "redirect it to a file or a pipe",
                      what));
}

// Formats twice: the first vsnprintf only measures, the second writes into a string of that size.
// A formatting error (negative n) gives an empty string.
std::string strf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  // vsnprintf uses up the list it is given, so the measuring pass runs on a copy and leaves args
  // for the writing pass.
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  // The extra byte is the terminator, which lands on the null that std::string already keeps after
  // its last character.
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
  va_end(args);
  return out;
}

std::string read_input(const std::string &path, std::size_t limit, const char *what) {
  int fd = STDIN_FILENO;
  const std::string shown = path == "-" ? "standard input" : path;
  if (path != "-") {
    // O_NONBLOCK: a FIFO does not hold the open up; it is refused below.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fail(strf("cannot read %s: %s", shown.c_str(), std::strerror(errno)));
  }
  struct stat st;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (path != "-" && !regular) {
    ::close(fd);
    fail(strf("cannot read %s: %s", shown.c_str(),
              S_ISDIR(st.st_mode) ? "a directory" : "not a regular file"));
  }
  // Refuses a large file before reading any of it. A pipe on standard input has no size to go by,
  // so the loop below counts bytes as well; that count also catches a file that grows while it is
  // read.
  if (regular && static_cast<std::uint64_t>(st.st_size) > limit) {
    if (path != "-") ::close(fd);
    fail(strf("cannot read %s: larger than %zu bytes, the limit for %s", shown.c_str(), limit, what));
  }
  if (path != "-") {
    // Reads block again once the file is known to be regular.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  std::string text;
  char buf[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // close and the formatting may change errno, so it is saved first.
      const int err = errno;
      if (path != "-") ::close(fd);
      fail(strf("cannot read %s: %s", shown.c_str(), std::strerror(err)));
    }
    if (got == 0) break;
    // Checked before appending, so text never exceeds the limit; input of exactly limit bytes
    // passes.
    if (text.size() + static_cast<std::size_t>(got) > limit) {
      if (path != "-") ::close(fd);
      fail(strf("cannot read %s: larger than %zu bytes, the limit for %s", shown.c_str(), limit, what));
    }
    text.append(buf, static_cast<std::size_t>(got));
  }
  if (path != "-") ::close(fd);
  return text;
}

std::string table_input(const std::string &path) {
  if (path != "-") return path;
  const std::string data = read_input(path, kMaxTableBytes, "a table");
  // The descriptor stays open after a successful return because the returned name refers to it;
  // closing it here would take the table away from the caller.
  const int fd = ::memfd_create("osmi-l1-table", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  // The seals come after the write, since F_SEAL_WRITE would refuse it. From then on the contents
  // and size are fixed, and F_SEAL_SEAL fixes the set of seals.
  if (fd < 0 || !osmi_staging::write_all(fd, data.data(), data.size()) ||
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    fail(strf("cannot keep the table from standard input: %s", std::strerror(errno)));
  return osmi_staging::fd_name(fd);
}

}  // namespace osmi_cli
