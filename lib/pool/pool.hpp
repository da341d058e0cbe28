// SPDX-License-Identifier: MIT
// Threads started once and kept for a granule's step: they and the calling
// thread run the pieces of one piece of work at a time (the block pipeline,
// a store's chunks), taken under the pool's one lock and run outside it. A
// pool of no threads is the serial case: the calling thread runs every
// piece, in the order the work hands them out. No thread is started per
// piece or per block.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace osmi_pool {

// A piece of work: what it is and which, as its Work says.
struct Piece {
  int kind = 0;
  std::size_t slot = 0, index = 0;
};

// What a pool runs. take, finish and done are called with the pool's lock
// held, so that they share the work's state without a lock of their own;
// run is called without it, on the thread that took the piece.
class Work {
 public:
  virtual ~Work() = default;
  // The next piece for thread `thread` (0: the calling thread, 1...: the
  // pool's), or false when there is none for it now.
  virtual bool take(std::size_t thread, Piece &piece) = 0;
  // Runs `piece`. What it throws ends the work (see Pool::run).
  virtual void run(std::size_t thread, const Piece &piece) = 0;
  // After run returned, with the lock.
  virtual void finish(const Piece &piece) = 0;
  // True once the work is complete.
  virtual bool done() = 0;
};

class Pool {
 public:
  // Up to `threads` threads beside the caller's; fewer when the system
  // gives fewer.
  explicit Pool(std::size_t threads);
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;
  // Waits for the threads to end.
  ~Pool();

  // The threads started beside the caller's.
  std::size_t threads() const { return threads_.size(); }

  // Runs `work` on the pool's threads and the calling thread until
  // work.done(). When a piece throws, no further piece is taken, and run
  // rethrows what the first one threw once no thread runs a piece of the
  // work. One work at a time, from one calling thread.
  void run(Work &work);

  // Runs task(0) ... task(n - 1) on the pool's threads and the calling
  // thread, and rethrows what the first task to fail threw.
  void for_each(std::size_t n, const std::function<void(std::size_t)> &task);

 private:
  void serve(std::size_t thread);

  std::mutex mutex_;
  std::condition_variable changed_;
  Work *work_ = nullptr;  // the work being run, if any
  std::size_t running_ = 0;  // pieces the pool's threads are running
  std::exception_ptr error_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace osmi_pool
