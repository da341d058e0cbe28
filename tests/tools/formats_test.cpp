// SPDX-License-Identifier: MIT
// --json and --csv of the table subcommands, read back: the same answer as
// the plain text, and values equal to the table's description.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "table/table_builder.hpp"
#include "table/table_json.hpp"
#include "tools/run_command.hpp"

namespace {

namespace fs = std::filesystem;
namespace tb = osmi_table;
using nlohmann::json;
using osmil1_test::run_osmi_l1;
using osmil1_test::TempDir;

// sample_table passes this path twice: as the file to read and as the name handed to
// table_from_json along with the text.
const std::string kSample = OSMI_L1_SAMPLE_JSON;

// Parses the description afresh on each call, so a test can change the returned table without
// touching the one the next case starts from.
tb::Table sample_table() { return tb::table_from_json(osmil1_test::read_file(kSample), kSample); }

// ASSERT_EQ needs a function returning void, which is why the result is not passed back. A failure
// leaves this helper and marks the test failed, but the caller carries on with its next statement.
void build(const tb::Table &table, const fs::path &path) {
  ASSERT_EQ(tb::build_table(table, path.string()), "");
}

// The names of the files in `dir`, sorted.
std::vector<std::string> files_in(const fs::path &dir) {
  std::vector<std::string> names;
  // A directory iterator gives entries in no particular order, so the names are sorted before any
  // comparison. It does not descend into subdirectories.
  for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A final newline adds no empty line: "a\nb\n" gives two lines, and an empty text gives none.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// CSV as its readers take it: quoted fields may hold commas and doubled
// quotes. Each row keyed by the header's names.
std::vector<std::map<std::string, std::string>> read_csv(const std::string &text) {
  std::vector<std::vector<std::string>> rows;
  // The text is cut into lines before quotes are looked at, so a quoted field must not contain a
  // line break.
  for (const std::string &line : lines_of(text)) {
    // A row starts with one empty field and each unquoted comma adds another, so "a,,b" gives
    // three fields, the middle one empty.
    std::vector<std::string> row(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      // The doubled quote has to be tested before the single one, which would otherwise end the
      // field. In "x ""y"", z" the first quote opens the field, each pair adds one quote
      // character, the comma is kept as text and the last quote closes: the field reads x "y", z.
      if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        row.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = !quoted;
      } else if (c == ',' && !quoted) {
        row.emplace_back();
      } else {
        row.back() += c;
      }
    }
    rows.push_back(row);
  }
  // Row 0 is the header and supplies the keys, so a CSV with a header and no data gives an empty
  // result.
  std::vector<std::map<std::string, std::string>> out;
  if (rows.empty()) return out;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    EXPECT_EQ(rows[r].size(), rows[0].size()) << text;
    std::map<std::string, std::string> m;
    // EXPECT_EQ above does not stop the loop, so the index is bounded by both rows. A short row
    // simply lacks its last keys, and a later at() on one of them throws, which fails the test.
    for (std::size_t k = 0; k < rows[0].size() && k < rows[r].size(); ++k)
      m[rows[0][k]] = rows[r][k];
    out.push_back(m);
  }
  return out;
}

