// SPDX-License-Identifier: MIT
// Blocks of lines computed in parallel: threads that each compute a block
// with a workspace (and so a calibration context) of their own and compress
// its chunks, while the step's own thread reads the granule and writes the
// file, which netCDF and HDF5 allow from one thread only. A block's result
// depends only on the granule and its lines, so the file is the same for
// any number of threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "compute_lines.hpp"
#include "deflate_filter.hpp"
#include "write_granule.hpp"

namespace osmi_l1b {

// One block of lines on its way through the step.
struct BlockJob {
  LinesIn in;
  LinesOut out;
  std::vector<Compressed> ahead;  // its chunks, compressed for the writer
  std::exception_ptr error;       // what its computation threw
  bool done = false;
};

class BlockWorkers {
 public:
  // Up to `threads` threads computing the lines of the granule `c` for the
  // file `h`. The first computes with `first`, the step's workspace, which
  // has loaded the granule's entry; the others load it with their own
  // calibration context at their first line. Fewer threads than asked when
  // the system gives fewer.
  BlockWorkers(const LineContext &c, const GranuleHeader &h, int threads, Workspace &first);
  BlockWorkers(const BlockWorkers &) = delete;
  BlockWorkers &operator=(const BlockWorkers &) = delete;
  // Waits for the blocks being computed and leaves the rest.
  ~BlockWorkers();

  // Hands `job` (its lines read) to the threads; it stays the caller's, and
  // must outlive this object or be waited for.
  void submit(BlockJob *job);
  // Makes a waited-for `job` ready for its next lines.
  void release(BlockJob *job);
  // Marks `job` done with the error `e` (its lines could not be read).
  void fail(BlockJob *job, std::exception_ptr e);
  // Waits until `job` is computed; rethrows what its computation threw.
  void wait(BlockJob *job);

 private:
  void run(Workspace &w);
  void compute(BlockJob *job, Workspace &w);

  const LineContext &context_;
  const GranuleHeader &header_;
  Workspace &first_;
  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::deque<BlockJob *> queue_;
  bool stop_ = false;
  std::vector<std::unique_ptr<Workspace>> own_;
  std::vector<std::thread> threads_;
};

}  // namespace osmi_l1b
