// SPDX-License-Identifier: MIT
// osmi-l1 l1b: Level-1A granules in, CF Level-1B granules out, through the
// processing step of lib/l1b. Several granules run one after another, or with
// --jobs N in N worker processes of lib/granules' runner, each with its own
// calibration context.
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstdlib>

#include "cli.hpp"
#include "error/error_kinds.hpp"
#include "granules/granule_runner.hpp"
#include "l1b/l1b.hpp"
#include "l1b/lines/units_check.hpp"
#include "l1b/writers/zarr_store.hpp"
#include "stream.hpp"
#include "timefmt.hpp"
#include "timescales.hpp"

namespace osmi_cli {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A failed granule ends the command with its error's exit status, from the
// table of error kinds, whose statuses are the command's own.
static_assert(osmi_l1::kStatusFailure == kExitFailure && osmi_l1::kStatusUsage == kExitUsage);

struct L1bOptions {
  std::vector<std::string> inputs;
  std::string output, table, units = osmi_l1b::kDefaultUnits;
  bool force = false, quiet = false;
  int jobs = 1;
  int threads = 0;  // 0: the cores shared among the workers
  ScaleOptions scales;
  double timeout = osmi_l1a::kDefaultTimeoutSeconds;
  double stall = osmi_l1a::kDefaultStallSeconds;
  Format format = Format::kText;
  osmi_l1b::Format store = osmi_l1b::Format::kNetcdf;  // --format
};

// A granule's summary, a JSON object or a CSV row of --json and --csv.
Record summary_record(const osmi_l1b::Summary &s) {
  Record r;
  r.text("input", s.input);
  r.text("output", s.output);
  r.text("table", s.table);
  r.integer("lines", s.lines);
  r.integer("pixels", s.pixels);
  r.integer("no_ground", s.no_ground);
  r.integer("invalid_navigation", s.invalid_navigation);
  r.integer("clipped", s.clipped);
  r.text("entry_start", s.entry_start);
  r.text("entry_end", s.entry_end);
  r.number("seconds", s.seconds_total, "%.3f");
  return r;
}

// The granules' summaries, in the order of the inputs: JSON one document
// {"granules": [...]}, CSV a header and one row per granule.
void print_summaries(const std::vector<std::string> &lines, Format format) {
  // The header comes from the record of an empty Summary, since only its field names matter there.
  if (format == Format::kCsv) {
    std::printf("%s\n", summary_record(osmi_l1b::Summary{}).header().c_str());
    for (const std::string &l : lines) std::printf("%s\n", l.c_str());
    return;
  }
  std::string doc = "{\"granules\": [";
  // The first line gets a line break and later ones a comma before it, so two objects a and b
  // print as an opening line, "  a,", "  b" and a closing "]}" on its own line. With no lines the
  // list closes directly as "[]".
  for (std::size_t k = 0; k < lines.size(); ++k) doc += (k ? ",\n  " : "\n  ") + lines[k];
  std::printf("%s%s\n", doc.c_str(), lines.empty() ? "]}" : "\n]}");
}

// The progress bar on standard error: lines done, lines per second, time left.
class ProgressBar {
 public:
  ProgressBar(bool shown, long total) : shown_(shown), total_(total), t0_(Clock::now()) {}
  void add(long lines) {
    done_ += lines;
    draw(false);
  }
  void finish() { draw(true); }
  // The length, when it is learnt from the granule itself.
  void set_total(long total) { total_ = total; }

