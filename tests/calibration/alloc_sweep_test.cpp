// SPDX-License-Identifier: MIT
// Every allocation of a load made to fail. The executable replaces C++'s
// global operator new and delete, which stand in for libstdc++'s in every
// shared object of the process (the library's containers, strings and
// objects). Along one good load they are counted; then,
// for every N, a child process has the N-th allocation fail and reports what
// the load did. The library's handling must be right on every allocation: a
// failure with the outputs as far as the load read them, or 0 with the right
// values; no descriptor left open; and the next loads in the same process,
// of another table and of the same one, load in full. A child that dies is
// counted with the object the failed allocation came from, and must never
// be the library's.
#include <dlfcn.h>
#include <execinfo.h>
#include <gtest/gtest.h>
#include <osmil1.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "calibration/calibration_support.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSMIL1_SWEEP 0  // the sanitizers own malloc
#else
#define OSMIL1_SWEEP 1
#endif

#if OSMIL1_SWEEP
namespace sweep {
bool armed = false;
long calls = 0;
long fail_at = 0;
// Where the failed allocation was asked for: the first frame outside the C
// library, libstdc++ and this executable.
char culprit[256] = "";
// The child's end of the pipe: the culprit is reported at once, before a
// crash can take the child.
int report_fd = -1;

void name_culprit() {
  armed = false;
  void* frames[32];
  const int n = backtrace(frames, 32);
  for (int i = 1; i < n; ++i) {
    Dl_info info;
    if (dladdr(frames[i], &info) == 0 || info.dli_fname == nullptr) continue;
    const char* name = std::strrchr(info.dli_fname, '/');
    name = name ? name + 1 : info.dli_fname;
    if (std::strncmp(name, "libc.so", 7) == 0 || std::strncmp(name, "libstdc++", 9) == 0 ||
        std::strstr(name, "calibration_alloc_sweep") != nullptr) {
      continue;
    }
    std::snprintf(culprit, sizeof culprit, "%s", name);
    break;
  }
  if (report_fd >= 0 && culprit[0] != '\0') {
    const std::size_t n = std::strlen(culprit);
    if (::write(report_fd, culprit, n) != static_cast<ssize_t>(n) || ::write(report_fd, " ", 1) != 1)
      std::_Exit(4);
  }
  armed = true;
}

bool fails() {
  if (!armed) return false;
  if (++calls != fail_at) return false;
  name_culprit();
  return true;
}
}  // namespace sweep

