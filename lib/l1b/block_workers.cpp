// SPDX-License-Identifier: MIT
#include "l1b/block_workers.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace osmi_l1b {

namespace {

// Lines of a part of a block: small enough that the threads share a block's
// lines, large enough that taking a part costs nothing beside its lines.
constexpr std::size_t kPartLines = 8;

}  // namespace

BlockWorkers::BlockWorkers(const LineContext &c, const GranuleHeader &h, int threads,
                           Workspace &first)
    : context_(c), header_(h), first_(first) {
  // The copies are made before any thread runs on the first's context.
  for (int t = 1; t < threads; ++t) own_.push_back(std::make_unique<Workspace>(first_.context()));
  for (int t = 0; t < threads; ++t) {
    Workspace *w = t == 0 ? &first_ : own_[static_cast<std::size_t>(t - 1)].get();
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

void BlockWorkers::work(const Piece &piece, Workspace &w) {
  BlockJob *job = piece.job;
  try {
    if (!job->compressing) {
      const std::size_t k0 = piece.index * kPartLines;
      const std::size_t k1 = std::min(job->out.lines, k0 + kPartLines);
      compute_part(context_, job->in, k0, k1, w, job->out, job->counts[piece.index]);
    } else {
      osmi_chunks::compress_chunk(job->chunks[piece.index], header_.deflate_level, job->ahead[piece.index]);
    }
  } catch (...) {
    job->errors[piece.index] = std::current_exception();
  }
}

void BlockWorkers::finish_stage(BlockJob *job) {
  // The first part at fault holds the error of the block's first line at
  // fault, as one thread computing the lines in order would throw.
  for (const auto &e : job->errors)
    if (e) {
      job->error = e;
      job->done = true;
      return;
    }
  if (!job->compressing) {
    for (const LineCounts &c : job->counts) add_counts(c, job->out);
    job->chunks = block_chunks(header_, job->out);
    if (!job->chunks.empty()) {
      job->compressing = true;
      job->ahead.resize(job->chunks.size());
      job->errors.assign(job->chunks.size(), nullptr);
      job->left = job->chunks.size();
      for (std::size_t i = 0; i < job->chunks.size(); ++i) pieces_.push({job, i});
      work_.notify_all();
      return;
    }
    job->ahead.clear();
  }
  job->done = true;
}

void BlockWorkers::run(Workspace &w) {
  for (;;) {
    Piece piece{};
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [this] { return stop_ || !pieces_.empty(); });
      if (stop_) return;
      piece = pieces_.top();
      pieces_.pop();
    }
    work(piece, w);
    bool done = false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (--piece.job->left == 0) {
        finish_stage(piece.job);
        done = piece.job->done;
      }
    }
    if (done) done_.notify_all();
  }
}

void BlockWorkers::submit(BlockJob *job) {
  if (threads_.empty()) {
    try {
      compute_lines(context_, job->in, first_, job->out);
      compress_block(header_, job->out, 1, job->ahead);
    } catch (...) {
      job->error = std::current_exception();
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    job->done = true;
    return;
  }
  // The job is the caller's until it is queued: its output is sized here,
  // once, and the parts fill their own lines of it.
  size_lines(context_, job->in, job->out);
  const std::size_t parts = (job->out.lines + kPartLines - 1) / kPartLines;
  job->compressing = false;
  job->counts.assign(parts, LineCounts{});
  job->errors.assign(parts, nullptr);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    job->left = parts;
    for (std::size_t p = 0; p < parts; ++p) pieces_.push({job, p});
  }
  work_.notify_all();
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
