// SPDX-License-Identifier: MIT
// The Level-1B step: open the granule (l1a/), select the calibration entry
// (lines/calibration_entry.cpp), then run the block pipeline
// (block_pipeline.cpp), which defines the output (writers/), computes
// (lines/compute_lines.cpp), compresses and writes each block of lines; and
// put the file in place.
#include "l1b/l1b.hpp"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>

#include "l1a/l1a.hpp"
#include "l1b/block_pipeline.hpp"
#include "l1b/lines/calibration_entry.hpp"
#include "l1b/lines/compute_lines.hpp"
#include "l1b/lines/granule_time.hpp"
#include "l1b/lines/time_offsets.hpp"
#include "l1b/lines/units_check.hpp"
#include "l1b/writers/write_granule.hpp"
#include "l1b/writers/zarr_store.hpp"
#include "netcdf/nc_file.hpp"
#include "staging/staged_files.hpp"

namespace osmi_l1b {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Clock is a steady clock, so a change of the system time during a run does not distort the
// durations.
double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The header of the granule `g` (named `l1a_path`) processed with `o` into
// `s`'s output and table, in chunks of `block_lines` lines, its lines in the
// time scales `offsets`.
GranuleHeader granule_header(const std::string &l1a_path, const osmi_l1a::L1AHeader &g, const Options &o,
                             const Summary &s, std::size_t block_lines, const OffsetsUsed &offsets) {
  namespace fs = std::filesystem;
  GranuleHeader h;
  h.lines = static_cast<std::size_t>(g.lines);
  h.pixels = static_cast<std::size_t>(g.pixels);
  h.block_lines = block_lines;
  h.deflate_level = o.deflate_level;
  h.zarr = o.format == Format::kZarr;
  h.band_units = o.units;
  h.created = now_text();
  h.history = h.created + ": " + (o.history.empty() ? "osmi-l1 l1b " + l1a_path : o.history);
  h.input_name = fs::path(l1a_path).filename().string();
  // The granule's name: the input's stem with its last "L1A" made "L1B", or
  // "_L1B" after it, whatever the output is called.
  h.product_id = fs::path(l1a_path).stem().string();
  const std::size_t l1a_at = h.product_id.rfind("L1A");
  if (l1a_at == std::string::npos)
    h.product_id += "_L1B";
  else
    h.product_id.replace(l1a_at, 3, "L1B");
  h.instrument = g.instrument;
  h.table_name = fs::path(s.table).filename().string();
  h.entry_start = s.entry_start;
  h.entry_end = s.entry_end;
  h.coverage_start = time_text(g.start_year, g.start_day, g.first_msec, false);
  h.coverage_end = time_text(g.start_year, g.start_day, g.last_msec, false);
  h.start_year = g.start_year;
  h.start_day = g.start_day;
  h.start_msec = g.start_msec;
  h.end_day = g.end_day;
  h.frame = g.frame;
  h.offsets = offsets;
  return h;
}

// Refuses, before any work, an output the step may not replace and options
// out of their ranges; keeps the files the step reads from being replaced.
void check_request(const std::string &l1a_path, const Options &o, const std::string &output,
                   osmi_staging::Staging &staging) {
  const bool zarr = o.format == Format::kZarr;
  if (zarr && output == "-")
    throw Error(l1a_path + ": a Zarr store is a folder and cannot be written to standard output",
                ErrorKind::kBadArgument);
  staging.keep(l1a_path, "the input");
  if (!o.table.empty()) staging.keep(o.table, "the calibration table");
  try {
    if (zarr)
      staging.check_folder_target(output, o.force, kZarrMarker);
    else
      staging.check_target(output, o.force);
  } catch (const osmi_staging::Error &e) {
    throw Error(l1a_path + ": the output " + e.what(), e.path(), e.err());
  }
  if (o.threads < 1 || o.threads > 1024)
    throw Error("threads " + std::to_string(o.threads) + " outside 1..1024",
                ErrorKind::kBadArgument);
  if (o.deflate_level < 0 || o.deflate_level > 9)
    throw Error("deflate level " + std::to_string(o.deflate_level) + " outside 0..9",
                ErrorKind::kBadArgument);
  check_units(o.units);
}

// The output's temporary: a file's descriptor, or a store's folder, which
// is written through the descriptor of its temporary folder, a name of
// digits that netCDF's URL takes whatever the folder's path.
struct Output {
  int fd = -1;
  std::string folder;
};

Output open_output(osmi_staging::Staging &staging, const std::string &output, const Options &o) {
  Output out;
  try {
    if (o.format == Format::kZarr) {
      staging.open_folder(output, o.force, kZarrMarker);
      out.folder = staging.reach(output);
    } else {
      out.fd = staging.open(output, o.force);
    }
  } catch (const osmi_staging::Error &e) {
    throw osmi_nc::staging_error(e);
  }
  return out;
}

// What a block's lines add to the summary.
void add_block(const LinesOut &b, Summary &s) {
  s.seconds_library += b.seconds_library;
  s.no_ground += b.no_ground;
  s.invalid_navigation += b.invalid_navigation;
  s.clipped += b.clipped;
}

}  // namespace

std::string default_output(const std::string &l1a_path, Format format) {
  const fs::path in(l1a_path);
  std::string name = in.filename().string();
  const std::size_t at = name.rfind("L1A");
  if (at != std::string::npos) {
    name.replace(at, 3, "L1B");
  } else {
    const std::string stem = in.stem().string(), ext = in.extension().string();
    name = stem + "_L1B" + (ext.empty() ? std::string(".nc") : ext);
  }
  if (format == Format::kZarr) {
    const std::string ext = fs::path(name).extension().string();
    if (ext == ".nc" || ext == ".NC") name.resize(name.size() - ext.size());
    name += ".zarr";
  }
  return (in.parent_path() / name).string();
}

