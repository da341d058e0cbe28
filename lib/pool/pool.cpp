// SPDX-License-Identifier: MIT
#include "pool/pool.hpp"

#include <system_error>
#include <utility>

namespace osmi_pool {

// Pool threads and the caller of run() go through one cycle: take a piece under mutex_, run it
// unlocked, then lock again to finish it or record its exception. run() publishes the work through
// work_, and changed_ signals new work, ended pieces and shutdown alike, so a woken thread checks
// the state afresh. The first exception stays in error_ and stops further takes until run()
// rethrows it.
Pool::Pool(std::size_t threads) {
  for (std::size_t t = 1; t <= threads; ++t) {
    try {
      threads_.emplace_back([this, t] { serve(t); });
    } catch (const std::system_error &) {
      // The system gives no more threads: those started and the caller's
      // do the work.
      break;
    }
  }
}

Pool::~Pool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread &t : threads_) t.join();
}

void Pool::serve(std::size_t thread) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stop_) return;
    Piece piece;
    Work *work = work_;
    // take() changes the work's state, so it is tested last, once an error is ruled out. When it
    // returns false, a later finish() may still free a piece.
    if (work == nullptr || error_ || !work->take(thread, piece)) {
      changed_.wait(lock);
      continue;
    }
    // Raised before the lock is released, so that run() sees this piece and waits for it.
    ++running_;
    lock.unlock();
    std::exception_ptr failed;
    try {
      work->run(thread, piece);
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    --running_;
    if (failed) {
      if (!error_) error_ = std::move(failed);
    } else {
      work->finish(piece);
    }
    changed_.notify_all();
  }
}

void Pool::run(Work &work) {
  std::unique_lock<std::mutex> lock(mutex_);
  work_ = &work;
  error_ = nullptr;
  changed_.notify_all();
  while (!error_ && !work.done()) {
    Piece piece;
    if (!work.take(0, piece)) {
      changed_.wait(lock);
      continue;
    }
    lock.unlock();
    std::exception_ptr failed;
    try {
      work.run(0, piece);
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    if (failed) {
      if (!error_) error_ = std::move(failed);
    } else {
      work.finish(piece);
    }
    changed_.notify_all();
  }
  // No piece of the work is taken from now on; those running end first.
  work_ = nullptr;
  // Pieces begun before a failure still use the work, which in for_each() is a local variable.
  changed_.wait(lock, [this] { return running_ == 0; });
  std::exception_ptr error = std::exchange(error_, nullptr);
  if (error) std::rethrow_exception(error);
}

namespace {

// Tasks 0 .. n - 1, each a piece.
class Tasks : public Work {
 public:
  Tasks(std::size_t n, const std::function<void(std::size_t)> &task) : n_(n), task_(task) {}
  bool take(std::size_t, Piece &piece) override {
    if (next_ == n_) return false;
    piece.index = next_++;
    return true;
  }
  void run(std::size_t, const Piece &piece) override { task_(piece.index); }
  void finish(const Piece &) override { ++finished_; }
  // With n_ = 3, next_ may be 3 while finished_ is 2: nothing is left to take, yet run() must
  // wait.
  bool done() override { return finished_ == n_; }

 private:
  std::size_t n_, next_ = 0, finished_ = 0;
  const std::function<void(std::size_t)> &task_;
};

}  // namespace

void Pool::for_each(std::size_t n, const std::function<void(std::size_t)> &task) {
  Tasks tasks(n, task);
  run(tasks);
}

}  // namespace osmi_pool
