// SPDX-License-Identifier: MIT
#include "granules/granule_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <stdexcept>
#include <vector>

#include "staging/staged_files.hpp"

namespace osmi_granules {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A worker's report of lines done, on the pipe all workers share; writes
// this small are atomic.
struct Tick {
  pid_t pid;
  long lines;
};

// A worker's outcome, as bytes on a pipe of its own: its end, then the
// summary or the error, every string as its length and its bytes.
class Writer {
 public:
  void put(const void *p, std::size_t n) { bytes_.append(static_cast<const char *>(p), n); }
  template <class T>
  void value(T v) {
    put(&v, sizeof v);
  }
  void text(const std::string &s) {
    value(s.size());
    put(s.data(), s.size());
  }
  const std::string &bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

class Reader {
 public:
  explicit Reader(const std::string &bytes) : bytes_(bytes) {}
  template <class T>
  T value() {
    T v{};
    take(&v, sizeof v);
    return v;
  }
  std::string text() {
    const std::size_t n = value<std::size_t>();
    if (n > bytes_.size() - at_) throw std::runtime_error("short");
    std::string s = bytes_.substr(at_, n);
    at_ += n;
    return s;
  }

 private:
  void take(void *p, std::size_t n) {
    if (n > bytes_.size() - at_) throw std::runtime_error("short");
    std::memcpy(p, bytes_.data() + at_, n);
    at_ += n;
  }
  const std::string &bytes_;
  std::size_t at_ = 0;
};

std::string encode(const Outcome &o) {
  Writer w;
  w.value(o.end);
  const osmi_l1b::Summary &s = o.summary;
  for (const std::string *t : {&s.input, &s.output, &s.table, &s.entry_start, &s.entry_end,
                               &o.message, &o.path})
    w.text(*t);
  for (long v : {s.lines, s.pixels, s.no_ground, s.invalid_navigation, s.clipped}) w.value(v);
  for (double v : {s.seconds_library, s.seconds_writing, s.seconds_total}) w.value(v);
  w.value(o.err);
  w.value(o.kind);
  return w.bytes();
}

Outcome decode(const std::string &bytes) {
  Reader r(bytes);
  Outcome o;
  osmi_l1b::Summary &s = o.summary;
  o.end = r.value<Outcome::End>();
  for (std::string *t : {&s.input, &s.output, &s.table, &s.entry_start, &s.entry_end, &o.message,
                         &o.path})
    *t = r.text();
  for (long *v : {&s.lines, &s.pixels, &s.no_ground, &s.invalid_navigation, &s.clipped})
    *v = r.value<long>();
  for (double *v : {&s.seconds_library, &s.seconds_writing, &s.seconds_total})
    *v = r.value<double>();
  o.err = r.value<int>();
  o.kind = r.value<osmi_l1::ErrorKind>();
  return o;
}

// One granule through the step, in this process: how it ended.
Outcome process_here(const std::string &input, const osmi_l1b::Options &options) {
  Outcome o;
  try {
    o.summary = osmi_l1b::process(input, options);
    o.end = Outcome::End::kDone;
  } catch (const std::bad_alloc &) {
    o.message = input + ": out of memory";
  } catch (const osmi_l1b::Error &e) {
    o.message = e.what();
    o.path = e.path();
    o.err = e.err();
    o.kind = e.kind();
  } catch (const std::exception &e) {
    o.message = e.what();
  }
  return o;
}

// The folder in which the step stages the granule's output.
fs::path output_folder(const std::string &input, const osmi_l1b::Options &options) {
  const std::string out =
      options.output.empty() ? osmi_l1b::default_output(input, options.format) : options.output;
  if (out == "-") {
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : tmp;
  }
  const fs::path folder = fs::path(out).parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// Tells a worker to end: SIGTERM, which its staging answers by removing its
// temporaries, and SIGCONT, should it be stopped.
void end_worker(pid_t pid) {
  ::kill(pid, SIGTERM);
  ::kill(pid, SIGCONT);
}

void write_bytes(int fd, const std::string &bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

// What a worker that has ended wrote on its pipe (non-blocking: another
// worker forked meanwhile may hold its write end too), and the pipe closed.
std::string read_ended(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// A descriptor that becomes readable when the process `pid` ends, so that
// the runner wakes at a worker's end, not at its next look; -1 where the
// kernel has none (the runner then looks every 50 ms).
int end_fd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

struct Worker {
  std::size_t k;
  int result_fd, end_fd;
  Clock::time_point started, heard, told{};
  Outcome::End ending = Outcome::End::kDone;  // kSilent or kTimedOut once told to end
};

// The workers running, ended and waited for when the run fails, so that
// none puts a file in place after the caller has gone on.
class Pool {
 public:
  Pool(const std::vector<std::string> &inputs, const std::vector<osmi_l1b::Options> &options,
       const Limits &limits, const Events &events)
      : inputs_(inputs), options_(options), limits_(limits), events_(events),
        outcomes_(inputs.size()) {}
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;
  ~Pool() {
    for (const auto &w : running_) end_worker(w.first);
    const auto deadline = Clock::now() + seconds(limits_.grace_seconds);
    for (const auto &w : running_) {
      for (long pause_ms = 1;; pause_ms = std::min(2 * pause_ms, 50L)) {
        const pid_t r = ::waitpid(w.first, nullptr, WNOHANG);
        if (r == w.first || (r < 0 && errno != EINTR)) break;
        if (Clock::now() >= deadline) {
          ::kill(w.first, SIGKILL);
          while (::waitpid(w.first, nullptr, 0) < 0 && errno == EINTR) {
          }
          break;
        }
        ::poll(nullptr, 0, static_cast<int>(pause_ms));
      }
      osmi_staging::unwatch_worker(w.first);
      ::close(w.second.result_fd);
      if (w.second.end_fd >= 0) ::close(w.second.end_fd);
    }
    if (ticks_[0] >= 0) ::close(ticks_[0]);
    if (ticks_[1] >= 0) ::close(ticks_[1]);
  }

  std::vector<Outcome> run() {
    if (::pipe2(ticks_, O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe for the workers");
    std::size_t next = 0;
    while (next < inputs_.size() || !running_.empty()) {
      while (next < inputs_.size() && running_.size() < static_cast<std::size_t>(limits_.processes))
        start(next++);
      drain(50);
      watch();
      reap();
      if (events_.waiting) events_.waiting();
    }
    drain(0);
    return std::move(outcomes_);
  }

 private:
  void start(std::size_t k) {
    int result[2];
    if (::pipe2(result, O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe for the workers");
    // The worker is watched from the instant it exists, and ends with the
    // caller however the caller ends.
    const pid_t parent = ::getpid();
    pid_t pid;
    {
      std::unique_lock<std::mutex> forking;
      if (events_.fork_lock != nullptr) forking = std::unique_lock<std::mutex>(*events_.fork_lock);
      const osmi_staging::SignalsHeld held;
      pid = ::fork();
      if (pid == 0 && !osmi_staging::end_with_parent(parent)) ::_exit(1);
      if (pid > 0) osmi_staging::watch_worker(pid);
    }
    if (pid < 0) {
      ::close(result[0]);
      ::close(result[1]);
      throw std::runtime_error("cannot start a worker process");
    }
    if (pid == 0) work(k, result);
    ::close(result[1]);
    ::fcntl(result[0], F_SETFL, O_NONBLOCK);
    const auto now = Clock::now();
    const int ended = end_fd(pid);
    if (ended >= 0) ::fcntl(ended, F_SETFD, FD_CLOEXEC);
    running_[pid] = Worker{k, result[0], ended, now, now};
  }

  // The worker's life: the granule, its outcome on its pipe, its end.
  [[noreturn]] void work(std::size_t k, const int result[2]) {
    ::close(result[0]);
    ::close(ticks_[0]);
    for (const auto &w : running_) {
      ::close(w.second.result_fd);
      if (w.second.end_fd >= 0) ::close(w.second.end_fd);
    }
    // SIGINT, SIGTERM and SIGHUP remove the worker's temporaries, whatever
    // the caller does with signals.
    osmi_staging::remove_temporaries_on_signal();
    osmi_l1b::Options options = options_[k];
    long reported = 0;
    const int ticks = ticks_[1];
    options.progress = [&reported, ticks](long done, long) {
      const Tick tick{::getpid(), done - reported};
      reported = done;
      if (::write(ticks, &tick, sizeof tick) < 0) {
      }
    };
    try {
      const Outcome o = process_here(inputs_[k], options);
      write_bytes(result[1], encode(o));
      ::_exit(o.end == Outcome::End::kDone ? 0 : 1);
    } catch (...) {
      ::_exit(1);
    }
  }

  // Takes the workers' reports of lines, waiting at most `timeout_ms` for
  // the first, or for a worker's end.
  void drain(int timeout_ms) {
    if (timeout_ms > 0) {
      std::vector<pollfd> fds{{ticks_[0], POLLIN, 0}};
      for (const auto &w : running_) {
        if (w.second.end_fd >= 0) fds.push_back({w.second.end_fd, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), timeout_ms) <= 0) return;
      timeout_ms = 0;
    }
    pollfd pfd{ticks_[0], POLLIN, 0};
    while (::poll(&pfd, 1, timeout_ms) > 0 && (pfd.revents & POLLIN)) {
      Tick ticks[64];
      const ssize_t n = ::read(ticks_[0], ticks, sizeof ticks);
      if (n <= 0) break;
      for (ssize_t j = 0; j < n / static_cast<ssize_t>(sizeof(Tick)); ++j) {
        const auto w = running_.find(ticks[j].pid);
        if (w == running_.end()) continue;
        w->second.heard = Clock::now();
        if (events_.lines) events_.lines(w->second.k, ticks[j].lines, 0);
      }
      timeout_ms = 0;
    }
  }

  // Workers silent for too long, or past their time limit, are told to
  // end; those told and still there after the grace are killed.
  void watch() {
    const auto now = Clock::now();
    for (auto &[pid, w] : running_) {
      if (w.ending != Outcome::End::kDone) {
        if (now - w.told > seconds(limits_.grace_seconds)) ::kill(pid, SIGKILL);
        continue;
      }
      if (limits_.granule_seconds > 0 && now - w.started > seconds(limits_.granule_seconds))
        w.ending = Outcome::End::kTimedOut;
      else if (limits_.silence_seconds > 0 && now - w.heard > seconds(limits_.silence_seconds))
        w.ending = Outcome::End::kSilent;
      else
        continue;
      end_worker(pid);
      w.told = now;
    }
  }

  // Workers that ended: their outcomes taken, a failed one's temporaries
  // removed while its process id is still its own (before it is waited
  // for), then waited for.
  void reap() {
    for (auto it = running_.begin(); it != running_.end();) {
      const pid_t pid = it->first;
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
          info.si_pid != pid) {
        ++it;
        continue;
      }
      Worker &w = it->second;
      drain(0);
      const std::string bytes = read_ended(w.result_fd);
      Outcome o;
      if (w.ending != Outcome::End::kDone) {
        o.end = w.ending;
      } else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
        o.end = Outcome::End::kSignal;
        o.signal = info.si_status;
      } else {
        try {
          o = decode(bytes);
        } catch (const std::exception &) {
          o = Outcome{};
          o.message = inputs_[w.k] + ": the worker process ended without a result (exit status " +
                      std::to_string(info.si_status) + ")";
        }
      }
      if (o.end != Outcome::End::kDone) {
        try {
          osmi_staging::remove_leftovers(output_folder(inputs_[w.k], options_[w.k]), pid);
        } catch (const osmi_staging::Error &) {
          // A folder gone or unreadable holds no leftover to remove.
        }
      }
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      osmi_staging::unwatch_worker(pid);
      if (w.end_fd >= 0) ::close(w.end_fd);
      const std::size_t k = w.k;
      it = running_.erase(it);
      outcomes_[k] = o;
      if (events_.ended) events_.ended(k, outcomes_[k]);
    }
  }

  const std::vector<std::string> &inputs_;
  const std::vector<osmi_l1b::Options> &options_;
  const Limits &limits_;
  const Events &events_;
  std::vector<Outcome> outcomes_;
  std::map<pid_t, Worker> running_;
  int ticks_[2] = {-1, -1};
};

}  // namespace

std::vector<Outcome> run(const std::vector<std::string> &inputs,
                         const std::vector<osmi_l1b::Options> &options, const Limits &limits,
                         const Events &events) {
  if (options.size() != inputs.size()) throw std::invalid_argument("one set of options a granule");
  if (limits.processes > 0) return Pool(inputs, options, limits, events).run();
  std::vector<Outcome> outcomes;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    osmi_l1b::Options o = options[k];
    long reported = 0;
    o.progress = [&](long done, long total) {
      if (events.lines) events.lines(k, done - reported, total);
      reported = done;
    };
    outcomes.push_back(process_here(inputs[k], o));
    if (events.ended) events.ended(k, outcomes.back());
  }
  return outcomes;
}

}  // namespace osmi_granules
