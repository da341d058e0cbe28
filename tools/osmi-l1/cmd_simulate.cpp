// SPDX-License-Identifier: MIT
// osmi-l1 simulate: the demo's simulated pass as Level-1A granules, with the
// sample table they name.
#include <osmil1.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli.hpp"
#include "demo_pass.hpp"
#include "json_text.hpp"
#include "l1a/l1a.hpp"
#include "l1b/l1b.hpp"
#include "simulate.hpp"
#include "stream.hpp"
#include "table/table_builder.hpp"
#include "table/table_json.hpp"
#include "timefmt.hpp"

namespace osmi_cli {

// Turns a simulated pass into files: one calibration table and a run of Level-1A granules, staged
// together and committed as one set. The subcommand's callback stores an action; run_simulate then
// calls simulate_pass, which writes the table first, reads dark values back out of it through the
// library, and cuts the pass into consecutive granules. simulate_pass only stages the files, so
// its caller owns the Staging and has to commit once it returns. The Simulated it returns carries
// the names and counts that the text, JSON or CSV report prints.
extern const char *const kSampleTableJson;

namespace fs = std::filesystem;

namespace {

std::string read_file(const std::string &path) {
  return read_input(path, kMaxDescriptionBytes, "a description");
}

struct SimulateCommand {
  SimulateOptions sim;
  std::string out = "out/simulate";
  bool force = false;
  Format format = Format::kText;
};

// What the pass wrote, as JSON (one document) or CSV (one row per file).
void print_written(const std::string &out, const Simulated &s, Format format) {
  // The table comes first and the granules follow in pass order. The kinds are string literals, so
  // storing bare pointers to them is enough.
  std::vector<std::pair<std::string, const char *>> files = {{s.table, "table"}};
  for (const std::string &g : s.granules) files.emplace_back(g, "l1a");
  if (format == Format::kCsv) {
    std::printf("out,file,kind\n");
    for (const auto &[file, kind] : files) {
      Record r;
      r.text("out", out);
      r.text("file", file);
      r.text("kind", kind);
      std::printf("%s\n", r.line(Format::kCsv).c_str());
    }
    return;
  }
  const nlohmann::ordered_json doc = {{"out", out},
                                      {"table", s.table},
                                      {"table_entries", s.entries},
                                      {"table_source", s.source},
                                      {"granules", s.granules}};
  std::printf("%s\n", json_document(doc).c_str());
}

// An exception from simulate_pass skips both the commit and the report, so the names printed here
// belong to a pass that was staged completely.
int run_simulate(const SimulateCommand &c) {
  refuse_empty_path(c.out, "--out", "a directory");
  // Whether files of the folder may be replaced is decided file by file.
  Staging staging;
  staging.create_directories(c.out, true);
  const Simulated s = simulate_pass(c.sim, staging, c.out, c.force);
  staging.commit();
  if (c.format != Format::kText) {
    print_written(c.out, s, c.format);
    return kExitOk;
  }
  std::printf("wrote %s: %s", c.out.c_str(), s.table.c_str());
  for (const std::string &g : s.granules) std::printf(", %s", g.c_str());
  std::printf("\n");
  return kExitOk;
}

}  // namespace

// The options are bound to the fields of o by reference, so o has to outlive the parsing;
// add_simulate_command keeps it in a shared SimulateCommand. The defaults shown in the help are
// whatever o holds at this call.
void add_simulate_options(CLI::App *cmd, SimulateOptions &o) {
  cmd->add_option("--granules", o.granules, "granules of the pass")
      ->check(CLI::Range(1, 100))
      ->capture_default_str();
  cmd->add_option("--lines", o.lines, "scan lines per granule")
      ->check(CLI::Range(2, 5000))
      ->capture_default_str();
  cmd->add_option("--start", o.start,
                  "time of the first scan line, UTC (forms as for 'osmi-l1 time')")
      ->capture_default_str();
  cmd->add_option("--table-json", o.description,
                  "build the table from this description instead of the bundled sample")
      ->type_name("FILE")
      ->check(kPath);
  cmd->add_option("--pos-index", o.pos_index, "position index of the calibration, 0 to 95")
      ->check(CLI::Range(0, 95))
      ->capture_default_str();
  // The limits are those of a signed 16-bit integer, because simulate_pass narrows the value to
  // std::int16_t for each scan line.
  cmd->add_option("--temperature", o.temperature, "temperature value of the calibration")
      ->check(CLI::Range(-32768, 32767))
      ->capture_default_str();
}

// Stages the table and the granules under dir, leaving the commit to the caller; errors leave by
// exception. The table has to be written before the pass is final, since its DC values become the
// dark counts from which the granules are made.
Simulated simulate_pass(const SimulateOptions &o, Staging &staging, const fs::path &dir,
                        bool overwrite) {
  // Repeats limits that add_simulate_options also sets, so they hold for a caller that fills
  // SimulateOptions without the parser.
  if (o.pos_index < 0 || o.pos_index > 95)
    bad_argument(strf("--pos-index %d: outside 0..95", o.pos_index));
  if (o.lines < 2) bad_argument(strf("--lines %d: a granule needs 2 lines or more", o.lines));
  const double start_rjd = parse_time(o.start, "--start");
  Simulated s;
  s.npix = 1044;

  // The sample table, from the bundled description or the given one.
  s.source = o.description.empty() ? "the bundled sample_table.json" : o.description;
  osmi_table::Table table;
  try {
    // An empty description selects the embedded JSON text; otherwise the file is read, up to
    // kMaxDescriptionBytes. s.source, set just above, names whichever was used in later messages
    // and in the report.
    table = osmi_table::table_from_json(
        o.description.empty() ? std::string(kSampleTableJson) : read_file(o.description), s.source);
  } catch (const osmi_table::TableError &e) {
    fail(e.what());
  }
  s.entries = table.entries.size();
  // table_path is the staged file, which is written and then read by the library before any
  // commit. Messages and the granules name the final file instead. s.table is not assigned in this
  // function, so it keeps the default that Simulated gives it.
  const fs::path table_path = staging.add(dir / s.table, overwrite);
  std::string error = osmi_table::build_table(table, table_path.string());
  // Asked only after a failed build: if the file size limit was the cause, the builder's message
  // gives way to the system's EFBIG one.
  if (!error.empty() && staging.reached_size_limit(dir / s.table))
    error = osmi_staging::write_error(EFBIG);
  if (!error.empty())
    fail(strf("cannot write %s: %s", (dir / s.table).c_str(), error.c_str()));

  // The pass; its dark counts are the table's DC values at the position the
  // calibration uses, read through the library.
  PassSettings settings;
  settings.start_rjd_utc = start_rjd;
  // At the option limits this is 100 * 5000 = 500000 lines, far below the limit of a 32-bit int.
  settings.lines = o.granules * o.lines;
  settings.npix = s.npix;
  Pass pass(settings);
  {
    const ScanLine first = pass.line(0);
    // The context comes from a C interface; giving the destroy function to unique_ptr releases it
    // on the throwing paths below as well.
    const std::unique_ptr<osmi_cal_context, void (*)(osmi_cal_context *)> ctx(
        osmi_cal_context_create(), osmi_cal_context_destroy);
    if (!ctx) fail("cannot allocate a calibration context");
    // A load for the first line (no pixel calibrated), then the entry's DC
    // values at the position of pos_index.
    std::int16_t cy, cd, ey, ed;
    std::int32_t cm, em;
    int status = osmi_cal_context_calibrate(ctx.get(), table_path.c_str(), first.year, first.day,
                                            first.msec, first.day, first.msec, 0, 1, 0,
                                            o.pos_index, 0, 0, 0, nullptr, nullptr);
    // The entry is read only if the load succeeded, so status keeps the first failure and one test
    // below serves both calls.
    if (status == OSMI_CAL_OK)
      status = osmi_cal_context_entry(ctx.get(), o.pos_index, &cy, &cd, &cm, &ey, &ed, &em,
                                      settings.dark.data());
    if (status != OSMI_CAL_OK) {
      // A start that no entry covers has no answer (exit 3), as in table select.
      throw Failure(status == OSMI_CAL_ERR_NO_ENTRY ? kExitNoResult : kExitFailure,
                    strf("get_cal_osmi on %s at %d day %d msec %d returned %d: %s",
                         s.source.c_str(), first.year, first.day, first.msec, status,
                         osmi_cal_strerror(status)));
    }
    // Rebuilt from the same settings, now with the table's dark values; every granule below is
    // drawn from this object.
    pass = Pass(settings);
  }
  s.inclination_rad = pass.inclination_rad();
  s.line_period_ms = settings.line_period_ms;

  // Each granule: its first line is the data's start, its last line's day the
  // end day; scan_msec counts from the start day.
  const std::size_t P = static_cast<std::size_t>(s.npix);
  for (int g = 0; g < o.granules; ++g) {
    const ScanLine first = pass.line(g * o.lines), last = pass.line(g * o.lines + o.lines - 1);
    osmi_l1a::L1A l1a;
    l1a.lines = o.lines;
    l1a.pixels = s.npix;
    l1a.start_year = first.year;
    l1a.start_day = first.day;
    l1a.start_msec = first.msec;
    l1a.end_day = last.day;
    l1a.frame = osmi_l1a::Frame::kEarthFixed;
    l1a.calibration_table = s.table;
    // Each scan line occupies 8 * P counts. With P = 1044 that is 8352, so line k = 2 starts at
    // offset 16704. The cast comes first so that the product is formed in std::size_t.
    l1a.counts.resize(static_cast<std::size_t>(o.lines) * 8 * P);
    for (int k = 0; k < o.lines; ++k) {
      const int i = g * o.lines + k;
      const ScanLine line = pass.line(i);
      pass.counts(line, i, l1a.counts.data() + static_cast<std::size_t>(k) * 8 * P);
      // Counted on from the first line rather than taken from line.msec, so a granule that crosses
      // midnight goes past 86399999 instead of falling back to 0.
      l1a.scan_msec.push_back(first.msec + k * settings.line_period_ms);
      l1a.pos_index.push_back(o.pos_index);
      l1a.temperature.push_back(static_cast<std::int16_t>(o.temperature));
      // Orbit grows by 6 values and attitude by 3 per line, in the same line order as scan_msec,
      // pos_index and temperature, so index k refers to the same line in all of them.
      l1a.orbit.insert(l1a.orbit.end(), line.posvel, line.posvel + 6);
      l1a.attitude.insert(l1a.attitude.end(), line.att, line.att + 3);
    }
    // The view angles belong to the pass, not to a line, so they are added once per granule,
    // outside the line loop.
    for (const auto &v : pass.views()) l1a.view_angles.insert(l1a.view_angles.end(), v.begin(), v.end());
    const CalendarTime c = calendar_time(first.rjd_utc);
    // The name carries the start down to the millisecond: a first line at 2026-04-10 00:00:00.000
    // UTC gives OSMI_L1A_20260410T000000.000.nc.
    const std::string name = strf("OSMI_L1A_%04d%02d%02dT%02d%02d%02d.%03d.nc", c.year, c.month,
                                  c.day, c.hour, c.minute, c.second, c.msec);
    try {
      const fs::path path = dir / name;
      osmi_l1a::write_l1a(staging.open(path, overwrite), path.string(), l1a);
    } catch (const osmi_l1b::Error &e) {
      fail(e);
    }
    // Recorded only after the write succeeded, so the list holds no granule that failed.
    s.granules.push_back(name);
  }
  return s;
}

// The options live in a shared_ptr that both lambdas copy, so they survive this function's return
// and are still there when the action runs. The outer lambda holds action by reference, so action
// has to outlive the parsing.
void add_simulate_command(CLI::App &app, Action &action) {
  auto c = std::make_shared<SimulateCommand>();
  CLI::App *cmd = app.add_subcommand(
      "simulate", "Write the demo's simulated pass as Level-1A granules, with the sample table");
  cmd->add_option("--out", c->out, "directory for the granules and the table")->capture_default_str();
  cmd->add_flag("--force", c->force, "replace files that exist (regular files only)");
  add_simulate_options(cmd, c->sim);
  add_format_options(cmd, c->format);
  cmd->footer(
      "The pass is the demo's (see 'osmi-l1 demo --help'). Writes to DIR the sample table\n"
      "sample_table.hdf and one Level-1A granule per granule, OSMI_L1A_<start>.nc\n"
      "(docs/l1a-format.md), each naming sample_table.hdf as its calibration table.\n"
      "The files appear together, or none of them when the command fails or is ended by\n"
      "SIGINT, SIGTERM or SIGHUP.\n"
      "With --json, one document: the folder, the table (its entries and where its\n"
      "description came from) and the granules; with --csv, one row per file written.\n\n"
      "Examples:\n"
      "  osmi-l1 simulate --out out/pass\n"
      "  osmi-l1 simulate --out out/pass --granules 2 --lines 100");
  cmd->callback([c, &action] { action = [c] { return run_simulate(*c); }; });
}

}  // namespace osmi_cli
