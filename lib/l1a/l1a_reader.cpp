// SPDX-License-Identifier: MIT
// L1AReader: the granule opened and read by a process of its own
// (osmi-l1-l1a-reader, l1a_reader_main.cpp), started with posix_spawn, which
// is safe in a process of many threads; this side only talks to it over a
// socket and checks what it says.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <optional>
#include <utility>

#include "error/error.hpp"
#include "l1a/l1a.hpp"
#include "l1a/l1a_channel.hpp"
#include "l1a/l1a_checks.hpp"

extern char **environ;

namespace osmi_l1a {

namespace {

namespace ch = channel;
namespace fs = std::filesystem;

constexpr const char *kProgram = "osmi-l1-l1a-reader";

// The file this code is part of (the command, the Python extension, a
// test), with its links resolved. The dynamic linker names the object that
// holds this function; for the main program it gives only the name the
// program was started by (argv[0]), which the kernel's link to the
// executable resolves.
std::string own_object() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void *>(&own_object), &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] == '\0')
    return {};
  const bool main_program = std::strcmp(info.dli_fname, program_invocation_name) == 0;
  std::error_code ec;
  const fs::path object =
      fs::canonical(main_program ? fs::path("/proc/self/exe") : fs::path(info.dli_fname), ec);
  return ec ? std::string() : object.string();
}

// The reader program: in the build tree, the one built there; installed,
// beside the Python extension or in the command's libexec folder.
std::string find_program() {
  const fs::path object = own_object();
  const std::string text = object.string(), tree = std::string(OSMIL1_BUILD_TREE) + "/";
  if (text.compare(0, tree.size(), tree) == 0) return OSMIL1_READER_IN_BUILD;
  const fs::path dir = object.parent_path();
  for (const fs::path &p : {dir / kProgram, dir / OSMIL1_READER_FROM_BIN / kProgram})
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  return (dir / OSMIL1_READER_FROM_BIN / kProgram).string();
}

const std::string &program() {
  static const std::string p = find_program();
  return p;
}

std::string seconds_text(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", s);
  return text;
}

// A descriptor moved to 5 or above, so that placing it at 3 or 4 in the
// reader never meets another.
int high(int fd) {
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 5);
  ::close(fd);
  return moved;
}

}  // namespace

struct L1AReader::Impl {
  std::string path;
  L1ALimits limits;
  pid_t pid = -1;
  int sock = -1;
  std::int64_t budget_ns = 0, spent_ns = 0, stall_ns = 0;
  L1AHeader header;
  std::optional<Error> failure;             // set once the reader is gone
  std::deque<std::pair<long, long>> asked;  // reads asked for ahead, not yet received
  std::vector<unsigned char> payload;       // the last frame received

  ~Impl() { end(false); }

  // What end() returns for a reader that had to be killed after the wait.
  static constexpr int kKilled = -2;
  // The longest the last end(false) waited.
  std::int64_t end_wait_ns = 0;

  // The longest wait for the reader's next answer: the stall limit, within
  // what is left of the time limit.
  std::int64_t wait_ns() const {
    return std::max<std::int64_t>(0, std::min(stall_ns, budget_ns - spent_ns));
  }

