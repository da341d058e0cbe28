// SPDX-License-Identifier: MIT
// osmi-l1 table check: a table against every rule of the table format, then
// read entry by entry with the library's own reader.
#include <osmil1.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli.hpp"
#include "table_common.hpp"

namespace osmi_cli {

namespace {

using osmi_table::Entry;
using osmi_table::TableReader;

int report(const std::string &path, const std::vector<std::string> &problems) {
  for (const std::string &p : problems) std::printf("%s\n", p.c_str());
  std::printf("%s: %zu %s\n", path.c_str(), problems.size(),
              problems.size() == 1 ? "problem" : "problems");
  return kExitFailure;
}

int run_check(const std::string &path) {
  // A departure the library's own checks find before HDF4 reads the table is
  // a problem of the table like the others.
  std::unique_ptr<TableReader> opened;
  try {
    opened = std::make_unique<TableReader>(table_input(path));
  } catch (const osmi_table::TableRefused &e) {
    return report(path, {path + ": " + e.problem()});
  } catch (const osmi_table::TableError &e) {
    fail(e.what());
  }
  const TableReader &t = *opened;
  std::vector<std::string> problems = osmi_table::check_table(t);
  std::size_t entries = 0;
  if (problems.empty()) {
    // The library's own reader on every entry: what the checks accept it reads.
    const std::vector<Entry> spans = spans_or_fail(t);
    entries = spans.size();
    for (std::size_t i = 0; i < spans.size(); ++i) {
      const Entry &e = spans[i];
      std::int16_t cy, cd;
      std::int32_t cm;
      const int index =
          get_index_osmi(t.file_id(), e.syear, e.sday, e.sday, e.smsec, &cy, &cd, &cm);
      if (index < 0)
        problems.push_back(
            strf("%s: vdata \"%s\", record %zu: get_index_osmi at its start returns %d (%s)",
                 path.c_str(), osmi_table::kCalTimeName, i, index, osmi_cal_strerror(index)));
      Parameters p{};
      const int status = read_parm_data_osmi(t.file_id(), 0, static_cast<int>(i), &p.eoffset,
                                             p.egain, p.tempcorr, p.mirror, p.t_const, p.t_linear,
                                             p.t_quadratic, p.slopes, p.dcs, p.scan_mod);
      if (status != OSMI_CAL_OK)
        problems.push_back(strf("%s: record %zu: read_parm_data_osmi returns %d (%s)", path.c_str(),
                                i, status, osmi_cal_strerror(status)));
    }
  }
  if (!problems.empty()) return report(path, problems);
  std::printf("%s: good: the eight vdatas, %zu %s\n", path.c_str(), entries,
              entries == 1 ? "entry" : "entries");
  return kExitOk;
}

}  // namespace

void add_table_check_command(CLI::App &table, Action &action) {
  auto c = std::make_shared<std::string>();
  CLI::App *check = table.add_subcommand(
      "check", "Check a table against every rule of the table format; one line per problem");
  check->add_option("TABLE", *c, "the HDF4 calibration table (- for standard input)")->required();
  // The eight vdatas' names, from the table format.
  std::string names;
  for (std::size_t i = 0; i < std::size(osmi_table::format::kVdatas); ++i)
    names += std::string(i == 0 ? "" : i == 4 ? ",\n" : ", ") + "\"" +
             osmi_table::format::kVdatas[i]->name + "\"";
  check->footer(
      "Checks the eight vdatas by name (" + names +
      "), each field's name, type and values per\n"
      "record, a record of each parameter vdata for every entry, and the spans: calendar days\n"
      "and milliseconds, and no closed entry that starts after its end. \"" +
      osmi_table::kCalTimeName + "\"'s\n" + osmi_table::format::kEntryYear.stem + " and " +
      osmi_table::format::kEntryDay.stem +
      " may be absent. A table that passes is then read entry by\n"
      "entry with the library's own reader.\n"
      "Exit status 0 for a good table, 1 for a bad one.\n\n"
      "Example:\n  osmi-l1 table check out/demo/sample_table.hdf");
  check->callback([c, &action] { action = [c] { return run_check(*c); }; });
}

}  // namespace osmi_cli
