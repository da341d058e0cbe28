// SPDX-License-Identifier: MIT
#include "staging/staged_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

namespace osmi_staging {

namespace fs = std::filesystem;

namespace {

// Temporaries that a signal must remove. The handler only reads this list,
// and only slots that are live: a slot is written while claimed and goes
// live whole. Slots are never freed; a temporary's slot is reused once dead,
// so that the list grows with the temporaries open at once, not with all
// that ever were. A directory's slot is always a new one, at the head of the
// list, so that the directories stand in the list newest first.
// A temporary (a name in the folder dir_fd) or a directory the job made (an
// absolute path, removed when empty).
enum SlotState : int { kFree, kClaimed, kLive };
// The flags of a temporary folder, removed with all it holds.
constexpr int kRemoveTree = 0x40000000;
struct Cleanup {
  int dir_fd;
  int flags;  // of unlinkat: AT_REMOVEDIR for a directory
  char name[PATH_MAX];
  std::atomic<int> state;
  Cleanup *next;
};
std::atomic<Cleanup *> cleanups{nullptr};
std::atomic<bool> on_signal{false};

// Workers a signal must end first, with the process that watches them: a
// worker forked from a worker inherits the list but is not the owner.
std::atomic<pid_t> workers[kMaxWorkers];
std::atomic<pid_t> workers_owner{0};

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Removes `name` in the folder `dir_fd`, and when it is a folder all it
// holds, `depth` levels down; only system calls, for the signal handler.
// Returns whether `name` is gone: a folder in which another thread of the
// process made a file meanwhile stays.
bool remove_tree(int dir_fd, const char *name, int depth) {
  if (::unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT) return true;
  if (depth > 0) {
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      struct Entry64 {
        std::uint64_t ino;
        std::int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      alignas(8) char buf[2048];
      long n;
      while ((n = ::syscall(SYS_getdents64, fd, buf, sizeof buf)) > 0) {
        for (long at = 0; at < n;) {
          const auto *d = reinterpret_cast<const Entry64 *>(buf + at);
          at += d->reclen;
          if (std::strcmp(d->name, ".") == 0 || std::strcmp(d->name, "..") == 0) continue;
          remove_tree(fd, d->name, depth - 1);
        }
      }
      ::close(fd);
    }
  }
  return ::unlinkat(dir_fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// Levels of a staged folder that removal goes down.
constexpr int kTreeDepth = 8;

// Removes a temporary folder whole while other threads of the process may
// still write into it (a signal stops one thread only): the removal goes on
// until the folder itself is gone, for nothing can be made in a folder that
// is no more. Bounded, for a writer that never stops.
void remove_folder(int dir_fd, const char *name) {
  for (int pass = 0; pass < 1000 && !remove_tree(dir_fd, name, kTreeDepth); ++pass) {
  }
}

// Syncs every file and folder under the folder `fd` at once: one sync of
// the file system that holds it (its pages mostly on their way already, as
// the writers start them), rather than one a file, each of which waits for
// the disk on its own. Returns false with errno set on failure.
bool sync_tree(int fd) { return ::syncfs(fd) == 0; }

// How long the handler waits for the workers to end by themselves before it
// kills them (milliseconds, all of them together).
constexpr long kWorkersEndMs = 10000;

long milliseconds_since(const timespec &t0) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - t0.tv_sec) * 1000L + (now.tv_nsec - t0.tv_nsec) / 1000000L;
}

extern "C" void remove_temporaries(int sig) {
  // The workers first: each gets the signal (and SIGCONT, should it be
  // stopped), and each is waited for, so that none puts a file in place or
  // leaves a temporary after this process; one still there after
  // kWorkersEndMs is killed, so that the wait has an end.
  if (workers_owner.load() == ::getpid()) {
    for (auto &w : workers) {
      const pid_t pid = w.load();
      if (pid > 0) {
        ::kill(pid, sig);
        ::kill(pid, SIGCONT);
      }
    }
    timespec t0{};
    ::clock_gettime(CLOCK_MONOTONIC, &t0);
    for (auto &w : workers) {
      const pid_t pid = w.load();
      if (pid <= 0) continue;
      for (;;) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) break;
        if (milliseconds_since(t0) > kWorkersEndMs) {
          ::kill(pid, SIGKILL);
          while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
          }
          break;
        }
        const timespec pause{0, 2000000};
        ::nanosleep(&pause, nullptr);
      }
    }
  }
  // Newest first: the temporaries, the temporary folders, then the
  // directories that held them, innermost first.
  for (const int flags : {0, kRemoveTree, AT_REMOVEDIR}) {
    for (Cleanup *c = cleanups.load(); c != nullptr; c = c->next) {
      if (c->state.load() != kLive || c->flags != flags) continue;
      if (flags == kRemoveTree)
        remove_folder(c->dir_fd, c->name);
      else
        ::unlinkat(c->dir_fd, c->name, flags);
    }
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void install_handler() {
  static const bool installed = [] {
    struct sigaction sa {};
    sa.sa_handler = remove_temporaries;
    // One of the signals at a time: a second one waits for the first's end.
    sigemptyset(&sa.sa_mask);
    for (int sig : kCleanupSignals) sigaddset(&sa.sa_mask, sig);
    for (int sig : kCleanupSignals) {
      struct sigaction old {};
      // A signal the process chose to ignore stays ignored.
      if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      ::sigaction(sig, &sa, nullptr);
    }
    return true;
  }();
  (void)installed;
}

Cleanup *watch(int dir_fd, const std::string &name, int flags = 0) {
  if (on_signal.load()) install_handler();
  Cleanup *c = nullptr;
  for (Cleanup *at = flags == 0 ? cleanups.load() : nullptr; at != nullptr && c == nullptr;
       at = at->next) {
    int free = kFree;
    if (at->state.compare_exchange_strong(free, kClaimed)) c = at;
  }
  if (c == nullptr) {
    c = new Cleanup{-1, 0, {}, {kClaimed}, nullptr};
    c->next = cleanups.load();
    while (!cleanups.compare_exchange_weak(c->next, c)) {
    }
  }
  c->dir_fd = dir_fd;
  c->flags = flags;
  std::memcpy(c->name, name.c_str(), std::min(name.size() + 1, sizeof c->name));
  c->name[sizeof c->name - 1] = '\0';
  c->state.store(kLive);
  return c;
}

void unwatch(void *slot) {
  if (slot != nullptr) static_cast<Cleanup *>(slot)->state.store(kFree);
}

[[noreturn]] void fail(const char *format, const std::string &path, int err) {
  char buf[PATH_MAX + 256];
  std::snprintf(buf, sizeof buf, format, path.c_str());
  throw Error(buf, path, "", err);
}

[[noreturn]] void fail_write(const std::string &path, const std::string &reason, int err = 0) {
  throw Error("cannot write " + path + ": " + reason, path, reason, err);
}

[[noreturn]] void fail_stdout(const std::string &reason, int err) {
  throw Error("cannot write to standard output: " + reason, "-", reason, err);
}

// A temporary's name: "." + the final name (cut to kNameKept bytes) +
// ".tmp-<pid>-<16 hex digits>", the pid the writer's, the digits random,
// so that no one can guess it and the leftovers of a writer that died are
// known by its process id (remove_leftovers). Within NAME_MAX.
constexpr char kTemporaryMark[] = ".tmp-";
constexpr std::size_t kRandomDigits = 16;
constexpr std::size_t kNameKept = NAME_MAX - 40;

std::string temporary_name(const std::string &final_name) {
  static std::mt19937_64 random{std::random_device{}()};
  static std::atomic_flag busy = ATOMIC_FLAG_INIT;
  while (busy.test_and_set()) {
  }
  const unsigned long long r = random();
  busy.clear();
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, "%s%ld-%016llx", kTemporaryMark, static_cast<long>(::getpid()), r);
  return "." + final_name.substr(0, kNameKept) + suffix;
}

