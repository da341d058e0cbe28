// SPDX-License-Identifier: MIT
#include "block_workers.hpp"

#include <system_error>
#include <utility>

namespace osmi_l1b {

BlockWorkers::BlockWorkers(const LineContext &c, const GranuleHeader &h, int threads,
                           Workspace &first)
    : context_(c), header_(h), first_(first) {
  for (int t = 0; t < threads; ++t) {
    Workspace *w = &first_;
    if (t > 0) {
      own_.push_back(std::make_unique<Workspace>());
      w = own_.back().get();
    }
    try {
      threads_.emplace_back([this, w] { run(*w); });
    } catch (const std::system_error &) {
      // The system gives no more threads: those started do the work, or
      // the caller's thread when none started.
      break;
    }
  }
}

BlockWorkers::~BlockWorkers() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (auto &t : threads_) t.join();
}

void BlockWorkers::compute(BlockJob *job, Workspace &w) {
  try {
    compute_lines(context_, job->in, w, job->out);
    compress_block(header_, job->out, 1, job->ahead);
  } catch (...) {
    job->error = std::current_exception();
  }
}

void BlockWorkers::run(Workspace &w) {
  for (;;) {
    BlockJob *job = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      job = queue_.front();
      queue_.pop_front();
    }
    compute(job, w);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      job->done = true;
    }
    done_.notify_all();
  }
}

void BlockWorkers::submit(BlockJob *job) {
  if (threads_.empty()) {
    compute(job, first_);
    const std::lock_guard<std::mutex> lock(mutex_);
    job->done = true;
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(job);
  }
  work_.notify_one();
}

void BlockWorkers::release(BlockJob *job) {
  const std::lock_guard<std::mutex> lock(mutex_);
  job->done = false;
  job->error = nullptr;
}

void BlockWorkers::fail(BlockJob *job, std::exception_ptr e) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    job->error = std::move(e);
    job->done = true;
  }
  done_.notify_all();
}

void BlockWorkers::wait(BlockJob *job) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [job] { return job->done; });
  }
  if (job->error) std::rethrow_exception(job->error);
}

}  // namespace osmi_l1b
