// SPDX-License-Identifier: MIT
#include "staging/staged_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

namespace osmi_staging {

namespace fs = std::filesystem;

namespace {

// Temporaries that a signal must remove. The handler only reads this list:
// a slot is published whole before it goes live, and slots are never freed,
// so the handler never sees a half-written one.
struct Cleanup {
  int dir_fd;
  char name[NAME_MAX + 1];
  std::atomic<bool> live;
  Cleanup *next;
};
std::atomic<Cleanup *> cleanups{nullptr};
std::atomic<bool> on_signal{false};

extern "C" void remove_temporaries(int sig) {
  for (Cleanup *c = cleanups.load(); c != nullptr; c = c->next) {
    if (c->live.load()) ::unlinkat(c->dir_fd, c->name, 0);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void install_handler() {
  static const bool installed = [] {
    struct sigaction sa {};
    sa.sa_handler = remove_temporaries;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction old {};
      // A signal the process chose to ignore stays ignored.
      if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      ::sigaction(sig, &sa, nullptr);
    }
    return true;
  }();
  (void)installed;
}

Cleanup *watch(int dir_fd, const std::string &name) {
  if (on_signal.load()) install_handler();
  auto *c = new Cleanup{dir_fd, {}, {false}, nullptr};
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

[[noreturn]] void fail(const char *format, const std::string &path) {
  char buf[PATH_MAX + 256];
  std::snprintf(buf, sizeof buf, format, path.c_str());
  throw Error(buf, path, "");
}

[[noreturn]] void fail_write(const std::string &path, const std::string &reason) {
  throw Error("cannot write " + path + ": " + reason, path, reason);
}

[[noreturn]] void fail_stdout(const std::string &reason) {
  throw Error("cannot write to standard output: " + reason, "-", reason);
}

// A name for a temporary beside `final_name` that no one can guess, within
// NAME_MAX.
std::string temporary_name(const std::string &final_name) {
  static std::mt19937_64 random{std::random_device{}()};
  static std::atomic_flag busy = ATOMIC_FLAG_INIT;
  while (busy.test_and_set()) {
  }
  const unsigned long long r = random();
  busy.clear();
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".tmp-%016llx", r);
  return "." + final_name.substr(0, NAME_MAX - 32) + suffix;
}

std::string fd_name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

fs::path key_of(const fs::path &p) {
  std::error_code ec;
  const fs::path a = fs::absolute(p, ec);
  return (ec ? p : a).lexically_normal();
}

}  // namespace

void remove_temporaries_on_signal() {
  on_signal.store(true);
  // The handler goes in with the first temporary.
  if (cleanups.load() != nullptr) install_handler();
}

bool write_all(int fd, const void *data, std::size_t n) {
  const char *p = static_cast<const char *>(data);
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return false;
    if (put == 0) {
      errno = ENOSPC;
      return false;
    }
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

Staging::~Staging() {
  for (Entry &e : entries_) discard(e);
  if (!committed_) {
    // Remove the directories this job made, innermost first, when empty.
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

void Staging::keep(const fs::path &input, const std::string &role) {
  struct stat st;
  if (::stat(reach(input).c_str(), &st) == 0) kept_.push_back({st.st_dev, st.st_ino, role + " " + input.string()});
}

void Staging::check_replaceable(const fs::path &final_path, const struct stat &st) const {
  if (S_ISDIR(st.st_mode)) fail("%s is a directory", final_path.string());
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
    fail("%s is not a regular file; --force replaces regular files only", final_path.string());
  for (const Kept &k : kept_) {
    if (k.dev == st.st_dev && k.ino == st.st_ino)
      throw Error(final_path.string() + " is " + k.shown + "; --force never replaces an input",
                  final_path.string(), "");
  }
}

void Staging::check_target(const fs::path &final_path, bool overwrite) const {
  if (final_path == "-") return;
  struct stat st;
  if (::lstat(final_path.c_str(), &st) != 0) return;
  check_replaceable(final_path, st);
  if (!overwrite) fail("%s exists; use --force to replace it", final_path.string());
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
      throw Error("cannot create directory " + it->string() + ": " + std::strerror(errno), it->string(), "");
    made_dirs_.push_back(*it);
  }
  if (!fs::is_directory(dir, ec)) fail("%s is not a directory", dir.string());
  if (missing.empty() && !replace && !fs::is_empty(dir, ec))
    fail("%s exists and is not empty; use --force to replace its files", dir.string());
}

Staging::Entry &Staging::open_temporary(const fs::path &final_path, bool overwrite) {
  Entry e{final_path, key_of(final_path), "", -1, -1, overwrite, 0, nullptr};
  if (final_path == "-") {
    // Standard output: an unnamed temporary, copied out on commit.
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    e.fd = ::open(tmp.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (e.fd < 0) fail_stdout(std::strerror(errno));
    entries_.push_back(e);
    return entries_.back();
  }

  const std::string name = final_path.filename().string();
  if (name.empty() || name == "." || name == "..") fail("%s is a directory", final_path.string());
  fs::path dir = final_path.parent_path();
  if (dir.empty()) dir = ".";
  e.dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (e.dir_fd < 0) fail_write(final_path.string(), std::strerror(errno));

  // What is there now, without following a link: a directory is never
  // replaced, anything else only with overwrite, and a regular file keeps
  // its mode.
  struct stat st;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  e.mode = 0666 & ~mask;
  if (::fstatat(e.dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    try {
      check_replaceable(final_path, st);
      if (!overwrite) fail("%s exists; use --force to replace it", final_path.string());
    } catch (const Error &) {
      ::close(e.dir_fd);
      throw;
    }
    if (S_ISREG(st.st_mode)) e.mode = st.st_mode & 07777;
  }

  // O_EXCL with O_NOFOLLOW: a name someone else made, or a link planted
  // there, is never opened; another name is tried. The name is watched
  // before the file exists, so that a signal at any instant after the
  // file is made removes it.
  int err = 0;
  for (int attempt = 0; attempt < 100 && e.fd < 0; ++attempt) {
    e.temp_name = temporary_name(name);
    Cleanup *slot = watch(e.dir_fd, e.temp_name);
    e.fd = ::openat(e.dir_fd, e.temp_name.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (e.fd >= 0) {
      e.cleanup = slot;
      break;
    }
    err = errno;
    unwatch(slot);
    if (err != EEXIST) break;
  }
  if (e.fd < 0) {
    ::close(e.dir_fd);
    fail_write(final_path.string(), std::strerror(err));
  }
  entries_.push_back(e);
  return entries_.back();
}

int Staging::open(const fs::path &final_path, bool overwrite) {
  return open_temporary(final_path, overwrite).fd;
}

fs::path Staging::add(const fs::path &final_path, bool overwrite) {
  return fd_name(open_temporary(final_path, overwrite).fd);
}

void Staging::write_text(const fs::path &final_path, const std::string &text, bool overwrite) {
  const Entry &e = open_temporary(final_path, overwrite);
  if (!write_all(e.fd, text.data(), text.size()))
    fail_write(final_path.string(), std::strerror(errno));
}

std::string Staging::reach(const fs::path &path) const {
  const fs::path key = key_of(path);
  for (const Entry &e : entries_) {
    if (e.fd >= 0 && !e.temp_name.empty() && e.key == key) return fd_name(e.fd);
  }
  return path.string();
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
        if (got < 0) fail_stdout(std::strerror(errno));
        if (got == 0) break;
        if (!write_all(STDOUT_FILENO, buf, static_cast<std::size_t>(got)))
          fail_stdout(std::strerror(errno));
        at += got;
      }
      discard(e);
      continue;
    }
    const std::string shown = e.final_path.string();
    // The temporary must still be the file written: a name swapped under us
    // in the folder is not renamed into place.
    struct stat mine, named;
    if (::fstat(e.fd, &mine) != 0 ||
        ::fstatat(e.dir_fd, e.temp_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        mine.st_dev != named.st_dev || mine.st_ino != named.st_ino)
      fail_write(shown, "its temporary file was replaced");
    if (::fchmod(e.fd, e.mode) != 0 || ::fsync(e.fd) != 0)
      fail_write(shown, std::strerror(errno));
    const std::string name = e.final_path.filename().string();
    // What bears the final name now, which may have changed since it was
    // staged, must still be a file that may be replaced.
    if (::fstatat(e.dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0)
      check_replaceable(e.final_path, named);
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
      if (errno == EEXIST) fail("%s exists; use --force to replace it", shown);
      fail_write(shown, std::strerror(errno));
    }
    e.temp_name.clear();
    // What now bears the final name must be the file written: a temporary
    // swapped in the instant before the rename is reported, not taken.
    if (::fstatat(e.dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        mine.st_dev != named.st_dev || mine.st_ino != named.st_ino)
      fail_write(shown, "its temporary file was replaced");
    discard(e);
  }
  committed_ = true;
}

}  // namespace osmi_staging