// Whether `name` is a temporary's name as temporary_name() makes them, made
// by the process `writer`.
bool temporary_of(const char *name, pid_t writer) {
  const std::size_t n = std::strlen(name);
  const std::string tail = kTemporaryMark + std::to_string(writer) + "-";
  if (n < 2 + tail.size() + kRandomDigits || name[0] != '.') return false;
  const char *digits = name + n - kRandomDigits;
  for (std::size_t k = 0; k < kRandomDigits; ++k) {
    if (!std::isxdigit(static_cast<unsigned char>(digits[k])) || std::isupper(static_cast<unsigned char>(digits[k])))
      return false;
  }
  // At least the leading "." before the writer's mark, and no more of the
  // final name than temporary_name() keeps.
  const std::size_t kept = n - kRandomDigits - tail.size() - 1;
  return kept <= kNameKept && std::memcmp(digits - tail.size(), tail.data(), tail.size()) == 0;
}

fs::path key_of(const fs::path &p) {
  std::error_code ec;
  const fs::path a = fs::absolute(p, ec);
  return (ec ? p : a).lexically_normal();
}

}  // namespace

void remove_temporaries_on_signal() {
  on_signal.store(true);
  ::signal(SIGXFSZ, SIG_IGN);
  // The handler goes in with the first temporary or worker.
  if (cleanups.load() != nullptr) install_handler();
}

