// SPDX-License-Identifier: MIT
// osmi-l1 table check: a table against every rule of the table format, then
// read entry by entry with the library's own reader.
#include <osmil1.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli.hpp"
#include "stream.hpp"
#include "table_common.hpp"

namespace osmi_cli {

namespace {

using osmi_table::Entry;
using osmi_table::TableReader;

// One problem line, "TABLE: vdata "V", field "F", record R: what" with
// each part of the place optional, taken apart for JSON and CSV.
struct Problem {
  // An empty string means that the message named no such part; report then writes the field as
  // having no value.
  std::string vdata, field;
  long record = -1, last_record = -1;  // -1: none
  // `what` is the message without its path and place; `line` keeps the whole of it.
  std::string what, line;
};

// Takes the message apart from the left, removing each part it recognises. For path T and the line
// 'T: vdata "V", field "F", record 3: bad', the steps give vdata V, field F, record and
// last_record 3, and what "bad". Text that does not fit the pattern is not lost: it stays in what.
Problem parse_problem(const std::string &path, const std::string &line) {
  Problem p;
  p.line = line;
  std::string rest =
      line.compare(0, path.size() + 2, path + ": ") == 0 ? line.substr(path.size() + 2) : line;
  // A quoted name after `key`, at the front of `rest`.
  const auto quoted = [&rest](const char *key, std::string &out) {
    const std::string k = std::string(key) + " \"";
    if (rest.compare(0, k.size(), k) != 0) return;
    const std::size_t close = rest.find('"', k.size());
    // A name without a closing quote leaves both out and rest as they were, so the text ends up in
    // the problem's wording.
    if (close == std::string::npos) return;
    out = rest.substr(k.size(), close - k.size());
    rest.erase(0, close + 1);
    // Removes the separator so that the next key, or the record number, stands at the very front,
    // where the following matches expect it.
    if (rest.compare(0, 2, ", ") == 0) rest.erase(0, 2);
  };
  quoted("vdata", p.vdata);
  quoted("field", p.field);
  long a = 0, b = 0;
  int used = 0;
  // sscanf does not count %n in its result and would return 2 even if the colon were missing; used
  // > 0 shows that the colon matched too. "records 3..7: x" gives 3, 7 and used = 13, the length
  // to cut off.
  if (std::sscanf(rest.c_str(), "records %ld..%ld:%n", &a, &b, &used) == 2 && used > 0) {
    p.record = a, p.last_record = b;
    rest.erase(0, static_cast<std::size_t>(used));
  } else if (std::sscanf(rest.c_str(), "record %ld:%n", &a, &used) == 1 && used > 0) {
    p.record = p.last_record = a;
    rest.erase(0, static_cast<std::size_t>(used));
  } else if (rest.compare(0, 2, ": ") == 0) {
    // With a name but no record number, rest now begins with ": "; the colon goes here and trim
    // drops the space.
    rest.erase(0, 1);
  }
  p.what = trim(rest);
  return p;
}

// The exit status depends only on whether there are problems, in every format. entries is shown
// only for a good table, so callers may pass any count along with problems.
int report(const std::string &path, Format format, const std::vector<std::string> &problems,
           std::size_t entries) {
  const bool good = problems.empty();
  if (format == Format::kText) {
    if (good) {
      std::printf("%s: good: the eight vdatas, %zu %s\n", path.c_str(), entries,
                  entries == 1 ? "entry" : "entries");
      return kExitOk;
    }
    for (const std::string &p : problems) std::printf("%s\n", p.c_str());
    std::printf("%s: %zu %s\n", path.c_str(), problems.size(),
                problems.size() == 1 ? "problem" : "problems");
    return kExitFailure;
  }
  // Sets every key for each problem, with none where a value is missing, so all rows have the same
  // columns in the same order.
  const auto row = [&path](const Problem &p) {
    Record r;
    r.text("table", path);
    const auto name = [&r](const char *key, const std::string &v) {
      if (v.empty())
        r.none(key);
      else
        r.text(key, v);
    };
    const auto number = [&r](const char *key, long v) {
      if (v < 0)
        r.none(key);
      else
        r.integer(key, v);
    };
    name("vdata", p.vdata);
    name("field", p.field);
    number("record", p.record);
    number("last_record", p.last_record);
    r.text("problem", p.what);
    r.text("message", p.line);
    return r;
  };
  if (format == Format::kCsv) {
    // The header is taken from the row of an empty Problem, which keeps it in step with the data
    // rows. It is printed even for a good table, which then has a header and no rows.
    std::printf("%s\n", row(Problem{}).header().c_str());
    for (const std::string &p : problems)
      std::printf("%s\n", row(parse_problem(path, p)).line(Format::kCsv).c_str());
  } else {
    std::string list;
    for (const std::string &p : problems)
      list +=
          (list.empty() ? "\n    " : ",\n    ") + row(parse_problem(path, p)).line(Format::kJson);
    Record head;
    head.text("table", path);
    head.text("verdict", good ? "good" : "bad");
    if (good)
      head.integer("entries", static_cast<long long>(entries));
    else
      head.none("entries");
    std::string doc = head.line(Format::kJson);
    // Drops the closing brace of the finished JSON object so that the problems array can be added
    // as its last member; the text appended next closes both the array and the object. This relies
    // on the record's JSON ending in that brace.
    doc.pop_back();
    doc += ", \"problems\": [" + list + (list.empty() ? "]}" : "\n  ]}");
    std::printf("%s\n", doc.c_str());
  }
  return good ? kExitOk : kExitFailure;
}

// Runs two stages: the format checks on the whole table, then, only if they find nothing, the
// library's reader on each entry. Both add to one list of messages, which report turns into output
// and an exit status.
int run_check(const std::string &path, Format format) {
  // A departure the library's own checks find before HDF4 reads the table is
  // a problem of the table like the others.
  std::unique_ptr<TableReader> opened;
  try {
    // Held by pointer so that the reader can be constructed inside the try and still be used after
    // it.
    opened = std::make_unique<TableReader>(table_input(path));
  } catch (const osmi_table::TableRefused &e) {
    // A refusal becomes an ordinary report with a single problem, prefixed with the path in the
    // form that parse_problem strips. Another TableError ends the command through fail, without a
    // report.
    return report(path, format, {path + ": " + e.problem()}, 0);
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
      // Looks the entry up at its own start, the start day filling both day arguments. Only a
      // negative index counts as a problem; the index is not compared with i, so a start that
      // another entry also covers is accepted.
      const int index =
          get_index_osmi(t.file_id(), e.syear, e.sday, e.sday, e.smsec, &cy, &cd, &cm);
      if (index < 0)
        problems.push_back(
            strf("%s: vdata \"%s\", record %zu: get_index_osmi at its start returns %d (%s)",
                 path.c_str(), osmi_table::kCalTimeName, i, index, osmi_cal_strerror(index)));
      // The values read are thrown away with p at the end of each round; only the status matters
      // here.
      Parameters p{};
      const int status = read_parm_data_osmi(t.file_id(), 0, static_cast<int>(i), &p.eoffset,
                                             p.egain, p.tempcorr, p.mirror, p.t_const, p.t_linear,
                                             p.t_quadratic, p.slopes, p.dcs, p.scan_mod);
      // Written in the "path: record N: what" form that parse_problem understands, so the JSON and
      // CSV output can fill in the record number.
      if (status != OSMI_CAL_OK)
        problems.push_back(strf("%s: record %zu: read_parm_data_osmi returns %d (%s)", path.c_str(),
                                i, status, osmi_cal_strerror(status)));
    }
  }
  return report(path, format, problems, entries);
}

}  // namespace

