// SPDX-License-Identifier: MIT
// Pieces of the robustness tests: hostile inputs (IEEE special values,
// subnormals, huge and tiny magnitudes, raw bit patterns, any int) from a
// fixed seed, a watchdog that fails the test instead of letting a routine
// hang, and bit comparison.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

#include "support/bits.hpp"

namespace osmil1_test {

using Limits = std::numeric_limits<double>;

// Inputs from a fixed seed, so that a failure can be replayed.
class Inputs {
 public:
  explicit Inputs(std::uint64_t seed) : rng_(seed) {}

  // The IEEE values that break arithmetic.
  double special() {
    static const double kSpecial[] = {
        0.0,           -0.0,          Limits::infinity(),      -Limits::infinity(),
        Limits::quiet_NaN(), -Limits::quiet_NaN(), Limits::min(), -Limits::min(),
        Limits::denorm_min(), -Limits::denorm_min(), Limits::max(),  -Limits::max(),
        1.0,           -1.0,          1e-300,                  -1e-300,
        1e300,         -1e300,        3.141592653589793,       6.283185307179586};
    return kSpecial[rng_() % std::size(kSpecial)];
  }

  // Any 64-bit pattern: every finite double, subnormals, infinities and NaNs
  // with any payload.
  double bits() { return std::bit_cast<double>(rng_()); }

  // A random sign and a magnitude spread evenly in its exponent between
  // 10^lo and 10^hi (subnormal below 1e-308).
  double magnitude(double lo, double hi) {
    const double e = std::uniform_real_distribution<double>(lo, hi)(rng_);
    const double m = std::pow(10.0, e);
    return (rng_() & 1) ? m : -m;
  }

  // Uniform in [lo, hi).
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }

  // A mix of everything: specials, raw bits, any magnitude, and values of
  // the scale a routine is made for.
  double any(double typical) {
    switch (rng_() % 8) {
      case 0:
        return special();
      case 1:
        return bits();
      case 2:
      case 3:
        return magnitude(-323.0, 308.0);
      default:
        return typical * magnitude(-6.0, 3.0);
    }
  }

  // Any int, with the extremes and small values often.
  int any_int() {
    switch (rng_() % 4) {
      case 0: {
        static const int kEdges[] = {0, 1, -1, 2, 12, 13, 365, 366, std::numeric_limits<int>::max(),
                                     std::numeric_limits<int>::min(),
                                     std::numeric_limits<int>::max() - 1,
                                     std::numeric_limits<int>::min() + 1};
        return kEdges[rng_() % std::size(kEdges)];
      }
      case 1:
        return static_cast<int>(static_cast<std::int64_t>(rng_() % 2001) - 1000);
      default:
        return static_cast<int>(static_cast<std::uint32_t>(rng_()));
    }
  }
  int in(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  std::uint64_t next() { return rng_(); }

 private:
  std::mt19937_64 rng_;
};

// Counts calls; if a routine makes no progress for `limit`, a thread of its
// own reports the routine and its call number and ends the process with a
// failure, instead of letting the test hang.
class Watchdog {
 public:
  explicit Watchdog(const char* routine, std::chrono::seconds limit = std::chrono::seconds(20))
      : routine_(routine), limit_(limit), thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Call before each call of the routine.
  void tick() { calls_.fetch_add(1, std::memory_order_relaxed); }

 private:
  void watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    std::uint64_t seen = calls_.load(std::memory_order_relaxed);
    auto last = std::chrono::steady_clock::now();
    while (!done_) {
      wake_.wait_for(lock, std::chrono::milliseconds(100));
      const std::uint64_t now_calls = calls_.load(std::memory_order_relaxed);
      const auto now = std::chrono::steady_clock::now();
      if (now_calls != seen) {
        seen = now_calls;
        last = now;
      } else if (!done_ && now - last > limit_) {
        std::fprintf(stderr, "%s did not return within %lld s (call %llu)\n", routine_,
                     static_cast<long long>(limit_.count()),
                     static_cast<unsigned long long>(seen));
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
      }
    }
  }

  const char* routine_;
  std::chrono::seconds limit_;
  std::atomic<std::uint64_t> calls_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace osmil1_test