void watch_worker(pid_t pid) {
  if (on_signal.load()) install_handler();
  workers_owner.store(::getpid());
  for (auto &w : workers) {
    pid_t free = 0;
    if (w.compare_exchange_strong(free, pid)) return;
  }
}

void unwatch_worker(pid_t pid) {
  for (auto &w : workers) {
    pid_t mine = pid;
    if (w.compare_exchange_strong(mine, 0)) return;
  }
}

bool end_with_parent(pid_t parent) {
  ::signal(SIGPIPE, SIG_IGN);
  // A parent that ended before the request was made sends nothing: its end
  // shows as another parent.
  return ::prctl(PR_SET_PDEATHSIG, SIGTERM) == 0 && ::getppid() == parent;
}

SignalsHeld::SignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : kCleanupSignals) sigaddset(&held, sig);
  ::sigprocmask(SIG_BLOCK, &held, &old_);
}

SignalsHeld::~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

std::string write_error(int err) {
  if (err == EFBIG) return "file too large (the file-size limit, ulimit -f)";
  return std::strerror(err);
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

std::size_t remove_leftovers(const fs::path &folder, pid_t writer) {
  if (writer <= 0) throw Error("no writer: process id " + std::to_string(writer), folder.string(), "", EINVAL);
  // The writer must have ended: gone, or a child of this process that ended
  // and is not yet waited for (so that its id is nobody else's yet).
  if (::kill(writer, 0) == 0 || errno == EPERM) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(writer), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != writer)
      throw Error(folder.string() + ": the writer " + std::to_string(writer) + " still runs",
                  folder.string(), "", EBUSY);
  }
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    const int err = errno;
    throw Error("cannot read " + folder.string() + ": " + std::strerror(err), folder.string(),
                std::strerror(err), err);
  }
  // The names first, then the removals: the listing is not changed under it.
  std::vector<std::string> names;
  const int listed = ::dup(dir_fd);
  if (DIR *d = listed < 0 ? nullptr : ::fdopendir(listed)) {
    while (const dirent *de = ::readdir(d)) {
      if (temporary_of(de->d_name, writer)) names.emplace_back(de->d_name);
    }
    ::closedir(d);
  } else if (listed >= 0) {
    ::close(listed);
  }
  std::size_t removed = 0;
  for (const std::string &name : names) {
    // A file, a link (itself, never its target) or a staged folder whole;
    // remove_tree opens no folder through a link.
    if (remove_tree(dir_fd, name.c_str(), kTreeDepth)) ++removed;
  }
  ::close(dir_fd);
  return removed;
}

Staging::~Staging() {
  for (Entry &e : entries_) discard(e);
  if (!committed_) {
    // Remove the directories this job made, innermost first, when empty.
    for (auto it = made_dirs_.rbegin(); it != made_dirs_.rend(); ++it) ::rmdir(it->c_str());
  }
  for (void *slot : made_dir_slots_) unwatch(slot);
}

