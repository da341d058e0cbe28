// SPDX-License-Identifier: MIT
// The step's one block pipeline: each block of lines read ahead from the
// Level-1A reader, computed in parts, its chunks compressed, and written in
// order, all as pieces of one work on one pool (pool/pool.hpp). The calling
// thread defines the output first, while the first blocks are read and
// computed, then writes every block, as netCDF and HDF5 allow from one
// thread only, and compresses between writes; with a pool of no threads it
// does each piece in turn. A
// line's result depends only on the granule and the line, so the output is
// the same for any number of threads.
#pragma once

#include <cstddef>
#include <functional>

#include "l1a/l1a.hpp"
#include "l1b/lines/compute_lines.hpp"
#include "l1b/writers/block_writer.hpp"
#include "l1b/writers/write_granule.hpp"
#include "pool/pool.hpp"

namespace osmi_l1b {

struct BlockRun {
  osmi_l1a::L1AReader &reader;
  const LineContext &context;
  // The output's lines, blocks and compression (block_chunks).
  const GranuleHeader &header;
  // The step's workspace, which has loaded the granule's entry; the other
  // computing threads compute with copies of its calibration context, so
  // that the table is loaded once for all.
  Workspace &first;
  // Threads that compute lines: 1, the calling thread, while the pool's
  // read and compress; more, the pool's (at most as many as it has), while
  // the calling thread defines the output, writes and compresses.
  std::size_t compute_threads = 1;
  // Defines the output and gives its writer; run first, on the calling
  // thread.
  std::function<BlockWriter &()> open;
  // Called on the calling thread after each block is written, with the
  // seconds its write took.
  std::function<void(const LinesOut &block, double seconds)> written;
};

// The threads worth starting beside the caller's for a granule of `lines`
// lines computed by `compute_threads`: as many when several compute (the
// caller then writes), else `compress_threads` less the caller's to read
// and compress; never more than the granule has parts of lines, so that a
// short granule starts none it cannot use.
std::size_t pool_threads(std::size_t lines, std::size_t compute_threads, std::size_t compress_threads);

// Runs every block of the granule through the pipeline on `pool`. Throws
// the Error of the first block at fault (its read, or its first line at
// fault) once the blocks before it are written, or what the output's
// definition or a write throws; no piece runs after it returns.
void run_blocks(osmi_pool::Pool &pool, const BlockRun &run);

}  // namespace osmi_l1b
