// SPDX-License-Identifier: MIT
// Blocks of lines computed in parallel: threads that each take the next
// piece of work of the blocks handed to them, parts of a block's lines and
// then its chunks to compress, with a workspace (and so a calibration
// context) of their own, while the step's own thread reads the granule and
// writes the file, which netCDF and HDF5 allow from one thread only. The
// pieces of the earliest block go first, so that blocks are done in the
// order the file is written and a block's last pieces are shared among the
// threads instead of left to one. A line's result depends only on the
// granule and the line, so the file is the same for any number of threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "chunks/deflate_chunks.hpp"
#include "l1b/lines/compute_lines.hpp"
#include "l1b/writers/write_granule.hpp"

namespace osmi_l1b {

// One block of lines on its way through the step.
struct BlockJob {
  LinesIn in;
  LinesOut out;
  std::vector<osmi_chunks::CompressedChunk> ahead;  // its chunks, compressed for the writer
  std::exception_ptr error;       // what its computation threw
  bool done = false;
  std::size_t order = 0;  // the block's place in the granule

  // Its pieces of work in the threads (BlockWorkers' own).
  bool compressing = false;
  std::size_t left = 0;  // pieces not yet finished
  std::vector<LineCounts> counts;
  std::vector<std::exception_ptr> errors;
  std::vector<osmi_chunks::Chunk> chunks;
};

class BlockWorkers {
 public:
  // Up to `threads` threads computing the lines of the granule `c` for the
  // file `h`. The first computes with `first`, the step's workspace, which
  // has loaded the granule's entry; the others with copies of its
  // calibration context, so that the table is loaded once for all of them.
  // Fewer threads than asked when the system gives fewer.
  BlockWorkers(const LineContext &c, const GranuleHeader &h, int threads, Workspace &first);
  BlockWorkers(const BlockWorkers &) = delete;
  BlockWorkers &operator=(const BlockWorkers &) = delete;
  // Waits for the pieces being worked on and leaves the rest.
  ~BlockWorkers();

  // Hands `job` (its lines read, its order set) to the threads; it stays
  // the caller's, and must outlive this object or be waited for.
  void submit(BlockJob *job);
  // Makes a waited-for `job` ready for its next lines.
  void release(BlockJob *job);
  // Marks `job` done with the error `e` (its lines could not be read).
  void fail(BlockJob *job, std::exception_ptr e);
  // Waits until `job` is computed; rethrows what its computation threw
  // (for lines at fault, what the first of them threw).
  void wait(BlockJob *job);

 private:
  // A piece of work: part `index` of a job's lines, or its chunk `index`.
  struct Piece {
    BlockJob *job;
    std::size_t index;
  };
  struct Later {
    bool operator()(const Piece &a, const Piece &b) const {
      return a.job->order != b.job->order ? a.job->order > b.job->order : a.index > b.index;
    }
  };

  void run(Workspace &w);
  void work(const Piece &piece, Workspace &w);
  // Called with the lock held when a job's last piece is done.
  void finish_stage(BlockJob *job);

  const LineContext &context_;
  const GranuleHeader &header_;
  Workspace &first_;
  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::priority_queue<Piece, std::vector<Piece>, Later> pieces_;
  bool stop_ = false;
  std::vector<std::unique_ptr<Workspace>> own_;
  std::vector<std::thread> threads_;
};

}  // namespace osmi_l1b
