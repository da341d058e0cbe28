// SPDX-License-Identifier: MIT
// The Level-1A -> Level-1B processing step: reads a Level-1A granule
// (docs/l1a-format.md), calibrates every line with a calibration context of
// its own, places every pixel on the ground with its solar and sensor angles,
// all through <osmil1.h>, and writes the CF Level-1B granule
// (docs/l1b-format.md). The command `osmi-l1 l1b` and the Python function
// osmil1.l1b.process run this same code, so their files are identical bit for
// bit.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "l1a/l1a.hpp"
#include "l1b/lines/l1b_variables.hpp"
#include "l1b/lines/time_offsets.hpp"
#include "l1b/lines/units_check.hpp"

namespace osmi_staging {
class Staging;
}

namespace osmi_l1b {

// Called after each block of lines written: lines done so far, lines in all.
using Progress = std::function<void(long done, long total)>;

// What the step writes: a netCDF-4 file, or a Zarr (version 2) store, a
// folder of the same variables, attributes and values, each chunk the
// file's chunk (shuffled, then a zlib stream: the "shuffle" filter and the
// "zlib" compressor), with its metadata consolidated in ".zmetadata".
enum class Format { kNetcdf, kZarr };

struct Options {
  Format format = Format::kNetcdf;
  // Output file or store; empty: beside the input, named by default_output().
  std::string output;
  // Calibration table; empty: the granule's "calibration_table" attribute, a
  // bare file name looked up in the granule's folder.
  std::string table;
  // Replace an existing output. Without it an existing output is refused,
  // before any work, and never replaced.
  bool force = false;
  // How the caller's users give `force`, in the messages of the step's own
  // staging ("use --force to replace it"); a given staging names its own.
  std::string force_words = "--force";
  // Files that appear together with the output: when given, the output is
  // staged in it and put in place by its commit(), and the granule and the
  // table are read through it (a staged granule or table is read from its
  // temporary under its final name). Empty: the step stages and commits the
  // output itself.
  osmi_staging::Staging *staging = nullptr;
  // The "units" attribute of the band variables.
  std::string units = kDefaultUnits;
  // The "history" attribute: the command line that makes the file. Empty:
  // "osmi-l1 l1b <input>".
  std::string history;
  // Deflate level 0 to 9 of every variable (0: no compression, no shuffle);
  // for measurements. The files the tools write use 1: as small as level 4
  // on these data, at a fraction of the time.
  int deflate_level = 1;
  // Lines per chunk and per write; at most the granule's lines.
  int block_lines = 64;
  // Threads that compress a block's chunks before they are placed in the
  // file, when the calling thread computes the lines (threads 1); the file
  // is the same for any number.
  int compress_threads = 4;
  // Threads that compute blocks of lines, each with a calibration context
  // of its own, read the granule and compress the chunks, while the calling
  // thread defines and writes the file (block_pipeline.hpp); 1: the calling
  // thread computes. A few blocks are in memory at once, 4 for 8 threads,
  // whatever the granule's length. The file is the same for any number.
  int threads = 1;
  // Seconds the Level-1A reader may spend on the granule before the granule
  // is refused as damaged (L1ALimits::timeout_seconds).
  double timeout_seconds = osmi_l1a::kDefaultTimeoutSeconds;
  // Seconds the reader may take over one answer before the granule is
  // given up as damaged (L1ALimits::stall_seconds).
  double stall_seconds = osmi_l1a::kDefaultStallSeconds;
  Progress progress;
  // The time scales of the lines. The step sets them (tcset) before the
  // first line and leaves them set, and records in the file which it used.
  TimeOffsets time;
};

// What a processed granule was, and where the time went.
struct Summary {
  std::string input, output, table;
  long lines = 0, pixels = 0;     // scan lines, pixels per line
  long no_ground = 0;             // pixels without a ground point
  long invalid_navigation = 0;    // pixels whose line or view cannot be located from
  long clipped = 0;               // pixels with counts clipped in some band
  std::string entry_start, entry_end;  // span of the calibration entry used
  double seconds_library = 0.0;   // in the library's routines
  double seconds_writing = 0.0;   // in netCDF writes and the final close
  double seconds_total = 0.0;     // the whole step
};

// The default output path of a Level-1A granule: the same folder, the last
// "L1A" of the file name replaced by "L1B", or "_L1B" put before the
// extension when the name has none; for a Zarr store, the extension ".nc"
// (or none) then ".zarr".
std::string default_output(const std::string &l1a_path, Format format = Format::kNetcdf);

// Threads for one granule's step when `processes` granules run at once on
// the cores this process may run on (sched_getaffinity): those cores shared
// among the processes, at least one each. `threads` > 0 is taken as given.
// Compression threads: one per computing thread when several compute (each
// compresses its own blocks), else up to 4 of the process's share of cores,
// so that processes x threads x compression threads stay within the cores.
struct ThreadShare {
  int threads = 1, compress_threads = 1;
};
ThreadShare thread_share(int threads, int processes);
// The cores this process may run on; at least 1.
int available_cores();

// Processes one granule. The output is written through the descriptor of a
// temporary file created exclusively in the output's folder and renamed into
// place only when complete, so a failure (bad granule, bad table, full disk)
// leaves nothing behind and never touches an existing output; a symbolic
// link at the output's name is replaced, not followed, and a replaced file
// keeps its mode. Throws Error with a message
// naming the file and variable at fault. Not for concurrent use in one
// process (netCDF and HDF4 are not thread-safe): run granules in parallel in
// separate processes.
Summary process(const std::string &l1a_path, const Options &options);

}  // namespace osmi_l1b

namespace osmi_l1b {

// Scan lines of a Level-1A granule (the length of its "line" dimension), or
// -1 when it cannot be read; for progress before processing.
long l1a_lines(const std::string &l1a_path, double timeout_seconds = osmi_l1a::kDefaultTimeoutSeconds,
               double stall_seconds = osmi_l1a::kDefaultStallSeconds);

// One (line, pixel) float variable of a Level-1B granule, with its shape.
// Throws Error naming the file and the variable.
std::vector<float> read_l1b_variable(const std::string &l1b_path, const std::string &name,
                                     long *lines, long *pixels);

}  // namespace osmi_l1b
