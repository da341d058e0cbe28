// SPDX-License-Identifier: MIT
#include "l1b/block_pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <vector>

#include "chunks/deflate_chunks.hpp"

namespace osmi_l1b {

namespace {

// Lines of a part of a block: small enough that the threads share a block's
// lines, large enough that taking a part costs nothing beside its lines.
constexpr std::size_t kPartLines = 8;

enum Kind { kOpen, kRead, kCompute, kCompress, kWrite };

// Where a block is on its way.
enum class Stage { kFree, kReading, kComputing, kCompressing, kReady, kWriting };

// One block in memory: its lines in and out, its chunks, and the pieces of
// its current stage.
struct Slot {
  LinesIn in;
  LinesOut out;
  std::vector<osmi_chunks::Chunk> chunks;
  std::vector<osmi_chunks::CompressedChunk> compressed;
  std::vector<LineCounts> counts;           // of each part of its lines
  std::vector<std::exception_ptr> errors;   // of each piece of its stage
  std::exception_ptr error;                 // what the block is refused for
  Stage stage = Stage::kFree;
  std::size_t pieces = 0, next = 0, left = 0;  // of its stage: all, handed out, not finished
};

// Blocks in memory at once: one without threads; with them, one written
// while the next is compressed, as many computed as the computing threads
// fill with parts, and one read ahead (two for one computing thread, which
// reads between its parts); so that memory depends on the threads alone,
// not on the granule's length.
std::size_t slots(std::size_t pool_threads, std::size_t compute_threads, std::size_t block_lines) {
  if (pool_threads == 0) return 1;
  if (compute_threads == 1) return 2;
  const std::size_t parts = (block_lines + kPartLines - 1) / kPartLines;
  return 3 + (compute_threads + parts - 1) / parts;
}

class Blocks : public osmi_pool::Work {
 public:
  Blocks(const BlockRun &run, std::size_t pool_threads)
      : run_(run),
        lines_(run.header.lines),
        block_(run.header.block_lines),
        blocks_((lines_ + block_ - 1) / block_),
        // One computing thread is the caller's; several are the pool's,
        // while the caller writes.
        on_caller_(run.compute_threads <= 1 || pool_threads == 0),
        compute_threads_(on_caller_ ? 1
                                    : std::max<std::size_t>(1, std::min({run.compute_threads, pool_threads,
                                                                         (lines_ + kPartLines - 1) / kPartLines}))),
        slots_(slots(pool_threads, compute_threads_, block_)) {
    // The copies are made before any thread runs on the first's context.
    for (std::size_t t = 1; t < compute_threads_; ++t)
      own_.push_back(std::make_unique<Workspace>(run.first.context()));
  }

  bool take(std::size_t thread, osmi_pool::Piece &p) override {
    if (thread == 0) {
      if (!opening_) {
        opening_ = true;
        p = {kOpen, 0, 0};
        return true;
      }
      Slot &s = slot(next_write_);
      if (opened_ && next_write_ < blocks_ && s.stage == Stage::kReady) {
        s.stage = Stage::kWriting;
        p = {kWrite, next_write_ % slots_.size(), next_write_};
        return true;
      }
    }
    // The next block is read as soon as it has room, so that the threads
    // always have lines to compute; by the caller only when it computes
    // them, so that a write never waits on the reader.
    if ((on_caller_ || thread > 0) && !reading_ && !read_failed_ && next_read_ < blocks_ && next_read_ < next_write_ + slots_.size()) {
      reading_ = true;
      slot(next_read_).stage = Stage::kReading;
      p = {kRead, next_read_ % slots_.size(), next_read_};
      ++next_read_;
      return true;
    }
    // Then the pieces of the earliest block, so that blocks are done in the
    // order they are written and a block's last pieces are shared among the
    // threads instead of left to one.
    for (std::size_t b = next_write_; b < next_read_; ++b) {
      Slot &s = slot(b);
      const bool computing = s.stage == Stage::kComputing && computes(thread);
      // Chunks once the output is defined, which may take them as they are
      // compressed.
      const bool compressing = s.stage == Stage::kCompressing && opened_;
      if ((computing || compressing) && s.next < s.pieces) {
        p = {computing ? kCompute : kCompress, b % slots_.size(), s.next++};
        return true;
      }
    }
    return false;
  }

  void run(std::size_t thread, const osmi_pool::Piece &p) override {
    Slot &s = slots_[p.slot];
    switch (p.kind) {
      case kOpen:
        writer_ = &run_.open();
        break;
      case kRead:
        try {
          read(p.index, s);
        } catch (...) {
          s.error = std::current_exception();
        }
        break;
      case kCompute:
        try {
          const std::size_t k0 = p.index * kPartLines, k1 = std::min(s.out.lines, k0 + kPartLines);
          compute_part(run_.context, s.in, k0, k1, workspace(thread), s.out, s.counts[p.index]);
        } catch (...) {
          s.errors[p.index] = std::current_exception();
        }
        break;
      case kCompress:
        try {
          osmi_chunks::compress_chunk(s.chunks[p.index], run_.header.deflate_level, s.compressed[p.index]);
          if (writer_->puts_chunks()) writer_->put_chunk(s.out, p.index, s.compressed[p.index]);
        } catch (...) {
          s.errors[p.index] = std::current_exception();
        }
        break;
      case kWrite:
        write(p.index, s);
        break;
    }
  }