// A table's problems, each in the three formats: the JSON and CSV fields
// name the place the text line names, and the messages are the text's lines.
TEST(TableFormats, CheckListsTheProblemsWithTheirPlace) {
  // One change to the sample and the place the first reported problem must name. An empty vdata
  // marks the unchanged, good table; an empty field or a record of -1 means the problem has no
  // such place.
  struct Case {
    std::string name;
    std::function<void(tb::Table &)> change;
    std::string vdata, field;
    int record;  // -1: none
  };
  const auto retype = [](tb::Table &t) {
    tb::FieldChange c;
    c.vdata = "Slopes";
    c.field = "slope3_40";
    c.type = tb::StoredType::int32;
    c.order = 8;
    t.field_changes = {c};
  };
  // The sample has two entries, records 0 and 1. Keeping one "TempCorr" record therefore makes
  // record 1 the missing one, and 90000000 ms lies past the last millisecond of a day, 24 * 3600 *
  // 1000 - 1 = 86399999.
  const Case cases[] = {
      {"good", [](tb::Table &) {}, "", "", -1},
      {"vdata missing", [](tb::Table &t) { t.omit_vdatas = {"ScanMod"}; }, "ScanMod", "", -1},
      {"field type", retype, "Slopes", "slope3_40", -1},
      {"records missing",
       [](tb::Table &t) {
         t.record_counts = {{"TempCorr", 1}};
       },
       "TempCorr", "", 1},
      {"millisecond beyond the day", [](tb::Table &t) { t.entries[1].smsec = 90000000; }, "CalTime",
       "smsec", 1},
  };
  for (const Case &c : cases) {
    TempDir dir;
    tb::Table table = sample_table();
    c.change(table);
    build(table, dir / "t.hdf");
    const bool good = c.vdata.empty();
    const auto text = run_osmi_l1({"table", "check", "t.hdf"}, dir.path());
    const auto js = run_osmi_l1({"table", "check", "t.hdf", "--json"}, dir.path());
    const auto csv = run_osmi_l1({"table", "check", "t.hdf", "--csv"}, dir.path());
    for (const auto *r : {&text, &js, &csv}) EXPECT_EQ(r->status, good ? 0 : 1) << c.name;

    // json::parse throws on anything but one complete document, so stray text on standard output
    // would fail the test too.
    const json doc = json::parse(js.out);
    EXPECT_EQ(doc["table"], "t.hdf");
    EXPECT_EQ(doc["verdict"], good ? "good" : "bad") << c.name;
    const auto rows = read_csv(csv.out);
    // Checked on the raw line because read_csv uses the header up as keys and does not return it
    // as a row.
    EXPECT_EQ(lines_of(csv.out).front(), "table,vdata,field,record,last_record,problem,message");
    // A good table has no first problem to look at, so the case ends here, after checking that the
    // CSV holds its header alone.
    if (good) {
      EXPECT_EQ(doc["entries"], 2);
      EXPECT_TRUE(doc["problems"].empty());
      EXPECT_TRUE(rows.empty());
      continue;
    }
    EXPECT_EQ(doc["entries"], nullptr);
    // The text's lines but its count.
    std::vector<std::string> messages = lines_of(text.out);
    messages.pop_back();
    // These sizes are asserted, not just expected, because the loop below indexes the JSON list
    // and the CSV rows by the text's line numbers.
    ASSERT_EQ(doc["problems"].size(), messages.size()) << c.name;
    ASSERT_EQ(rows.size(), messages.size()) << c.name;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(doc["problems"][i]["message"], messages[i]);
      EXPECT_EQ(rows[i].at("message"), messages[i]);
    }
    const json &p = doc["problems"][0];
    EXPECT_EQ(p["vdata"], c.vdata) << c.name;
    // A default json() is null: a place that does not apply is null in JSON and an empty field in
    // CSV, not a missing key.
    EXPECT_EQ(p["field"], c.field.empty() ? json() : json(c.field)) << c.name;
    EXPECT_EQ(p["record"], c.record < 0 ? json() : json(c.record)) << c.name;
    // Each case concerns at most one record, so the range's end equals its start; where there is
    // no record, both are null.
    EXPECT_EQ(p["last_record"], p["record"]) << c.name;
    const std::string problem = p["problem"];
    EXPECT_NE(problem.find("expected"), std::string::npos) << p;
    // The problem is the tail of the text line, after the file and the place. For a line ending in
    // 'record 1: missing (expected ...)' it is 'missing (expected ...)'.
    EXPECT_EQ(messages[0].substr(messages[0].size() - problem.size()), problem);
    EXPECT_EQ(rows[0].at("vdata"), c.vdata);
    EXPECT_EQ(rows[0].at("field"), c.field);
    EXPECT_EQ(rows[0].at("record"), c.record < 0 ? "" : std::to_string(c.record));
  }
}