void Staging::discard(Entry &e) {
  if (!e.temp_name.empty()) {
    if (e.marker.empty())
      ::unlinkat(e.dir_fd, e.temp_name.c_str(), 0);
    else
      remove_folder(e.dir_fd, e.temp_name.c_str());
  }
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

void Staging::fail_exists(const std::string &path) const {
  throw Error(path + " exists; use " + force_ + " to replace it", path, "", EEXIST);
}

void Staging::check_replaceable(const fs::path &final_path, const struct stat &st) const {
  if (S_ISDIR(st.st_mode)) fail("%s is a directory", final_path.string(), EISDIR);
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
    throw Error(
        final_path.string() + " is not a regular file; " + force_ + " replaces regular files only",
        final_path.string(), "");
  for (const Kept &k : kept_) {
    if (k.dev == st.st_dev && k.ino == st.st_ino)
      throw Error(
          final_path.string() + " is " + k.shown + "; " + force_ + " never replaces an input",
          final_path.string(), "");
  }
}

namespace {

// The largest list of files a marker may hold.
constexpr std::size_t kMaxMarker = std::size_t{64} << 20;

// What in the folder `folder` is not of the writer that left `marker` in
// it: "" when the folder holds `marker`, a regular file naming, one per
// line, every file the writer made there (paths relative to the folder),
// and nothing but those files and the folders that hold them; otherwise
// why not.
std::string foreign_content(const fs::path &folder, const std::string &marker) {
  const int fd = ::open((folder / marker).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat m;
  if (fd < 0 || ::fstat(fd, &m) != 0 || !S_ISREG(m.st_mode) ||
      static_cast<std::size_t>(m.st_size) > kMaxMarker) {
    if (fd >= 0) ::close(fd);
    return "no " + marker;
  }
  std::string text(static_cast<std::size_t>(m.st_size), '\0');
  const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
  ::close(fd);
  if (got != static_cast<ssize_t>(text.size())) return "no " + marker;
  std::vector<std::string> files, folders;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) files.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  for (const std::string &f : files) {
    for (std::size_t slash = f.find('/'); slash != std::string::npos; slash = f.find('/', slash + 1))
      folders.push_back(f.substr(0, slash));
  }
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(folder).string();
    const fs::file_status st = it->symlink_status(ec);
    const bool known = fs::is_directory(st)
                           ? std::binary_search(folders.begin(), folders.end(), rel)
                           : fs::is_regular_file(st) &&
                                 (rel == marker || std::binary_search(files.begin(), files.end(), rel));
    if (!known) return "it holds " + rel + ", which the store's " + marker + " does not list";
  }
  if (ec) return ec.message();
  return "";
}

}  // namespace

void Staging::check_folder_replaceable(const fs::path &final_path, const struct stat &st,
                                       const std::string &marker) const {
  const std::string foreign = S_ISDIR(st.st_mode) ? foreign_content(final_path, marker) : "not a folder";
  if (!foreign.empty())
    throw Error(final_path.string() + " exists and is not a store this tool wrote (" + foreign +
                    "); " + force_ + " replaces only such stores",
                final_path.string(), "");
  for (const Kept &k : kept_) {
    if (k.dev == st.st_dev && k.ino == st.st_ino)
      throw Error(
          final_path.string() + " is " + k.shown + "; " + force_ + " never replaces an input",
          final_path.string(), "");
  }
}

void Staging::check_folder_target(const fs::path &final_path, bool overwrite,
                                  const std::string &marker) const {
  struct stat st;
  if (::lstat(final_path.c_str(), &st) != 0) return;
  check_folder_replaceable(final_path, st, marker);
  if (!overwrite) fail_exists(final_path.string());
}