  // Ends the reader (killed at once, or else told to end by the socket's
  // close and given wait_ns() to do so) and returns how it ended, as
  // waitpid gives it; kKilled when it did not end in time and was killed;
  // -1 if that is unknown.
  int end(bool kill) {
    if (sock >= 0) ::close(sock);
    sock = -1;
    if (pid <= 0) return -1;
    int status = 0;
    pid_t r = 0;
    if (!kill) {
      // The wait is at least a tenth of a second (within the stall limit),
      // so that a reader whose reads took all of the time limit is not
      // killed for the instant its end takes. The end is waited for on a
      // descriptor of the process, ready the instant it ends; where the
      // system gives none, it is polled, from a tenth of a millisecond up to
      // ten, as a reader told to end does so at once.
      end_wait_ns = std::max(wait_ns(), std::min<std::int64_t>(stall_ns, 100000000));
      const std::int64_t start = ch::now_ns(), deadline = start + end_wait_ns;
      const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      for (long pause_ns = 100000;
           (r = ::waitpid(pid, &status, WNOHANG)) == 0 || (r < 0 && errno == EINTR);
           pause_ns = std::min(2 * pause_ns, 10000000L)) {
        const std::int64_t left = deadline - ch::now_ns();
        if (left <= 0) break;
        if (process >= 0) {
          pollfd ended{process, POLLIN, 0};
          const timespec limit{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
          if (::ppoll(&ended, 1, &limit, nullptr) >= 0 || errno == EINTR) continue;
        }
        const timespec pause{0, pause_ns};
        ::nanosleep(&pause, nullptr);
      }
      if (process >= 0) ::close(process);
      spent_ns += ch::now_ns() - start;
      if (r > 0) {
        pid = -1;
        return status;
      }
    }
    // Killed, and reaped: SIGKILL ends a stopped process too.
    ::kill(pid, SIGKILL);
    while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    pid = -1;
    if (!kill) return kKilled;
    return r < 0 ? -1 : status;
  }

  [[noreturn]] void fail(const Error &e) {
    failure = e;
    throw e;
  }

  // Receives the next frame of `want` kind; a reader that crashed, hung,
  // failed or misbehaved is ended and reported as this granule's error.
  void receive(ch::Kind want, std::size_t max_bytes, std::vector<unsigned char> &payload) {
    if (failure) throw *failure;
    const std::int64_t start = ch::now_ns();
    // The time limit, or the stall limit when it comes first.
    const bool stall_first = stall_ns < budget_ns - spent_ns;
    ch::Kind kind{};
    const ch::Received r =
        receive_frame(sock, start + wait_ns(), std::max(max_bytes, ch::kMaxText), kind, payload);
    spent_ns += ch::now_ns() - start;
    if (r == ch::Received::kFrame && kind == want && payload.size() <= max_bytes) return;
    if (r == ch::Received::kFrame && kind == ch::kError) {
      end(false);
      // The reader's refusal quotes the file's own text: shown escaped.
      fail(Error(printable(std::string(payload.begin(), payload.end()))));
    }
    if (r == ch::Received::kTimeout) {
      end(true);
      if (stall_first)
        fail(Error(path + ": damaged file: the reader gave no answer for " +
                       seconds_text(limits.stall_seconds) + " s",
                   ErrorKind::kTimeLimit));
      fail(Error(path + ": damaged file: the reader took longer than the time limit of " +
                     seconds_text(limits.timeout_seconds) + " s",
                 ErrorKind::kTimeLimit));
    }
    if (r == ch::Received::kClosed) {
      const int status = end(false);
      if (status == kKilled)
        fail(Error(path + ": damaged file: the reader closed its socket but did not end within " +
                       seconds_text(static_cast<double>(end_wait_ns) / 1e9) + " s",
                   ErrorKind::kTimeLimit));
      if (status >= 0 && WIFSIGNALED(status))
        fail(Error(path + ": damaged file: the reader crashed on it (signal " +
                       std::to_string(WTERMSIG(status)) + ")",
                   ErrorKind::kReaderFailed));
      if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) != 0)
        fail(Error(path + ": damaged file: the reader failed on it (exit status " +
                       std::to_string(WEXITSTATUS(status)) + ")",
                   ErrorKind::kReaderFailed));
      fail(Error(path + ": damaged file: the reader ended without an answer",
                 ErrorKind::kReaderFailed));
    }
    end(true);
    fail(Error(path + ": damaged file: the reader answered with a malformed message",
               ErrorKind::kReaderFailed));
  }

  // Receives the lines of a read asked for into `block`, sized for them.
  void receive_lines(long first_line, long n, L1ABlock &block) {
    std::int32_t previous = header.first_msec;
    for (long from = first_line; from < first_line + n;) {
      receive(ch::kLines, ch::lines_bytes(ch::kLinesPerFrame, header.pixels), payload);
      try {
        const long got = ch::decode_lines(payload, from, header.pixels, block, path);
        const std::size_t at = static_cast<std::size_t>(from - first_line);
        check_lines(block.scan_msec.data() + at, block.pos_index.data() + at, from, got, previous, path);
        if (previous > header.last_msec)
          throw Error(path + ": damaged file: the reader answered with lines past the last",
                      ErrorKind::kReaderFailed);
        from += got;
      } catch (const Error &e) {
        // What the reader said cannot be trusted: it is ended, and so is
        // the granule.
        end(true);
        fail(e);
      }
    }
  }

  void start(const std::string &file) {
    int granule = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (granule < 0) throw Error(path + ": cannot read: " + std::strerror(errno), path, errno);
    struct stat st {};
    if (::fstat(granule, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(granule);
      throw Error(path + ": not a regular file", path, S_ISDIR(st.st_mode) ? EISDIR : 0);
    }
    granule = high(granule);
    int sv[2];
    if (granule < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      const std::string why = std::strerror(errno);
      if (granule >= 0) ::close(granule);
      throw Error(path + ": cannot start the Level-1A reader: " + why);
    }
    sock = high(sv[0]);
    const int theirs = high(sv[1]);
    // Room in the socket for a block of lines on its way, so that the
    // reader decodes the next while this side takes the last.
    const int room = 4 << 20;
    if (sock >= 0) ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    // A request the reader does not take within the stall limit is not
    // sent: the read then reports how the reader is.
    const timeval send_limit{static_cast<time_t>(stall_ns / 1000000000),
                             static_cast<suseconds_t>(stall_ns % 1000000000 / 1000)};
    if (sock >= 0) ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    if (theirs >= 0) ::setsockopt(theirs, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&actions, theirs, ch::kSocketFd);
    posix_spawn_file_actions_adddup2(&actions, granule, ch::kGranuleFd);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // What the C library prints as it ends a reader that HDF5 broke is no
    // message of the command's; a sanitizer's report is kept for the tests.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#endif
    // Default handling of every signal and none blocked, whatever the
    // caller has set for itself.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const std::string &prog = program();
    const std::string lines = std::to_string(limits.max_lines), pixels = std::to_string(limits.max_pixels);
    char *argv[] = {const_cast<char *>(prog.c_str()), const_cast<char *>(path.c_str()),
                    const_cast<char *>(lines.c_str()), const_cast<char *>(pixels.c_str()), nullptr};
    const int rc = (theirs < 0 || sock < 0) ? EMFILE : posix_spawn(&pid, prog.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (theirs >= 0) ::close(theirs);
    ::close(granule);
    if (rc != 0) {
      pid = -1;
      throw Error(path + ": cannot start the Level-1A reader " + prog + ": " + std::strerror(rc));
    }
  }
};

L1AReader::L1AReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
L1AReader::L1AReader(L1AReader &&) noexcept = default;
L1AReader &L1AReader::operator=(L1AReader &&) noexcept = default;
L1AReader::~L1AReader() = default;

L1AReader L1AReader::open(const std::string &file, const std::string &path, const L1ALimits &limits) {
  return open(file, path, limits, {});
}

L1AReader L1AReader::open(const std::string &file, const std::string &path, const L1ALimits &limits,
                          const std::function<void()> &meanwhile) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->limits = limits;
  if (!(limits.timeout_seconds > 0) || limits.timeout_seconds > 1e9)
    throw Error("time limit " + seconds_text(limits.timeout_seconds) +
                    " s is not a positive number of seconds",
                ErrorKind::kBadArgument);
  if (!(limits.stall_seconds > 0) || limits.stall_seconds > 1e9)
    throw Error("stall limit " + seconds_text(limits.stall_seconds) +
                    " s is not a positive number of seconds",
                ErrorKind::kBadArgument);
  impl->budget_ns = static_cast<std::int64_t>(limits.timeout_seconds * 1e9);
  impl->stall_ns = static_cast<std::int64_t>(limits.stall_seconds * 1e9);
  impl->start(file);
  if (meanwhile) {
    try {
      meanwhile();
    } catch (...) {
      impl->end(true);
      throw;
    }
  }
  std::vector<unsigned char> payload;
  impl->receive(ch::kHeader, 3 * ch::kMaxText + 16 * static_cast<std::size_t>(kMaxPixels), payload);
  impl->header = ch::decode_header(payload, path);
  check_header(impl->header, path, limits);
  return L1AReader(std::move(impl));
}