// The entries examined and the one selected, in JSON and CSV as in the text.
TEST(TableFormats, SelectGivesTheTextsAnswer) {
  TempDir dir;
  build(sample_table(), dir / "t.hdf");
  struct Case {
    // Either the three numbers year, day of the year and millisecond, or one ISO time. Day 172 of
    // 2026 is June 21 (31 + 28 + 31 + 30 + 31 = 151, plus 21) and 36000000 ms is 10:00, which
    // gives the first case's search_iso.
    std::vector<std::string> start;
    int status;
    int selected;  // -1: none
    // Records in the order they are tried, from the last one down, stopping at the first that
    // holds. A time in 2026 after day 100 stops at entry 1; a time in 2025 goes on to entry 0; for
    // 2020 both are tried and neither holds.
    std::vector<int> examined;
    std::string search_iso;
  };
  // The sample: entry 0 closed 2025 day 1 .. 2026 day 99, entry 1 open from
  // 2026 day 100.
  const Case cases[] = {
      {{"2026", "172", "36000000"}, 0, 1, {1}, "2026-06-21T10:00:00.000Z"},
      {{"2025-06-01T00:00:00Z"}, 0, 0, {1, 0}, "2025-06-01T00:00:00.000Z"},
      {{"2020", "1", "0"}, 3, -1, {1, 0}, "2020-01-01T00:00:00.000Z"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"table", "select", "t.hdf", "--start"};
    args.insert(args.end(), c.start.begin(), c.start.end());
    const auto with = [&](const char *flag) {
      std::vector<std::string> a = args;
      a.push_back(flag);
      return run_osmi_l1(a, dir.path());
    };
    const auto text = run_osmi_l1(args, dir.path());
    const auto js = with("--json"), csv = with("--csv");
    for (const auto *r : {&text, &js, &csv}) EXPECT_EQ(r->status, c.status) << c.search_iso;
    // With no entry selected the command exits with 3, and --json must leave the message on
    // standard error as the plain text has it.
    EXPECT_EQ(js.err, text.err);

    const json doc = json::parse(js.out);
    EXPECT_EQ(doc["search"]["iso"], c.search_iso);
    EXPECT_EQ(doc["entries"], 2);
    EXPECT_EQ(doc["roll_over"], false);
    // "status" in the document is -3 here while the process exits with 3; when an entry is
    // selected, it is that entry's record number and the exit status is 0.
    if (c.selected < 0) {
      EXPECT_EQ(doc["selected"], nullptr);
      EXPECT_EQ(doc["status"], -3);
    } else {
      EXPECT_EQ(doc["selected"]["record"], c.selected);
      EXPECT_EQ(doc["status"], c.selected);
      EXPECT_NE(text.out.find("selected     entry " + std::to_string(c.selected)),
                std::string::npos)
          << text.out;
    }
    const auto rows = read_csv(csv.out);
    ASSERT_EQ(doc["examined"].size(), c.examined.size());
    ASSERT_EQ(rows.size(), c.examined.size());
    for (std::size_t i = 0; i < c.examined.size(); ++i) {
      const int record = c.examined[i];
      // With selected at -1 no record number matches, so every examined entry must be shown as not
      // holding.
      const bool holds = record == c.selected;
      const json &e = doc["examined"][i];
      EXPECT_EQ(e["record"], record);
      EXPECT_EQ(e["holds"], holds);
      // Entry 1 is the sample's open entry: its end is null in JSON and empty in CSV. Entry 0 ends
      // in 2026.
      EXPECT_EQ(e["open"], record == 1);
      EXPECT_EQ(e["end"].is_null(), record == 1);
      EXPECT_EQ(rows[i].at("record"), std::to_string(record));
      EXPECT_EQ(rows[i].at("holds"), holds ? "true" : "false");
      EXPECT_EQ(rows[i].at("end_year"), record == 1 ? "" : "2026");
      // The search time is repeated on every CSV row, while the JSON document gives it once.
      EXPECT_EQ(rows[i].at("search_year"), std::to_string(int(doc["search"]["year"])));
      EXPECT_EQ(rows[i].at("search_msec"), std::to_string(int(doc["search"]["msec"])));
    }
  }
}