void Staging::check_target(const fs::path &final_path, bool overwrite) const {
  if (final_path == "-") return;
  struct stat st;
  if (::lstat(final_path.c_str(), &st) != 0) return;
  check_replaceable(final_path, st);
  if (!overwrite) fail_exists(final_path.string());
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
    // Watched before it exists, as a temporary is: a signal removes it
    // while it is empty.
    Cleanup *slot = it->string().size() < PATH_MAX ? watch(AT_FDCWD, it->string(), AT_REMOVEDIR) : nullptr;
    if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) {
      const int err = errno;
      unwatch(slot);
      throw Error("cannot create directory " + it->string() + ": " + std::strerror(err), it->string(), "",
                  err);
    }
    made_dirs_.push_back(*it);
    made_dir_slots_.push_back(slot);
  }
  if (!fs::is_directory(dir, ec)) fail("%s is not a directory", dir.string(), ENOTDIR);
  if (missing.empty() && !replace && !fs::is_empty(dir, ec))
    throw Error(dir.string() + " exists and is not empty; use " + force_ + " to replace its files",
                dir.string(), "", EEXIST);
}

// Makes `e`'s temporary beside `name` with `make` (which makes it under
// e.temp_name exclusively and returns its descriptor, or -1 with errno),
// under fresh names until one is not taken; watched for signals with
// `flags` before it exists. Throws, with e.dir_fd closed, when none can be
// made.
template <class Make>
void Staging::make_exclusive(Entry &e, const std::string &name, int flags, Make make) {
  int err = 0;
  for (int attempt = 0; attempt < 100 && e.fd < 0; ++attempt) {
    e.temp_name = temporary_name(name);
    Cleanup *slot = watch(e.dir_fd, e.temp_name, flags);
    e.fd = make();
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
    fail_write(e.final_path.string(), std::strerror(err), err);
  }
}

