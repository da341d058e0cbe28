// SPDX-License-Identifier: MIT
// osmi-l1 table build: a table from a JSON description, written to a
// temporary file and renamed into place once it passes the table checks.
#include <cerrno>
#include <memory>

#include "cli.hpp"
#include "table/table_builder.hpp"
#include "table/table_inspect.hpp"
#include "table/table_json.hpp"

namespace osmi_cli {

namespace {

// Builds a calibration table from a JSON description and puts it in place only after it has been
// read back and checked. run_build reads and parses the text, writes the table to a path obtained
// from Staging, reopens that file for the table checks, and commits last; a failure at an earlier
// step throws and so skips the commit. Errors from the builder and the checker mention the staged
// path, so replace_all rewrites them to the output name the user typed.
struct BuildOptions {
  std::string description, out;
  bool force = false;
};

// The search resumes after the inserted text, so a replacement that contains the searched text
// cannot loop: "a/b" with "a" to "aa" gives "aa/b", and the search goes on from position 2. An
// empty `from` returns s unchanged.
std::string replace_all(std::string s, const std::string &from, const std::string &to) {
  for (std::size_t at = 0; !from.empty() && (at = s.find(from, at)) != std::string::npos;
       at += to.size())
    s.replace(at, from.size(), to);
  return s;
}

int run_build(const BuildOptions &o) {
  refuse_empty_path(o.description, "DESCRIPTION", "a file, or - for standard input");
  refuse_empty_path(o.out, "OUT", "a file, or - for standard output");
  // Tested before the description is read, so a refused terminal does not first consume standard
  // input.
  if (o.out == "-") refuse_binary_on_terminal("OUT -");
  const std::string text = read_input(o.description, kMaxDescriptionBytes, "a description");

  osmi_table::Table table;
  try {
    table = osmi_table::table_from_json(text, o.description);
  } catch (const osmi_table::TableError &e) {
    fail(e.what());
  }

  Staging staging;
  // OUT is passed on as given, even when it is -, so a table meant for standard output is built
  // and checked in a file like the others.
  const std::filesystem::path temp = staging.add(o.out, o.force);
  std::string error = osmi_table::build_table(table, temp.string());
  // Looks for the size limit only after a failed build, and then replaces the builder's message
  // with the one for EFBIG.
  if (!error.empty() && staging.reached_size_limit(o.out)) error = osmi_staging::write_error(EFBIG);
  if (!error.empty())
    fail(strf("cannot write %s: %s", o.out.c_str(),
              replace_all(error, temp.string(), o.out).c_str()));
  try {
    // What build writes, check accepts.
    const osmi_table::TableReader written(temp.string());
    const std::vector<std::string> problems = osmi_table::check_table(written);
    // Only the first problem is reported; one is enough to keep the table from being committed.
    // 'table check' lists them all.
    if (!problems.empty()) fail(replace_all(problems.front(), temp.string(), o.out));
  } catch (const osmi_table::TableError &e) {
    fail(replace_all(e.what(), temp.string(), o.out));
  }
  staging.commit();
  // Standard output carries the table itself.
  if (o.out != "-") {
    std::printf("wrote %s: %zu %s\n", o.out.c_str(), table.entries.size(),
                table.entries.size() == 1 ? "entry" : "entries");
  }
  return kExitOk;
}

}  // namespace

void add_table_build_command(CLI::App &table, Action &action) {
  // Shared ownership keeps the options alive after this function returns: the callback and the
  // action it stores each hold a copy of the pointer.
  auto b = std::make_shared<BuildOptions>();
  CLI::App *build = table.add_subcommand("build", "Write a table from a JSON description");
  build->add_option("DESCRIPTION", b->description,
                    "the JSON description, at most 64 MiB (- for standard input)")
      ->required();
  build->add_option("OUT", b->out, "the HDF4 table to write (- for standard output)")
      ->required();
  build->add_flag("--force", b->force, "replace OUT if it exists (a regular file only)");
  build->footer(
      "The description is one JSON object:\n"
      "  {\"entries\": [ENTRY, ...], \"entry_fields\": true}\n"
      "with \"entry_fields\" (default true) writing CalTime's entry_year and entry_day. ENTRY:\n"
      "  \"start\": {\"year\": 2026, \"day\": 100, \"msec\": 0}\n"
      "  \"end\":   {\"year\": 2026, \"day\": 365, \"msec\": 86399999}, or null for an open entry\n"
      "  \"entry\": {\"year\": 2026, \"day\": 95}                       (optional)\n"
      "  \"eoffset\": 0.0                                          (optional)\n"
      "  \"egain\", \"mirror\", \"tempcorr\", \"t_const\", \"t_linear\", \"t_quadratic\":\n"
      "      8 numbers (bands 0 to 7), or one number for every band\n"
      "  \"slopes\", \"dcs\": 8 items (bands 0 to 7) of 96 numbers (positions 0 to 95)\n"
      "      or one number each; or one number for everything\n"
      "  \"scan_mod\": 1044 numbers, or one number\n"
      "\"comment\" members are allowed anywhere, and 'table dump --json' writes a description\n"
      "this reads back as the table dumped (its extra members are not read).\n"
      "The table is written to a temporary file and\n"
      "renamed into place once it passes 'table check'.\n\n"
      "Example:\n  osmi-l1 table build tools/osmi-l1/sample_table.json sample.hdf");
  build->callback([b, &action] { action = [b] { return run_build(*b); }; });
}

}  // namespace osmi_cli