// One CSV row per entry and band, each value the description's float32 and
// the summaries its slopes' and DC values' over the 96 positions.
TEST(TableFormats, DumpCsvRowsAreTheDescriptionsValues) {
  TempDir dir;
  const tb::Table table = sample_table();
  build(table, dir / "t.hdf");
  const auto r = run_osmi_l1({"table", "dump", "t.hdf", "--csv"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = read_csv(r.out);
  ASSERT_EQ(rows.size(), table.entries.size() * 8);
  // strtof rounds the decimal text straight to float, so the comparisons below can ask for exact
  // equality with the description.
  const auto f = [](const std::string &s) { return std::strtof(s.c_str(), nullptr); };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto &row = rows[i];
    // Rows run by entry and then by band: row 11 is entry 11 / 8 = 1, band 11 % 8 = 3.
    const tb::Entry &e = table.entries[i / 8];
    const int b = static_cast<int>(i % 8);
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(row.at("record"), std::to_string(i / 8));
    EXPECT_EQ(row.at("band"), std::to_string(b));
    // An eyear of 0 marks an open entry, whose end columns are left empty.
    EXPECT_EQ(row.at("open"), e.eyear == 0 ? "true" : "false");
    EXPECT_EQ(row.at("start_day"), std::to_string(e.sday));
    EXPECT_EQ(row.at("end_msec"), e.eyear == 0 ? "" : std::to_string(e.emsec));
    EXPECT_EQ(row.at("entry_year"), std::to_string(e.entry_year));
    EXPECT_EQ(f(row.at("eoffset")), e.eoffset);
    EXPECT_EQ(f(row.at("egain")), e.egain[b]);
    EXPECT_EQ(f(row.at("mirror")), e.mirror[b]);
    EXPECT_EQ(f(row.at("tempcorr")), e.tempcorr[b]);
    EXPECT_EQ(f(row.at("t_const")), e.t_const[b]);
    EXPECT_EQ(f(row.at("t_linear")), e.t_linear[b]);
    EXPECT_EQ(f(row.at("t_quadratic")), e.t_quadratic[b]);
    // The float32 text is the shortest that reads back.
    EXPECT_LE(row.at("egain").size(), 12u) << row.at("egain");
    for (const auto &[name, values] :
         {std::pair{"slopes", e.slopes.data()}, std::pair{"dcs", e.dcs.data()}}) {
      // The values lie band after band, 96 positions each, so band 3 starts at index 288.
      const float *v = values + b * 96;
      // The mean is compared exactly as a double, so the sum must be kept in double and taken in
      // position order; another order or a float sum could round differently.
      double sum = 0.0;
      for (int k = 0; k < 96; ++k) sum += v[k];
      EXPECT_EQ(f(row.at(std::string(name) + "_min")), *std::min_element(v, v + 96));
      EXPECT_EQ(f(row.at(std::string(name) + "_max")), *std::max_element(v, v + 96));
      EXPECT_EQ(std::strtod(row.at(std::string(name) + "_mean").c_str(), nullptr), sum / 96);
    }
  }
  const auto one = run_osmi_l1({"table", "dump", "t.hdf", "--csv", "--entry", "1"}, dir.path());
  ASSERT_EQ(one.status, 0);
  const auto one_rows = read_csv(one.out);
  ASSERT_EQ(one_rows.size(), 8u);
  // Row 8 of the full dump is entry 1, band 0. Equality of the whole row also shows that --entry
  // keeps the record number 1 and does not count from 0 again.
  EXPECT_EQ(one_rows[0], rows[8]);
  // The two formats exclude each other: a bad argument, status 2, with nothing printed.
  const auto both = run_osmi_l1({"table", "dump", "t.hdf", "--csv", "--json"}, dir.path());
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.out, "");
}

// The demo's summary in the three formats of one pass: the same statistics,
// corners and files; the JSON and CSV values read back as the text's.
TEST(SummaryFormats, DemoAndSimulate) {
  TempDir dir;
  const std::vector<std::string> pass = {"--granules", "2", "--lines", "10"};
  // Each run gets its own output directory, so its file list can be compared with what that run
  // reported. An empty flag asks for the plain text.
  const auto run = [&](const std::string &sub, const std::string &out, const char *flag) {
    std::vector<std::string> args = {sub, "--out", out};
    args.insert(args.end(), pass.begin(), pass.end());
    if (*flag) args.push_back(flag);
    return run_osmi_l1(args, dir.path());
  };
  const auto text = run("demo", "t", ""), js = run("demo", "j", "--json"),
             csv = run("demo", "c", "--csv");
  for (const auto *r : {&text, &js, &csv}) ASSERT_EQ(r->status, 0) << r->err;
  const json doc = json::parse(js.out);
  // 2 granules of 10 lines each.
  EXPECT_EQ(doc["lines"], 20);
  EXPECT_EQ(doc["pixels"], 1044);
  EXPECT_EQ(doc["table"]["entry_end"], "open");
  const auto rows = read_csv(csv.out);
  ASSERT_EQ(rows.size(), 8u);
  ASSERT_EQ(doc["bands"].size(), 8u);
  const std::vector<std::string> lines = lines_of(text.out);
  const auto band_line =
      std::find(lines.begin(), lines.end(), "band  calibrated min        max       mean");
  // Asserted because the lines after this heading are read through the iterator: band_line[1 + b]
  // is band b's.
  ASSERT_NE(band_line, lines.end()) << text.out;
  for (int b = 0; b < 8; ++b) {
    const json &j = doc["bands"][b];
    char expected[96];
    // The JSON carries more digits than the text, so its values are formatted in the text's own
    // layout, six significant digits, and the whole line is compared.
    std::snprintf(expected, sizeof expected, "  %d   %14.6g %10.6g %10.6g", b, double(j["min"]),
                  double(j["max"]), double(j["mean"]));
    EXPECT_EQ(band_line[1 + b], expected);
    EXPECT_EQ(rows[b].at("band"), std::to_string(b));
    for (const char *k : {"min", "max", "mean"})
      EXPECT_EQ(std::strtod(rows[b].at(k).c_str(), nullptr), double(j[k])) << b << k;
    EXPECT_LE(double(j["min"]), double(j["mean"]));
  }
  // The north-west corner, as the text shows it.
  const json &corner = doc["corners"]["first_line"][0];
  char ne[64];
  // The letters N and E are fixed in the pattern, so it fits a corner with northern latitude and
  // eastern longitude.
  std::snprintf(ne, sizeof ne, "pixel 1 %.3fN %.3fE", double(corner["lat_deg"]),
                double(corner["lon_deg"]));
  EXPECT_NE(text.out.find(ne), std::string::npos) << ne << "\n" << text.out;
  // The names are relative to the output directory. Together with the equal count below, this
  // shows that no written file goes unlisted, provided no name is repeated.
  for (const std::string f : doc["wrote"]) EXPECT_TRUE(fs::exists(dir / "j" / f)) << f;
  EXPECT_EQ(doc["wrote"].size(), files_in(dir / "j").size());

  // simulate: the granules JSON names are the files written, and CSV the same.
  const auto sj = run("simulate", "sj", "--json"), sc = run("simulate", "sc", "--csv");
  ASSERT_EQ(sj.status, 0) << sj.err;
  ASSERT_EQ(sc.status, 0) << sc.err;
  const json sim = json::parse(sj.out);
  // The table comes first and the granules follow in the document's order, which is the order the
  // CSV rows must have.
  std::vector<std::string> named = {sim["table"]};
  for (const std::string g : sim["granules"]) named.push_back(g);
  std::vector<std::string> from_csv;
  for (const auto &row : read_csv(sc.out)) from_csv.push_back(row.at("file"));
  EXPECT_EQ(from_csv, named);
  // Sorted only after the order has been compared with the CSV, because files_in returns sorted
  // names.
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, files_in(dir / "sj"));
  EXPECT_EQ(sim["table_entries"], 2);
}