int available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

ThreadShare thread_share(int threads, int processes) {
  const int share = std::max(1, available_cores() / std::max(1, processes));
  ThreadShare t;
  t.threads = threads > 0 ? threads : share;
  t.compress_threads = t.threads > 1 ? 1 : std::min(4, share);
  return t;
}

Summary process(const std::string &l1a_path, const Options &o) {
  const auto t_start = Clock::now();
  Summary s;
  s.input = l1a_path;
  s.output = o.output.empty() ? default_output(l1a_path, o.format) : o.output;
  // The files the step reads, through the caller's staging when it has
  // them staged; the output, staged there or in a staging of the step's own.
  osmi_staging::Staging own;
  own.name_force(o.force_words);
  osmi_staging::Staging &staging = o.staging != nullptr ? *o.staging : own;
  check_request(l1a_path, o, s.output, staging);

  osmi_l1a::L1ALimits limits;
  limits.timeout_seconds = o.timeout_seconds;
  limits.stall_seconds = o.stall_seconds;
  // netCDF starts in this process while the reader's process starts.
  osmi_l1a::L1AReader reader = osmi_l1a::L1AReader::open(staging.reach(l1a_path), l1a_path, limits,
                                                         [] { osmi_nc::start_libraries(); });
  const osmi_l1a::L1AHeader &g = reader.header();
  s.table = table_path(l1a_path, g, o.table);
  staging.keep(s.table, "the calibration table");
  const std::string table_file = staging.reach(s.table);
  // The granule's one load of its table, into the context its lines are
  // calibrated with.
  Workspace workspace;
  const Calibration cal = select_entry(l1a_path, s.table, table_file, g, workspace.context());
  s.entry_start = cal.entry_start;
  s.entry_end = cal.entry_end;
  s.lines = g.lines;
  s.pixels = g.pixels;

  const Output out = open_output(staging, s.output, o);
  const LineContext context = line_context(l1a_path, s.table, table_file, g);
  const OffsetsUsed offsets = set_time_offsets(
      o.time, context.rjd0 + static_cast<double>(g.first_msec) / 86400000.0, l1a_path);
  const std::size_t block = static_cast<std::size_t>(std::clamp<long>(o.block_lines, 1, g.lines));
  const GranuleHeader header = granule_header(l1a_path, g, o, s, block, offsets);

  // One pool for the granule: the threads that compute, or with one, those
  // that compress beside the caller.
  const std::size_t threads = static_cast<std::size_t>(o.threads);
  osmi_pool::Pool pool(pool_threads(header.lines, threads, static_cast<std::size_t>(std::max(1, o.compress_threads))));
  std::optional<GranuleWriter> writer;
  const BlockRun run{reader, context, header, workspace, threads,
                     [&]() -> BlockWriter & { return writer.emplace(out.fd, s.output, header, out.folder); },
                     [&](const LinesOut &b, double seconds) {
                       add_block(b, s);
                       s.seconds_writing += seconds;
                       if (o.progress) o.progress(static_cast<long>(b.first + b.lines), g.lines);
                     }};
  run_blocks(pool, run);

  // The reader ends while the file is closed, and before the file is put
  // in place: one that does not is the granule's failure.
  reader.end_reads();
  const auto t0 = Clock::now();
  writer->close();
  s.seconds_writing += seconds_since(t0);
  reader.close();
  if (o.staging == nullptr) {
    try {
      own.commit();
    } catch (const osmi_staging::Error &e) {
      throw osmi_nc::staging_error(e);
    }
  }
  s.seconds_total = seconds_since(t_start);
  return s;
}

}  // namespace osmi_l1b

namespace osmi_l1b {

long l1a_lines(const std::string &l1a_path, double timeout_seconds, double stall_seconds) {
  try {
    osmi_l1a::L1ALimits limits;
    limits.timeout_seconds = timeout_seconds;
    limits.stall_seconds = stall_seconds;
    return osmi_l1a::L1AReader::open(l1a_path, l1a_path, limits).header().lines;
  } catch (const Error &) {
    return -1;
  }
}

std::vector<float> read_l1b_variable(const std::string &l1b_path, const std::string &name,
                                     long *lines, long *pixels) {
  const osmi_nc::File f = osmi_nc::File::open(l1b_path);
  const std::string what = "variable \"" + name + "\"";
  int var = -1, ndims = 0, dims[NC_MAX_VAR_DIMS];
  if (nc_inq_varid(f.id(), name.c_str(), &var) != NC_NOERR)
    throw Error(l1b_path + ": " + what + " is missing");
  osmi_nc::check(nc_inq_varndims(f.id(), var, &ndims), l1b_path, what);
  if (ndims != 2) throw Error(l1b_path + ": " + what + " must be (line, pixel)");
  osmi_nc::check(nc_inq_vardimid(f.id(), var, dims), l1b_path, what);
  std::size_t n0 = 0, n1 = 0;
  osmi_nc::check(nc_inq_dimlen(f.id(), dims[0], &n0), l1b_path, what);
  osmi_nc::check(nc_inq_dimlen(f.id(), dims[1], &n1), l1b_path, what);
  std::vector<float> values(n0 * n1);
  osmi_nc::check(nc_get_var_float(f.id(), var, values.data()), l1b_path, "cannot read " + what);
  *lines = static_cast<long>(n0);
  *pixels = static_cast<long>(n1);
  return values;
}

}  // namespace osmi_l1b