Staging::Entry &Staging::open_temporary(const fs::path &final_path, bool overwrite) {
  Entry e{final_path, key_of(final_path), "", -1, -1, overwrite, 0, nullptr, ""};
  if (final_path == "-") {
    // Standard output: a temporary in the temporary folder, made as any
    // other (exclusive, never through a link, removed on a signal), so that
    // writers that take a file name reach it through its descriptor's name;
    // commit() copies it out, then removes it.
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    e.dir_fd = ::open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (e.dir_fd < 0) fail_stdout(std::strerror(errno), errno);
    try {
      make_exclusive(e, "standard-output", 0, [&] {
        return ::openat(e.dir_fd, e.temp_name.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      });
    } catch (const Error &failed) {
      fail_stdout(failed.reason(), failed.err());
    }
    entries_.push_back(e);
    return entries_.back();
  }

  const std::string name = final_path.filename().string();
  if (name.empty() || name == "." || name == "..") fail("%s is a directory", final_path.string(), EISDIR);
  fs::path dir = final_path.parent_path();
  if (dir.empty()) dir = ".";
  e.dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (e.dir_fd < 0) fail_write(final_path.string(), std::strerror(errno), errno);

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
      if (!overwrite) fail_exists(final_path.string());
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
  make_exclusive(e, name, 0, [&] {
    return ::openat(e.dir_fd, e.temp_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
  });
  entries_.push_back(e);
  return entries_.back();
}

fs::path Staging::open_folder(const fs::path &final_path, bool overwrite, const std::string &marker) {
  Entry e{final_path, key_of(final_path), "", -1, -1, overwrite, 0, nullptr, marker};
  const std::string name = final_path.filename().string();
  if (final_path == "-" || name.empty() || name == "." || name == "..")
    fail("%s cannot name a store", final_path.string(), EISDIR);
  fs::path dir = final_path.parent_path();
  if (dir.empty()) dir = ".";
  e.dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (e.dir_fd < 0) fail_write(final_path.string(), std::strerror(errno), errno);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  e.mode = 0777 & ~mask;
  struct stat st;
  if (::fstatat(e.dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    try {
      check_folder_replaceable(final_path, st, marker);
      if (!overwrite) fail_exists(final_path.string());
    } catch (const Error &) {
      ::close(e.dir_fd);
      throw;
    }
  }
  // mkdir is exclusive: a name someone else made is never taken. Watched
  // before it exists, so that a signal at any instant removes it whole.
  make_exclusive(e, name, kRemoveTree, [&] {
    if (::mkdirat(e.dir_fd, e.temp_name.c_str(), 0700) != 0) return -1;
    const int fd = ::openat(e.dir_fd, e.temp_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      ::unlinkat(e.dir_fd, e.temp_name.c_str(), AT_REMOVEDIR);
      errno = err;
    }
    return fd;
  });
  entries_.push_back(e);
  return key_of(dir) / e.temp_name;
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
    fail_write(final_path.string(), write_error(errno), errno);
}

std::string Staging::reach(const fs::path &path) const {
  const fs::path key = key_of(path);
  for (const Entry &e : entries_) {
    if (e.fd >= 0 && !e.temp_name.empty() && e.key == key) return fd_name(e.fd);
  }
  return path.string();
}

bool Staging::reached_size_limit(const fs::path &final_path) const {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  const fs::path key = key_of(final_path);
  for (const Entry &e : entries_) {
    struct stat st;
    if (e.key == key && e.fd >= 0 && ::fstat(e.fd, &st) == 0)
      return static_cast<rlim_t>(st.st_size) >= limit.rlim_cur;
  }
  return false;
}

void Staging::commit() {
  // Each temporary checked, its mode set and its bytes on disk before any
  // is put in place.
  for (Entry &e : entries_) {
    if (e.temp_name.empty() || e.final_path == "-") continue;
    const std::string shown = e.final_path.string();
    // The temporary must still be the file written: a name swapped under us
    // in the folder is not renamed into place.
    struct stat mine, named;
    if (::fstat(e.fd, &mine) != 0 ||
        ::fstatat(e.dir_fd, e.temp_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        mine.st_dev != named.st_dev || mine.st_ino != named.st_ino)
      fail_write(shown, "its temporary file was replaced");
    // A staged folder's files and folders are synced with it: syncing the
    // folder alone puts its names on disk, not what they hold.
    if (::fchmod(e.fd, e.mode) != 0 || !(e.marker.empty() ? ::fsync(e.fd) == 0 : sync_tree(e.fd)))
      fail_write(shown, write_error(errno), errno);
  }

  // The files in place together: SIGINT, SIGTERM and SIGHUP wait until all
  // are, or until those put in place are taken back after a failure. A
  // replaced file is exchanged with its temporary, so that taking back
  // restores it; once all are in place, the replaced files, now under the
  // temporaries' names, are removed.
  {
    const SignalsHeld held;
    std::vector<Placed> placed;
    try {
      for (Entry &e : entries_) {
        if (!e.temp_name.empty() && e.final_path != "-") placed.push_back(place(e));
      }
      sync_folders();
    } catch (...) {
      for (auto it = placed.rbegin(); it != placed.rend(); ++it) take_back(*it);
      throw;
    }
    for (Entry &e : entries_) {
      if (e.dir_fd >= 0 && e.final_path != "-") discard(e);
    }
    for (void *slot : made_dir_slots_) unwatch(slot);
    made_dir_slots_.clear();
    committed_ = true;
  }

  // Standard output last, whole, from the temporary's start.
  for (Entry &e : entries_) {
    if (e.fd < 0 || e.final_path != "-") continue;
    char buf[1 << 16];
    std::fflush(stdout);
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(e.fd, buf, sizeof buf, at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) fail_stdout(std::strerror(errno), errno);
      if (got == 0) break;
      if (!write_all(STDOUT_FILENO, buf, static_cast<std::size_t>(got)))
        fail_stdout(write_error(errno), errno);
      at += got;
    }
    discard(e);
  }
}

void Staging::sync_folders() {
  // The folders that hold the new names (each once), and the folders that
  // hold the directories this job made: the renames and the new folders
  // are on disk before commit() returns.
  std::vector<std::pair<dev_t, ino_t>> synced;
  const auto sync = [&](int fd, const std::string &shown) {
    struct stat st;
    if (::fstat(fd, &st) != 0) fail_write(shown, std::strerror(errno), errno);
    if (std::find(synced.begin(), synced.end(), std::make_pair(st.st_dev, st.st_ino)) != synced.end())
      return;
    if (::fsync(fd) != 0) fail_write(shown, write_error(errno), errno);
    synced.emplace_back(st.st_dev, st.st_ino);
  };
  for (const Entry &e : entries_) {
    if (e.dir_fd >= 0) sync(e.dir_fd, e.final_path.string());
  }
  for (const fs::path &made : made_dirs_) {
    const fs::path parent = made.parent_path();
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail_write(made.string(), std::strerror(errno), errno);
    try {
      sync(fd, made.string());
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
  }
}

Staging::Placed Staging::place(Entry &e) {
  const std::string shown = e.final_path.string();
  const std::string name = e.final_path.filename().string();
  struct stat mine, named;
  if (::fstat(e.fd, &mine) != 0) fail_write(shown, std::strerror(errno), errno);
  // What bears the final name now, which may have changed since it was
  // staged, must still be a file that may be replaced.
  bool exists = ::fstatat(e.dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists) {
    if (e.marker.empty())
      check_replaceable(e.final_path, named);
    else
      check_folder_replaceable(e.final_path, named, e.marker);
    if (!e.overwrite) fail_exists(shown);
  }
  Placed p{&e, Placed::kNew};
  int rc = -1;
  if (exists) {
    rc = ::renameat2(e.dir_fd, e.temp_name.c_str(), e.dir_fd, name.c_str(), RENAME_EXCHANGE);
    if (rc == 0) {
      p.how = Placed::kExchanged;
    } else if (errno == EINVAL || errno == ENOSYS) {
      // A file system without exchanges: the file replaced for good.
      rc = ::renameat(e.dir_fd, e.temp_name.c_str(), e.dir_fd, name.c_str());
      p.how = Placed::kReplaced;
    } else if (errno == ENOENT) {
      // The temporary or the file it replaces went away in the meantime.
      if (::fstatat(e.dir_fd, e.temp_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        fail_write(shown, "its temporary file was replaced");
      exists = false;
    }
  }
  if (!exists) {
    rc = ::renameat2(e.dir_fd, e.temp_name.c_str(), e.dir_fd, name.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without no-replace renames: a hard link never replaces.
      rc = ::linkat(e.dir_fd, e.temp_name.c_str(), e.dir_fd, name.c_str(), 0);
      if (rc == 0) ::unlinkat(e.dir_fd, e.temp_name.c_str(), 0);
    }
  }
  if (rc != 0) {
    if (errno == EEXIST && !e.overwrite) fail_exists(shown);
    fail_write(shown, std::strerror(errno), errno);
  }
  if (p.how != Placed::kExchanged) e.temp_name.clear();
  // What now bears the final name must be the file written: a temporary
  // swapped in the instant before the rename is reported, and left alone.
  if (::fstatat(e.dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      mine.st_dev != named.st_dev || mine.st_ino != named.st_ino) {
    if (p.how == Placed::kExchanged) e.temp_name.clear();
    fail_write(shown, "its temporary file was replaced");
  }
  return p;
}

void Staging::take_back(const Placed &p) {
  Entry &e = *p.entry;
  const std::string name = e.final_path.filename().string();
  switch (p.how) {
    case Placed::kExchanged:
      // The replaced file back; the new one, under the temporary's name
      // again, goes with the temporaries.
      ::renameat2(e.dir_fd, e.temp_name.c_str(), e.dir_fd, name.c_str(), RENAME_EXCHANGE);
      break;
    case Placed::kNew: {
      struct stat mine, named;
      if (::fstat(e.fd, &mine) == 0 &&
          ::fstatat(e.dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) {
        if (e.marker.empty())
          ::unlinkat(e.dir_fd, name.c_str(), 0);
        else
          remove_tree(e.dir_fd, name.c_str(), kTreeDepth);
      }
      break;
    }
    case Placed::kReplaced:
      // What it replaced is gone: the new file stays.
      break;
  }
}

std::string fd_name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace osmi_staging