// The replaceable global allocation functions of C++: defined here, they
// stand in for libstdc++'s in every shared object of the process, and every
// allocation of the library goes through them (it asks for memory only
// through operator new). The array and nothrow forms call these. They are
// not inlined: the compiler would then see a free of memory from new.
[[gnu::noinline]] void* operator new(std::size_t n) {
  if (sweep::fails()) throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace {

using namespace osmil1_test;

#if OSMIL1_SWEEP
// What the child reports.
enum Outcome : int {
  kFailedClean,  // a failure status, outputs as far as read, nothing left open
  kLoadedRight,  // 0 with every value right, nothing left open
  kWrong,        // anything else: a fault of the library
};
const char* const kOutcomeNames[] = {"failed, nothing left", "loaded in full", "WRONG"};

bool right(const Outputs& o, const Entry& e) {
  return o.cal_year == e.syear && identical(o.egain, e.egain) && identical(o.slopes, e.slopes) &&
         identical(o.scan_mod, e.scan_mod) && identical(o.mirror, e.mirror);
}
#endif

TEST(AllocationSweep, EveryAllocationOfALoadFailsSoundly) {
  // The allocations of one route only.
  const OneRoute one_route;
#if !OSMIL1_SWEEP
  GTEST_SKIP() << "the sanitizers replace malloc";
#else
  const std::vector<Entry> entries = {entry(51, 2000, 1, 0), entry(52, 2001, 1, 0)};
  const std::vector<Entry> other = {entry(53, 2000, 1, 0), entry(54, 2001, 1, 0)};
  const std::string path = build(table_of(entries), "sweep");
  const std::string other_path = build(table_of(other), "sweep-other");
  ASSERT_FALSE(path.empty());
  ASSERT_FALSE(other_path.empty());
  const auto load = [&](Outputs& o) { return o.load(path.c_str(), 2002, 5, 5, 1000); };
  {
    // Once for the backtrace machinery.
    Outputs o;
    ASSERT_EQ(load(o), 0);
    void* frames[4];
    backtrace(frames, 4);
  }
  Outputs counted;
  sweep::calls = 0;
  sweep::fail_at = 0;
  sweep::armed = true;
  const int clean = load(counted);
  sweep::armed = false;
  ASSERT_EQ(clean, 0);
  const long total = sweep::calls;
  ASSERT_GT(total, 10);

  // status -> outcome -> count, and the crashes by object.
  std::map<std::string, int> table;
  std::map<std::string, int> crashes;
  int wrong = 0;
  for (long n = 1; n <= total; ++n) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      const int fds = open_fds();
      Outputs o;
      sweep::calls = 0;
      sweep::fail_at = n;
      sweep::culprit[0] = '\0';
      sweep::report_fd = pipe_fds[1];
      sweep::armed = true;
      const int status = load(o);
      sweep::armed = false;
      const int left = open_fds() - fds;
      int outcome = kWrong;
      if (status == 0) {
        outcome = right(o, entries[1]) && left == 0 ? kLoadedRight : kWrong;
      } else if (written_in_load_order(o, entries[1]) && left == 0) {
        outcome = kFailedClean;
      }
      // The next loads, of another table and of the same one, load in full.
      Outputs another, again;
      const int next_other = another.load(other_path.c_str(), 2002, 5, 5, 1000);
      const int next = load(again);
      if (next_other != 0 || !right(another, other[1]) || next != 0 || !right(again, entries[1]))
        outcome = kWrong;
      char report[320];
      const int len = std::snprintf(report, sizeof report, "%s%d %d %d %d",
                                    sweep::culprit[0] ? "" : "- ", status, outcome, left, next);
      if (::write(pipe_fds[1], report, static_cast<std::size_t>(len)) != len) std::_Exit(3);
      std::_Exit(0);
    }
    ::close(pipe_fds[1]);
    char report[320] = {};
    ssize_t got = 0;
    for (ssize_t r; got < static_cast<ssize_t>(sizeof report) - 1 &&
                    (r = ::read(pipe_fds[0], report + got, sizeof report - 1 - got)) > 0;) {
      got += r;
    }
    ::close(pipe_fds[0]);
    int wstatus = 0;
    ::waitpid(child, &wstatus, 0);
    char culprit[256] = {};
    int status = 0, outcome = 0, left = 0, next = 0;
    const int fields =
        got > 0 ? std::sscanf(report, "%255s %d %d %d %d", culprit, &status, &outcome, &left, &next)
                : 0;
    if (fields != 5 || !WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) {
      // The child died: the library, or what it calls, crashed on the
      // failed allocation.
      const std::string where = fields >= 1 ? culprit : "?";
      ++crashes[std::string(WIFSIGNALED(wstatus) ? strsignal(WTERMSIG(wstatus)) : "exit") +
                " after a failed allocation in " + where];
      if (where.find("osmil1") != std::string::npos) {
        ADD_FAILURE() << "allocation " << n << " of the library: the load did not return";
      }
      continue;
    }
    if (outcome == kWrong) {
      ++wrong;
      ADD_FAILURE() << "allocation " << n << " (" << culprit << "): status " << status << ", "
                    << kOutcomeNames[outcome] << " (" << left << " left open, next load " << next
                    << ")";
    }
    std::string key = "status " + std::to_string(status) + ", " + kOutcomeNames[outcome] +
                      ", failed in " + culprit;
    ++table[key];
  }
  std::printf("allocations in one load: %ld\n", total);
  for (const auto& [key, count] : table) std::printf("  %5d  %s\n", count, key.c_str());
  for (const auto& [key, count] : crashes) std::printf("  %5d  crashed: %s\n", count, key.c_str());
  EXPECT_EQ(wrong, 0);
#endif
}

}  // namespace