 private:
  void draw(bool last) {
    if (!shown_ || total_ <= 0) return;
    const auto now = Clock::now();
    // Redraws are held to one per 100 ms however often lines are reported. The last draw skips
    // this test so that the final count is shown.
    if (!last && now - drawn_ < std::chrono::milliseconds(100)) return;
    drawn_ = now;
    const double s = std::chrono::duration<double>(now - t0_).count();
    const double rate = s > 0 ? done_ / s : 0.0;
    const int width = 30;
    // The share is capped at 1, so that more lines than the total cannot make width - fill
    // negative. With 1500 of 4000 lines done, 30 * 0.375 = 11.25 gives 11 '#' and 19 '.'.
    const int fill = static_cast<int>(width * std::min(1.0, static_cast<double>(done_) / total_));
    // Rounded to whole seconds, then printed as minutes and seconds: 2500 lines left at 20 lines/s
    // are 125 s, shown as 2:05. Before any line is done the rate is 0, and 0:00 is shown instead
    // of dividing by it.
    const long left = rate > 0 ? static_cast<long>((total_ - done_) / rate + 0.5) : 0;
    std::fprintf(stderr, "\r[%s%s] %ld/%ld lines  %.0f lines/s  %ld:%02ld left ",
                 std::string(fill, '#').c_str(), std::string(width - fill, '.').c_str(), done_,
                 total_, rate, left / 60, left % 60);
    if (last) std::fprintf(stderr, "\n");
    std::fflush(stderr);
  }
  bool shown_;
  long total_, done_ = 0;
  Clock::time_point t0_, drawn_{};
};

// A failed granule's message; over the progress bar when it is shown.
void report_error(const std::string &message, bool over_bar) {
  // The carriage return and the erase sequence wipe the bar's line first, or the end of a longer
  // bar would stay behind the message. The next draw puts the bar on the line below.
  std::fprintf(stderr, "%sosmi-l1 l1b: %s\n", over_bar ? "\r\033[K" : "", message.c_str());
}

int run_l1b(const L1bOptions &o) {
  if (o.jobs < 1) bad_argument(strf("--jobs %d: at least 1", o.jobs));
  const bool zarr = o.store == osmi_l1b::Format::kZarr;
  if (o.output == "-") {
    refuse_binary_on_terminal("-o -");
    if (o.format != Format::kText)
      bad_argument("-o - writes the granule to standard output, where --json and --csv cannot go too");
    if (zarr) bad_argument("-o -: a Zarr store is a folder and cannot go to standard output");
  }
  try {
    osmi_l1b::check_units(o.units);
  } catch (const osmi_l1b::Error &e) {
    throw Failure(osmi_l1::exit_status(e), std::string("--units: ") + e.what());
  }
  // A Zarr store is a folder too: -o names the store itself when it is one.
  std::error_code ec;
  const bool to_dir = !o.output.empty() && fs::is_directory(o.output) &&
                      !(zarr && fs::exists(fs::path(o.output) / osmi_l1b::kZarrGroup, ec));
  if (!o.output.empty() && !to_dir && o.inputs.size() > 1)
    bad_argument("-o names one output file, but " + std::to_string(o.inputs.size()) +
                 " granules are given: give a directory or one granule");

  // The command line as the history attribute records it.
  std::string history = "osmi-l1 l1b";
  if (!o.output.empty()) history += " -o " + o.output;
  if (zarr) history += " --format zarr";
  if (!o.table.empty()) history += " --table " + o.table;
  if (o.units != osmi_l1b::kDefaultUnits) history += " --units '" + o.units + "'";
  if (o.force) history += " --force";
  if (!o.scales.tdt_utc.empty()) history += " --tdt-utc " + o.scales.tdt_utc;
  if (!o.scales.ut1_utc.empty()) history += " --ut1-utc " + o.scales.ut1_utc;
  for (const std::string &in : o.inputs) history += " " + in;

  // The time-scale offsets, checked once; the step sets them for each
  // granule, a leap-second list's value at the granule's first line.
  const TimeScales checked_scales(o.scales);
  osmi_l1b::TimeOffsets time;
  if (o.scales.tdt_utc == "leap-seconds") {
    const auto leap = std::make_shared<LeapSeconds>(LeapSeconds::system_path());
    time.tdt_utc_at = [leap](double rjd) {
      return OSMI_TT_TAI + leap->tai_utc(rjd, "the granule's first line");
    };
    time.tdt_utc_source = "32.184 s + TAI - UTC from " + leap->path() + " at the first line";
  } else if (!o.scales.tdt_utc.empty()) {
    time.tdt_utc = std::strtod(o.scales.tdt_utc.c_str(), nullptr);
    time.tdt_utc_source = "given: --tdt-utc";
  }
  if (!o.scales.ut1_utc.empty()) {
    time.ut1_utc = std::strtod(o.scales.ut1_utc.c_str(), nullptr);
    time.ut1_utc_source = "given: --ut1-utc";
  }

  // The cores shared among the granules processed at once.
  const osmi_l1b::ThreadShare share = osmi_l1b::thread_share(
      o.threads, static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(o.jobs), o.inputs.size())));

  std::vector<osmi_l1b::Options> options(o.inputs.size());
  const bool shown = !o.quiet && ::isatty(STDERR_FILENO);
  long total = 0;
  for (std::size_t k = 0; k < o.inputs.size(); ++k) {
    osmi_l1b::Options &p = options[k];
    if (to_dir)
      p.output = (fs::path(o.output) /
                  fs::path(osmi_l1b::default_output(o.inputs[k], o.store)).filename())
                     .string();
    else
      p.output = o.output;
    p.table = o.table;
    p.force = o.force;
    p.format = o.store;
    p.units = o.units;
    p.history = history;
    p.time = time;
    p.timeout_seconds = o.timeout;
    p.stall_seconds = o.stall;
    p.threads = share.threads;
    p.compress_threads = share.compress_threads;
    // Each granule of several read once more, for the bar's length only;
    // one granule's length comes with its first lines.
    if (shown && o.inputs.size() > 1)
      total += std::max(0L, osmi_l1b::l1a_lines(o.inputs[k], o.timeout, o.stall));
  }
  // No granule's output may be another granule's input or the table: each is
  // refused before any work.
  {
    Staging reads;
    for (const std::string &in : o.inputs) reads.keep(in, "the input");
    if (!o.table.empty()) reads.keep(o.table, "the calibration table");
    for (std::size_t k = 0; k < o.inputs.size(); ++k) {
      try {
        const std::string out = options[k].output.empty()
                                    ? osmi_l1b::default_output(o.inputs[k], o.store)
                                    : options[k].output;
        if (zarr)
          reads.check_folder_target(out, true, osmi_l1b::kZarrMarker);
        else
          reads.check_target(out, true);
      } catch (const osmi_staging::Error &e) {
        throw Failure(osmi_l1::exit_status(e), o.inputs[k] + ": the output " + e.what());
      }
    }
  }
  ProgressBar bar(shown, total);
  int failures = 0;
  int worst = kExitOk;  // the highest exit status of the granules that failed
  // Each granule's summary line in the output format, for --json and --csv.
  std::vector<std::string> summaries(o.inputs.size());
  // Several granules at once run in worker processes of their own (netCDF
  // and HDF4 keep process-wide state); one at a time, in this process. A
  // worker's own waits end within --timeout and --stall: one that reports
  // nothing for longer is hung (stopped, say), and is ended, then killed
  // after --stall more. A signal to the command ends and waits for the
  // workers (osmi_staging::watch_worker).
  osmi_granules::Limits limits;
  limits.processes = o.jobs == 1 || o.inputs.size() == 1 ? 0 : o.jobs;
  limits.silence_seconds = o.timeout + o.stall;
  limits.grace_seconds = o.stall;
  osmi_granules::Events events;
  events.lines = [&](std::size_t, long lines, long granule_lines) {
    // One granule's bar takes its length from the granule's own read.
    if (o.inputs.size() == 1 && granule_lines > 0) bar.set_total(granule_lines);
    bar.add(lines);
  };
  events.ended = [&](std::size_t k, const osmi_granules::Outcome &outcome) {
    using End = osmi_granules::Outcome::End;
    switch (outcome.end) {
      case End::kDone:
        summaries[k] = summary_record(outcome.summary).line(o.format);
        return;
      case End::kFailed:
        report_error(outcome.message, shown);
        worst = std::max(worst, osmi_l1::error_kind_row(outcome.kind).exit_status);
        ++failures;
        return;
      case End::kSignal:
        report_error(o.inputs[k] + ": the worker process ended by a signal", shown);
        break;
      case End::kSilent:
      case End::kTimedOut:
        report_error(o.inputs[k] + ": the worker process reported no progress for " +
                         strf("%g", o.timeout + o.stall) + " s (--timeout and --stall) and was ended",
                     shown);
        break;
    }
    worst = std::max(worst, kExitFailure);
    ++failures;
  };
  std::fflush(stdout);
  std::fflush(stderr);
  try {
    osmi_granules::run(o.inputs, options, limits, events);
  } catch (const std::runtime_error &e) {
    fail(e.what());
  }
  bar.finish();
  if (failures > 0)
    throw Failure(worst, strf("%d of %zu granules failed", failures, o.inputs.size()));
  if (o.format != Format::kText) print_summaries(summaries, o.format);
  return kExitOk;
}

}  // namespace