// l1b: a summary per granule in the order of the inputs, the same from one
// process and from workers; nothing on standard output when a granule fails.
TEST(SummaryFormats, L1bGranules) {
  TempDir dir;
  ASSERT_EQ(
      run_osmi_l1({"simulate", "--out", "p", "--granules", "3", "--lines", "4"}, dir.path()).status,
      0);
  std::vector<std::string> inputs = files_in(dir / "p");
  // simulate writes its table beside the granules; it is taken out so that the inputs are the
  // three granules alone.
  inputs.erase(std::remove(inputs.begin(), inputs.end(), "sample_table.hdf"), inputs.end());
  ASSERT_EQ(inputs.size(), 3u);
  // Given out of order: the summaries follow the command line.
  std::swap(inputs[0], inputs[2]);
  // The inputs are captured by reference, so every run uses the swapped order. The output
  // directory is made first, and a fresh one per run avoids meeting existing files.
  const auto run = [&](const std::string &out, std::vector<std::string> extra) {
    fs::create_directories(dir / out);
    std::vector<std::string> args = {"l1b", "-o", out, "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const std::string &in : inputs) args.push_back("p/" + in);
    return run_osmi_l1(args, dir.path());
  };
  // One run is JSON without --jobs, the other CSV with three; checking both against the same
  // inputs covers the formats and the order under parallel work together.
  const auto js = run("a", {"--json"}), csv = run("b", {"--csv", "--jobs", "3"});
  ASSERT_EQ(js.status, 0) << js.err;
  ASSERT_EQ(csv.status, 0) << csv.err;
  const json doc = json::parse(js.out);
  const auto rows = read_csv(csv.out);
  ASSERT_EQ(doc["granules"].size(), 3u);
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    const json &g = doc["granules"][k];
    EXPECT_EQ(g["input"], "p/" + inputs[k]);
    EXPECT_EQ(rows[k].at("input"), "p/" + inputs[k]);
    EXPECT_TRUE(fs::exists(dir / std::string(g["output"]))) << g;
    EXPECT_TRUE(fs::exists(dir / rows[k].at("output"))) << rows[k].at("output");
    EXPECT_EQ(g["lines"], 4);
    EXPECT_EQ(g["pixels"], 1044);
    // dump() would put a JSON string in quotes, which the CSV field does not have, so strings are
    // taken by value and other values by their JSON text: 4 becomes "4".
    for (const char *key :
         {"lines", "pixels", "no_ground", "clipped", "entry_start", "entry_end", "table"})
      EXPECT_EQ(rows[k].at(key), g[key].is_string() ? std::string(g[key]) : g[key].dump()) << key;
  }
  // Plain output stays none; outputs that exist fail with nothing printed.
  EXPECT_EQ(run("c", {}).out, "");
  // Directory b already holds the three outputs and --force is not given, so the run fails and not
  // even the CSV header may appear.
  const auto again = run("b", {"--csv", "--jobs", "3"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
}

}  // namespace