void add_table_check_command(CLI::App &table, Action &action) {
  struct CheckOptions {
    std::string table;
    Format format = Format::kText;
  };
  // Shared between the callback and the stored action, so that the options outlive this function.
  auto c = std::make_shared<CheckOptions>();
  CLI::App *check = table.add_subcommand(
      "check", "Check a table against every rule of the table format; one line per problem");
  check->add_option("TABLE", c->table, "the HDF4 calibration table (- for standard input)")
      ->required()
      ->check(kPath);
  add_format_options(check, c->format);
  // The eight vdatas' names, from the table format.
  std::string names;
  // Taking the names from kVdatas keeps the help text in step with the format. The line break
  // before index 4 splits the eight names into two rows of four.
  for (std::size_t i = 0; i < std::size(osmi_table::format::kVdatas); ++i)
    names += std::string(i == 0   ? ""
                         : i == 4 ? ",\n"
                                  : ", ") +
             "\"" + osmi_table::format::kVdatas[i]->name + "\"";
  check->footer(
      "Checks the eight vdatas by name (" + names +
      "), each field's name, type and values per\n"
      "record, a record of each parameter vdata for every entry, and the spans: calendar days\n"
      "and milliseconds, and no closed entry that starts after its end. \"" +
      osmi_table::kCalTimeName + "\"'s\n" + osmi_table::format::kEntryYear.stem + " and " +
      osmi_table::format::kEntryDay.stem +
      " may be absent. A table that passes is then read entry by\n"
      "entry with the library's own reader.\n"
      "With --json, one document: the table, its verdict (\"good\" or \"bad\"), its number of\n"
      "entries when good, and the problems, each with its vdata, field and first and last\n"
      "record (null where the problem has none), the problem and the whole message. With\n"
      "--csv, the same fields of the problems, one row per problem.\n"
      "Exit status 0 for a good table, 1 for a bad one.\n\n"
      "Examples:\n  osmi-l1 table check out/demo/sample_table.hdf\n"
      "  osmi-l1 table check out/demo/sample_table.hdf --json");
  // The callback only records the work; the check itself runs when the stored action is called.
  check->callback([c, &action] { action = [c] { return run_check(c->table, c->format); }; });
}

}  // namespace osmi_cli