const L1AHeader &L1AReader::header() const { return impl_->header; }

namespace {

// Sends the reader the read of lines first_line .. first_line + n - 1.
bool send_read(int sock, long first_line, long n) {
  const std::int64_t span[2] = {first_line, n};
  return ch::send_frame(sock, ch::kRead, span, sizeof span);
}

}  // namespace

void L1AReader::ask(long first_line, long n) {
  Impl &r = *impl_;
  if (r.failure || first_line < 0 || n < 1 || first_line > r.header.lines - n) return;
  // A read that cannot be sent is left to read() to send and report.
  if (send_read(r.sock, first_line, n)) r.asked.emplace_back(first_line, n);
}

void L1AReader::read(long first_line, long n, L1ABlock &block) {
  Impl &r = *impl_;
  const L1AHeader &h = r.header;
  size_block(h, first_line, n, block, r.path);
  if (r.failure) throw *r.failure;
  // Lines asked for ahead of another read come off the socket first.
  while (!r.asked.empty() && r.asked.front() != std::make_pair(first_line, n)) {
    const auto [from, count] = r.asked.front();
    r.asked.pop_front();
    L1ABlock dropped;
    size_block(h, from, count, dropped, r.path);
    r.receive_lines(from, count, dropped);
  }
  if (!r.asked.empty()) {
    r.asked.pop_front();
  } else if (!send_read(r.sock, first_line, n)) {
    std::vector<unsigned char> none;
    r.receive(ch::kLines, 0, none);  // reports how the reader ended
  }
  r.receive_lines(first_line, n, block);
}

void L1AReader::end_reads() {
  Impl &r = *impl_;
  if (r.sock >= 0) ::close(r.sock);
  r.sock = -1;
}

void L1AReader::close() {
  Impl &r = *impl_;
  if (r.failure) throw *r.failure;
  if (r.end(false) == Impl::kKilled)
    r.fail(Error(r.path + ": the reader did not end within " +
                     seconds_text(static_cast<double>(r.end_wait_ns) / 1e9) +
                     " s of its last lines",
                 ErrorKind::kTimeLimit));
}

}  // namespace osmi_l1a
