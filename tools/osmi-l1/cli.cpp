// SPDX-License-Identifier: MIT
#include "cli.hpp"

#include <fcntl.h>
#include <osmil1.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

namespace osmi_cli {

namespace fs = std::filesystem;

const CLI::Validator kFinite(
    [](std::string &text) -> std::string {
      char *end = nullptr;
      const double v = std::strtod(text.c_str(), &end);
      if (text.empty() || *end != '\0' || !std::isfinite(v))
        return "'" + text + "' is not a finite number";
      return {};
    },
    "", "finite number");

void bad_argument(const std::string &message) { throw Failure(kExitUsage, message); }

void fail(const std::string &message) { throw Failure(kExitFailure, message); }

std::string strf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, args);
  va_end(args);
  return out;
}

namespace {

// Temporaries that SIGINT or SIGTERM must remove. The handler only reads
// this list: a slot is published whole before it goes live, and slots are
// never freed, so the handler never sees a half-written one.
struct Cleanup {
  int dir_fd;
  char name[PATH_MAX];
  std::atomic<bool> live;
  Cleanup *next;
  bool folder;  // name is a folder of temporaries, emptied and removed
};
std::atomic<Cleanup *> cleanups{nullptr};

// Empties and removes a folder with system calls only, as a signal handler
// may.
void remove_folder(const char *path) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  alignas(8) char buf[4096];
  for (long n; (n = ::syscall(SYS_getdents64, fd, buf, sizeof buf)) > 0;) {
    for (long at = 0; at < n;) {
      struct Entry {
        std::uint64_t ino;
        std::int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      const auto *e = reinterpret_cast<const Entry *>(buf + at);
      if (std::strcmp(e->name, ".") != 0 && std::strcmp(e->name, "..") != 0) {
        ::unlinkat(fd, e->name, 0);
      }
      at += e->reclen;
    }
  }
  ::close(fd);
  ::rmdir(path);
}

extern "C" void remove_temporaries(int sig) {
  for (Cleanup *c = cleanups.load(); c != nullptr; c = c->next) {
    if (!c->live.load()) continue;
    if (c->folder) {
      remove_folder(c->name);
    } else {
      ::unlinkat(c->dir_fd, c->name, 0);
    }
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

Cleanup *watch(int dir_fd, const std::string &name, bool folder = false) {
  static const bool installed = [] {
    struct sigaction sa {};
    sa.sa_handler = remove_temporaries;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction old {};
      // A signal the caller chose to ignore stays ignored.
      if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      ::sigaction(sig, &sa, nullptr);
    }
    return true;
  }();
  (void)installed;
  auto *c = new Cleanup{dir_fd, {}, {false}, nullptr, folder};
  std::memcpy(c->name, name.c_str(), std::min(name.size() + 1, sizeof c->name));
  c->name[sizeof c->name - 1] = '\0';
  c->next = cleanups.load();
  while (!cleanups.compare_exchange_weak(c->next, c)) {
  }
  c->live.store(true);
  return c;
}

void unwatch(void *slot) {
  if (slot != nullptr) static_cast<Cleanup *>(slot)->live.store(false);
}

// The folders of temporaries being watched, by path.
std::vector<std::pair<std::string, Cleanup *>> &watched_folders() {
  static std::vector<std::pair<std::string, Cleanup *>> folders;
  return folders;
}

// A name for a temporary beside `final_name` that no one can guess.
std::string temporary_name(const std::string &final_name) {
  static std::mt19937_64 random{std::random_device{}()};
  // Keep the temporary's name within NAME_MAX.
  const std::string stem = final_name.substr(0, NAME_MAX - 32);
  return "." + stem + strf(".tmp-%016llx", static_cast<unsigned long long>(random()));
}

bool write_all(int fd, const char *data, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

std::string fd_name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

Staging::~Staging() {
  for (Entry &e : entries_) discard(e);
  if (!committed_) {
    // Remove the directories this command made, innermost first, when empty.
    for (auto it = made_dirs_.rbegin(); it != made_dirs_.rend(); ++it) ::rmdir(it->c_str());
  }
}

void Staging::discard(Entry &e) {
  if (!e.temp_name.empty()) ::unlinkat(e.dir_fd, e.temp_name.c_str(), 0);
  unwatch(e.cleanup);
  e.cleanup = nullptr;
  e.temp_name.clear();
  if (e.fd >= 0) ::close(e.fd);
  if (e.dir_fd >= 0) ::close(e.dir_fd);
  e.fd = e.dir_fd = -1;
}

void Staging::create_directories(const fs::path &dir, bool replace) {
  // Walk down from the outermost missing ancestor so that each made directory
  // is recorded.
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = fs::absolute(dir).lexically_normal(); !p.empty() && !fs::exists(p, ec);
       p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST)
      fail(strf("cannot create directory %s: %s", it->c_str(), std::strerror(errno)));
    made_dirs_.push_back(*it);
  }
  if (!fs::is_directory(dir, ec)) fail(strf("%s is not a directory", dir.c_str()));
  if (missing.empty() && !replace && !fs::is_empty(dir, ec))
    fail(strf("%s exists and is not empty; use --force to replace its files", dir.c_str()));
}

Staging::Entry &Staging::open_temporary(const fs::path &final_path, bool overwrite) {
  Entry e{final_path, "", -1, -1, overwrite, 0, nullptr};
  if (final_path == "-") {
    // Standard output: an unnamed temporary, copied out on commit.
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    e.fd = ::open(tmp.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (e.fd < 0) fail(strf("cannot write to standard output: %s", std::strerror(errno)));
    entries_.push_back(e);
    return entries_.back();
  }

  const std::string name = final_path.filename().string();
  if (name.empty() || name == "." || name == "..")
    fail(strf("%s is a directory", final_path.c_str()));
  fs::path dir = final_path.parent_path();
  if (dir.empty()) dir = ".";
  e.dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (e.dir_fd < 0) fail(strf("cannot write %s: %s", final_path.c_str(), std::strerror(errno)));

  // What is there now, without following a link: a directory is never
  // replaced, anything else only with overwrite, and a regular file keeps
  // its mode.
  struct stat st;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  e.mode = 0666 & ~mask;
  if (::fstatat(e.dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    ::close(e.dir_fd);
    if (S_ISDIR(st.st_mode)) fail(strf("%s is a directory", final_path.c_str()));
    if (!overwrite) fail(strf("%s exists; use --force to replace it", final_path.c_str()));
    if (S_ISREG(st.st_mode)) e.mode = st.st_mode & 07777;
    e.dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (e.dir_fd < 0) fail(strf("cannot write %s: %s", final_path.c_str(), std::strerror(errno)));
  }

  // O_EXCL with O_NOFOLLOW: a name someone else made, or a link planted
  // there, is never opened; another name is tried.
  for (int attempt = 0; attempt < 100 && e.fd < 0; ++attempt) {
    e.temp_name = temporary_name(name);
    e.fd = ::openat(e.dir_fd, e.temp_name.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (e.fd < 0 && errno != EEXIST) break;
  }
  if (e.fd < 0) {
    const int err = errno;
    ::close(e.dir_fd);
    fail(strf("cannot write %s: %s", final_path.c_str(), std::strerror(err)));
  }
  e.cleanup = watch(e.dir_fd, e.temp_name);
  entries_.push_back(e);
  return entries_.back();
}

fs::path Staging::add(const fs::path &final_path, bool overwrite) {
  return fd_name(open_temporary(final_path, overwrite).fd);
}

void Staging::write_text(const fs::path &final_path, const std::string &text, bool overwrite) {
  const Entry &e = open_temporary(final_path, overwrite);
  if (!write_all(e.fd, text.data(), text.size()))
    fail(strf("cannot write %s: %s", final_path.c_str(), std::strerror(errno)));
}

void Staging::commit() {
  for (Entry &e : entries_) {
    if (e.temp_name.empty()) {
      // Standard output: the whole temporary, from its start.
      char buf[1 << 16];
      std::fflush(stdout);
      for (off_t at = 0;;) {
        const ssize_t got = ::pread(e.fd, buf, sizeof buf, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail(strf("cannot write to standard output: %s", std::strerror(errno)));
        if (got == 0) break;
        if (!write_all(STDOUT_FILENO, buf, static_cast<std::size_t>(got)))
          fail(strf("cannot write to standard output: %s", std::strerror(errno)));
        at += got;
      }
      discard(e);
      continue;
    }
    // The temporary must still be the file written: a name swapped under us
    // in the folder is not renamed into place.
    struct stat mine, named;
    if (::fstat(e.fd, &mine) != 0 ||
        ::fstatat(e.dir_fd, e.temp_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        mine.st_dev != named.st_dev || mine.st_ino != named.st_ino)
      fail(strf("cannot write %s: its temporary file was replaced", e.final_path.c_str()));
    if (::fchmod(e.fd, e.mode) != 0 || ::fsync(e.fd) != 0)
      fail(strf("cannot write %s: %s", e.final_path.c_str(), std::strerror(errno)));
    const std::string name = e.final_path.filename().string();
    int rc = ::renameat2(e.dir_fd, e.temp_name.c_str(), e.dir_fd, name.c_str(),
                         e.overwrite ? 0 : RENAME_NOREPLACE);
    if (rc != 0 && !e.overwrite && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without no-replace renames: a hard link never replaces.
      rc = ::linkat(e.dir_fd, e.temp_name.c_str(), e.dir_fd, name.c_str(), 0);
      if (rc == 0) ::unlinkat(e.dir_fd, e.temp_name.c_str(), 0);
    } else if (rc != 0 && e.overwrite && (errno == EINVAL || errno == ENOSYS)) {
      rc = ::renameat(e.dir_fd, e.temp_name.c_str(), e.dir_fd, name.c_str());
    }
    if (rc != 0) {
      if (errno == EEXIST) fail(strf("%s exists; use --force to replace it", e.final_path.c_str()));
      fail(strf("cannot write %s: %s", e.final_path.c_str(), std::strerror(errno)));
    }
    e.temp_name.clear();
    // What now bears the final name must be the file written: a temporary
    // swapped in the instant before the rename is reported, not taken.
    if (::fstatat(e.dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        mine.st_dev != named.st_dev || mine.st_ino != named.st_ino)
      fail(strf("cannot write %s: its temporary file was replaced", e.final_path.c_str()));
    discard(e);
  }
  committed_ = true;
}

void require_empty_folder(const fs::path &dir, bool replace) {
  std::error_code ec;
  if (!replace && fs::is_directory(dir, ec) && !fs::is_empty(dir, ec))
    fail(strf("%s exists and is not empty; use --force to replace its files", dir.c_str()));
}

void remove_on_signal(const fs::path &dir) {
  const std::string path = fs::absolute(dir).string();
  watched_folders().push_back({path, watch(AT_FDCWD, path, true)});
}

void forget_on_signal(const fs::path &dir) {
  const std::string path = fs::absolute(dir).string();
  for (auto &[p, c] : watched_folders()) {
    if (p == path) unwatch(c);
  }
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
      const int err = errno;
      if (path != "-") ::close(fd);
      fail(strf("cannot read %s: %s", shown.c_str(), std::strerror(err)));
    }
    if (got == 0) break;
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
  const int fd = ::memfd_create("osmi-l1-table", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0 || !write_all(fd, data.data(), data.size()) ||
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    fail(strf("cannot keep the table from standard input: %s", std::strerror(errno)));
  return fd_name(fd);
}

}  // namespace osmi_cli