void add_l1b_command(CLI::App &app, Action &action) {
  auto o = std::make_shared<L1bOptions>();
  CLI::App *cmd = app.add_subcommand(
      "l1b", "Process Level-1A granules into CF Level-1B granules: calibrated bands, "
             "geolocation, solar and sensor angles, quality flags");
  cmd->add_option("L1A", o->inputs, "Level-1A granules (netCDF, docs/l1a-format.md)")
      ->required()
      ->check(kPath);
  cmd->add_option("-o,--output", o->output,
                  "the Level-1B file (one granule), or a directory for all of them; - writes "
                  "the one granule's netCDF bytes to standard output, refused on a terminal; "
                  "default: beside each input, its name's L1A replaced by L1B")
      ->type_name("PATH")
      ->check(kPath);
  cmd->add_option("--table", o->table,
                  "calibration table for every granule, instead of the one each names")
      ->type_name("T.hdf")
      ->check(kPath);
  cmd->add_option("--units", o->units,
                  "units of the calibrated values in the table: any units of a spectral "
                  "radiance that UDUNITS-2 converts to W m-2 sr-1 um-1")
      ->capture_default_str();
  // A word, not the number of an enumeration: the option is taken as text.
  cmd->add_option_function<std::string>(
         "--format",
         [o](std::string word) {
           // The word in any case, as the check below takes it.
           for (char &c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
           o->store = word == "zarr" ? osmi_l1b::Format::kZarr : osmi_l1b::Format::kNetcdf;
         },
         "netcdf: a netCDF-4 file; zarr: a Zarr (version 2) store, a folder of the same "
         "variables, attributes and values, zlib-compressed, its metadata consolidated "
         "(default name: the netCDF name with .zarr for .nc)")
      ->check(CLI::IsMember({"netcdf", "zarr"}, CLI::ignore_case))
      ->default_str("netcdf")
      ->type_name("FORMAT");
  cmd->add_flag("--force", o->force,
                "replace outputs that exist (regular files, or with --format zarr Zarr stores "
                "this command wrote, holding nothing else; never an input or the table)");
  cmd->add_option("--jobs", o->jobs, "granules processed at once, each in its own process")
      ->check(CLI::Range(1, 256))
      ->capture_default_str();
  cmd->add_option("--threads", o->threads,
                  "threads computing one granule's lines, each granule's file the same for any "
                  "number; default: the cores this command may use, shared among the --jobs "
                  "workers")
      ->check(CLI::Range(1, 1024));
  cmd->add_flag("-q,--quiet", o->quiet, "no progress bar");
  cmd->add_option("--timeout", o->timeout,
                  "seconds the reader may take on one granule; a granule it has not read by then "
                  "is refused as damaged")
      ->check(finite_in(0.001, 1e6))
      ->capture_default_str()
      ->type_name("SECONDS");
  cmd->add_option(
         "--stall", o->stall,
         "seconds the reader may take over one answer (the granule's header, a block of "
         "lines, its own end); a reader silent for longer is ended and its granule refused "
         "as damaged, however much of --timeout is left")
      ->check(finite_in(0.001, 1e6))
      ->capture_default_str()
      ->type_name("SECONDS");
  add_format_options(cmd, o->format);
  // TDT - UTC for the Sun's position, UT1 - UTC for the Greenwich hour angle.
  add_scale_options(cmd, o->scales, false);
  cmd->footer(
      "Each granule: every line calibrated with the granule's own calibration context\n"
      "(osmi_cal_context_calibrate), every pixel located (osmi_locate_n, osmi_ctogd_n),\n"
      "the Sun's and the spacecraft's azimuth and zenith from the ground point (sunpos at\n"
      "TDT, gmha at UT1, osmi_ctotc_n); the file records the TDT - UTC and UT1 - UTC used.\n"
      "The output (docs/l1b-format.md) is written block by block to a temporary file in its\n"
      "folder, renamed into place when complete: a granule that fails leaves nothing.\n"
      "SIGINT, SIGTERM or SIGHUP ends the workers of --jobs with the command, leaving no\n"
      "temporary, and no output appears after it.\n"
      "Nothing waits without a limit: each granule is read by a process of its own, given\n"
      "up when it gives no answer for --stall seconds (a damaged file that makes HDF5 loop,\n"
      "a reader stopped) and when its reading takes longer than --timeout in all; a reader\n"
      "that does not end within --stall of its last lines is killed and its granule\n"
      "refused. A worker of --jobs that reports no lines for --timeout plus --stall seconds\n"
      "is ended (SIGTERM, then SIGKILL after --stall) and its granule reported.\n"
      "A granule reads nothing but itself: one whose data HDF5 would take from another file\n"
      "(external storage, a virtual data set, an external link) is refused by name.\n"
      "The progress bar shows on a terminal only. Plain output is none; with --json, one\n"
      "document {\"granules\": [...]} and with --csv one row per granule: input, output,\n"
      "table, lines, pixels, pixels with no ground point and with clipped counts, the\n"
      "calibration entry's span and the seconds taken, in the order of the inputs.\n\n"
      "Exit status 1 when any granule fails; the others are still processed.\n\n"
      "Examples:\n"
      "  osmi-l1 l1b out/pass/OSMI_L1A_20260621T100000.000.nc\n"
      "  osmi-l1 l1b out/pass/*L1A*.nc -o out/l1b --jobs 4");
  cmd->callback([o, &action] { action = [o] { return run_l1b(*o); }; });
}

}  // namespace osmi_cli