  void finish(const osmi_pool::Piece &p) override {
    Slot &s = slots_[p.slot];
    switch (p.kind) {
      case kOpen:
        opened_ = true;
        break;
      case kRead:
        reading_ = false;
        if (s.error) {
          read_failed_ = true;
          s.stage = Stage::kReady;
        } else {
          start(s, Stage::kComputing, (s.out.lines + kPartLines - 1) / kPartLines);
          s.counts.assign(s.pieces, LineCounts{});
        }
        break;
      case kCompute:
        if (--s.left > 0) break;
        if (!refused(s)) {
          for (const LineCounts &c : s.counts) add_counts(c, s.out);
          s.chunks = block_chunks(run_.header, s.out);
          s.compressed.resize(s.chunks.size());
          if (s.chunks.empty())
            s.stage = Stage::kReady;
          else
            start(s, Stage::kCompressing, s.chunks.size());
        }
        break;
      case kCompress:
        if (--s.left == 0 && !refused(s)) s.stage = Stage::kReady;
        break;
      case kWrite:
        s.stage = Stage::kFree;
        ++next_write_;
        break;
    }
  }

  bool done() override { return opened_ && next_write_ == blocks_; }

 private:
  Slot &slot(std::size_t block) { return slots_[block % slots_.size()]; }

  // The threads that compute lines: the caller alone, or the pool's first
  // compute_threads_.
  bool computes(std::size_t thread) const {
    return on_caller_ ? thread == 0 : thread >= 1 && thread <= compute_threads_;
  }
  Workspace &workspace(std::size_t thread) {
    const std::size_t k = on_caller_ ? thread : thread - 1;
    return k == 0 ? run_.first : *own_[k - 1];
  }

  // Reads block `b` into `s`, having asked the reader for the next, so
  // that the reader's process decodes it while the step takes this one;
  // sizes its lines out.
  void read(std::size_t b, Slot &s) {
    const std::size_t b0 = b * block_, b1 = b0 + block_;
    if (b1 < lines_)
      run_.reader.ask(static_cast<long>(b1), static_cast<long>(std::min(block_, lines_ - b1)));
    run_.reader.read(static_cast<long>(b0), static_cast<long>(std::min(block_, lines_ - b0)), s.in);
    size_lines(run_.context, s.in, s.out);
  }

  void start(Slot &s, Stage stage, std::size_t pieces) {
    s.stage = stage;
    s.pieces = s.left = pieces;
    s.next = 0;
    s.errors.assign(pieces, nullptr);
  }

  // Whether a stage's pieces failed: the block is then ready to be refused
  // with the first piece's error, which for lines is that of the block's
  // first line at fault, as one thread computing the lines in order would
  // throw.
  bool refused(Slot &s) {
    for (const std::exception_ptr &e : s.errors)
      if (e) {
        s.error = e;
        s.stage = Stage::kReady;
        return true;
      }
    return false;
  }

  void write(std::size_t b, Slot &s) {
    if (s.error) std::rethrow_exception(s.error);
    const auto t0 = std::chrono::steady_clock::now();
    writer_->write(s.in, s.out, s.compressed);
    run_.written(s.out, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    // A block no later block reuses gives its memory back now, while the
    // threads compute the last blocks, rather than all at the end.
    // Its stage stays as it is: the other threads look at it under the lock.
    if (b + slots_.size() >= blocks_) {
      s.in = LinesIn{};
      s.out = LinesOut{};
      std::vector<osmi_chunks::Chunk>().swap(s.chunks);
      std::vector<osmi_chunks::CompressedChunk>().swap(s.compressed);
    }
  }

  const BlockRun &run_;
  const std::size_t lines_, block_, blocks_;
  const bool on_caller_;
  const std::size_t compute_threads_;
  std::vector<Slot> slots_;
  std::vector<std::unique_ptr<Workspace>> own_;
  std::size_t next_read_ = 0, next_write_ = 0;
  bool opening_ = false, opened_ = false, reading_ = false, read_failed_ = false;
  BlockWriter *writer_ = nullptr;
};

}  // namespace

std::size_t pool_threads(std::size_t lines, std::size_t compute_threads, std::size_t compress_threads) {
  const std::size_t parts = (lines + kPartLines - 1) / kPartLines;
  if (compute_threads > 1) return std::min(compute_threads, parts);
  return std::max<std::size_t>(1, std::min(compress_threads, parts)) - 1;
}

void run_blocks(osmi_pool::Pool &pool, const BlockRun &run) {
  Blocks blocks(run, pool.threads());
  // The first block is asked of the reader now, so that its process
  // decodes it while the output is defined.
  const std::size_t block = run.header.block_lines;
  if (run.header.lines > 0)
    run.reader.ask(0, static_cast<long>(std::min(block, run.header.lines)));
  pool.run(blocks);
}

}  // namespace osmi_l1b
