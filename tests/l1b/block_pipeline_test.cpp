// SPDX-License-Identifier: MIT
// The block pipeline on pools of no thread and of several, on a granule
// whose lines all fail (no table is loaded): the error is the one of the
// first block's first line, as one thread computing the lines in order
// reports it, whichever part fails first, and no block reaches the writer;
// an output that cannot be defined ends the run while the pool's threads
// read and compute. In the threads suite, so that ThreadSanitizer watches
// the pieces.
#include "l1b/block_pipeline.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "l1a/l1a.hpp"
#include "l1b/l1b.hpp"
#include "pool/pool.hpp"
#include "tools/run_command.hpp"

namespace {

using osmi_l1b::BlockWriter;
using osmi_l1b::LinesIn;
using osmi_l1b::LinesOut;

// A writer that counts what it is given.
struct Counting : BlockWriter {
  int blocks = 0;
  void write(const LinesIn &, const LinesOut &, std::vector<osmi_chunks::CompressedChunk> &) override {
    ++blocks;
  }
  void close() override {}
};

struct Granule {
  osmil1_test::TempDir dir;
  std::string path = (dir / "g.nc").string();
  osmi_l1b::LineContext context;
  osmi_l1b::GranuleHeader header;

  explicit Granule(long lines) {
    osmi_l1a::L1A g;
    g.lines = lines;
    g.pixels = 4;
    g.start_year = 2026;
    g.start_day = g.end_day = 172;
    g.calibration_table = "table.hdf";
    g.counts.assign(static_cast<std::size_t>(lines * 8 * g.pixels), 100);
    g.scan_msec.assign(static_cast<std::size_t>(lines), 0);
    g.pos_index.assign(static_cast<std::size_t>(lines), 17);
    g.temperature.assign(static_cast<std::size_t>(lines), 20);
    g.orbit.assign(static_cast<std::size_t>(lines * 6), 7.0e6);
    g.attitude.assign(static_cast<std::size_t>(lines * 3), 0.0);
    g.view_angles.assign(static_cast<std::size_t>(2 * g.pixels), 0.0);
    osmi_l1a::write_l1a(path, g);
    context.l1a_path = "g.nc";
    context.table = context.table_file = "/proc/self/no_such_table.hdf";
    context.start_year = 2026;
    context.start_day = context.end_day = 172;
    context.pixels = 4;
    context.view_angles = g.view_angles;
    header.lines = static_cast<std::size_t>(lines);
    header.pixels = 4;
    header.block_lines = 64;
    header.deflate_level = 1;
  }
};

TEST(BlockPipeline, ABlockAtFaultReportsItsFirstLineWhateverPartFailsFirst) {
  Granule granule(256);
  for (const std::size_t pool_threads : {0, 1, 7}) {
    for (const std::size_t compute : {1, 8}) {
      osmi_pool::Pool pool(pool_threads);
      osmi_l1a::L1AReader reader = osmi_l1a::L1AReader::open(granule.path, granule.path);
      osmi_l1b::Workspace first;
      Counting writer;
      const osmi_l1b::BlockRun run{reader, granule.context, granule.header, first, compute,
                                   [&]() -> BlockWriter & { return writer; },
                                   [](const LinesOut &, double) {}};
      try {
        osmi_l1b::run_blocks(pool, run);
        ADD_FAILURE() << "blocks computed without their table";
      } catch (const osmi_l1b::Error &e) {
        EXPECT_NE(std::string(e.what()).find("calibration of line 0 of g.nc fails"), std::string::npos)
            << e.what() << " (pool " << pool_threads << ", compute " << compute << ")";
      }
      EXPECT_EQ(writer.blocks, 0);
      reader.close();
    }
  }
}

TEST(BlockPipeline, AnOutputThatCannotBeDefinedEndsTheRun) {
  Granule granule(512);
  for (const std::size_t pool_threads : {0, 7}) {
    osmi_pool::Pool pool(pool_threads);
    osmi_l1a::L1AReader reader = osmi_l1a::L1AReader::open(granule.path, granule.path);
    osmi_l1b::Workspace first;
    const osmi_l1b::BlockRun run{reader, granule.context, granule.header, first, pool_threads + 1,
                                 []() -> BlockWriter & { throw osmi_l1b::Error("out.nc: cannot write"); },
                                 [](const LinesOut &, double) {}};
    EXPECT_THROW(osmi_l1b::run_blocks(pool, run), osmi_l1b::Error);
    // The pool runs the next work as it ran this one.
    std::vector<int> done(100, 0);
    pool.for_each(done.size(), [&](std::size_t k) { done[k] = 1; });
    EXPECT_EQ(std::vector<int>(100, 1), done);
  }
}

}  // namespace
