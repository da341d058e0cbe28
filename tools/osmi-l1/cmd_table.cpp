// SPDX-License-Identifier: MIT
// osmi-l1 table: see what a calibration table holds (dump), check it against
// the table format (check), see which entry the library selects for a time
// and why (select), and write a table from a JSON description (build).
#include <osmil1.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <tuple>

#include "cli.hpp"
#include "table/table_builder.hpp"
#include "table/table_inspect.hpp"
#include "table/table_json.hpp"

namespace osmi_cli {

namespace {

using nlohmann::ordered_json;
using osmil1::table::Entry;
using osmil1::table::TableError;
using osmil1::table::TableFile;

// The shortest decimal text that gives `f` back as a float32.
std::string fstr(float f) {
  char buf[32];
  for (int precision = 6; precision <= 9; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, static_cast<double>(f));
    if (std::strtof(buf, nullptr) == f) break;
  }
  return buf;
}

// `f` as a JSON number that prints as its shortest float32 text.
double fjson(float f) { return std::strtod(fstr(f).c_str(), nullptr); }

// A calendar-day triple as ISO-8601 UTC text, or "" when it is not one.
std::string triple_iso(int year, int day, long msec) {
  if (year == 0 || day < 1 || day > daysInYear(year) || msec < 0 || msec > 86399999) return "";
  int month = 0, mday = 0;
  getCalDay(year, day, &month, &mday);
  const long s = msec / 1000;
  return strf("%04d-%02d-%02dT%02ld:%02ld:%02ld.%03ldZ", year, month, mday, s / 3600, (s / 60) % 60,
              s % 60, msec % 1000);
}

std::string triple_text(int year, int day, long msec) {
  const std::string iso = triple_iso(year, day, msec);
  return strf("%d day %03d msec %ld", year, day, msec) +
         (iso.empty() ? "  (not a calendar day)" : "  (" + iso + ")");
}

// Every entry's parameters, read through the library's reader.
struct Parameters {
  float eoffset = 0;
  float egain[8], tempcorr[8], mirror[8], t_const[8], t_linear[8], t_quadratic[8];
  float slopes[768], dcs[768], scan_mod[1044];
};

Parameters read_parameters(const TableFile &t, int record) {
  Parameters p{};
  const int status =
      read_parm_data_osmi(t.file_id(), 0, record, &p.eoffset, p.egain, p.tempcorr, p.mirror,
                          p.t_const, p.t_linear, p.t_quadratic, p.slopes, p.dcs, p.scan_mod);
  if (status != OSMI_CAL_OK)
    fail(
        strf("%s: record %d: read_parm_data_osmi returned %d (%s); 'osmi-l1 table check %s' "
             "lists the table's problems",
             t.path().c_str(), record, status, cal_status_text(status), t.path().c_str()));
  return p;
}

struct Summary {
  float min, max;
  double mean;
};

Summary summarise(const float *v, int n) {
  Summary s{v[0], v[0], 0.0};
  for (int i = 0; i < n; ++i) {
    s.min = std::min(s.min, v[i]);
    s.max = std::max(s.max, v[i]);
    s.mean += v[i];
  }
  s.mean /= n;
  return s;
}

ordered_json summary_json(const Summary &s) {
  return {{"min", fjson(s.min)}, {"max", fjson(s.max)}, {"mean", s.mean}};
}

ordered_json triple_json(int year, int day, long msec) {
  ordered_json j = {{"year", year}, {"day", day}, {"msec", msec}};
  const std::string iso = triple_iso(year, day, msec);
  j["iso"] = iso.empty() ? ordered_json() : ordered_json(iso);
  return j;
}

std::vector<Entry> spans_or_fail(const TableFile &t) {
  try {
    return t.read_spans();
  } catch (const TableError &e) {
    fail(std::string(e.what()) + "; 'osmi-l1 table check " + t.path() +
         "' lists the table's problems");
  }
}

TableFile open_table(const std::string &path) {
  try {
    return TableFile(path);
  } catch (const TableError &e) {
    fail(e.what());
  }
}

// --- dump -------------------------------------------------------------------

struct DumpOptions {
  std::string table;
  int entry = -1;
  bool json = false;
};

int run_dump(const DumpOptions &o) {
  const TableFile t = open_table(o.table);
  const std::vector<Entry> spans = spans_or_fail(t);
  const bool entry_fields = t.named("CalTime").front()->field("entry_year") != nullptr;
  const int n = static_cast<int>(spans.size());
  if (o.entry >= n)
    bad_argument(strf("--entry %d: the table has %d entries (0..%d)", o.entry, n, n - 1));

  ordered_json doc = {{"table", o.table}, {"entries", ordered_json::array()}};
  if (!o.json) std::printf("%s: %d %s\n", o.table.c_str(), n, n == 1 ? "entry" : "entries");
  for (int i = 0; i < n; ++i) {
    if (o.entry >= 0 && i != o.entry) continue;
    const Entry &e = spans[static_cast<std::size_t>(i)];
    const bool open = e.eyear == 0;
    const Parameters p = read_parameters(t, i);
    const Summary sm = summarise(p.scan_mod, 1044);

    if (o.json) {
      ordered_json j = {
          {"record", i}, {"open", open}, {"start", triple_json(e.syear, e.sday, e.smsec)}};
      j["end"] = open ? ordered_json() : triple_json(e.eyear, e.eday, e.emsec);
      j["entry"] = entry_fields ? ordered_json{{"year", e.entry_year}, {"day", e.entry_day}}
                                : ordered_json();
      j["eoffset"] = fjson(p.eoffset);
      j["bands"] = ordered_json::array();
      for (int b = 0; b < 8; ++b) {
        j["bands"].push_back({{"band", b},
                              {"egain", fjson(p.egain[b])},
                              {"mirror", fjson(p.mirror[b])},
                              {"tempcorr", fjson(p.tempcorr[b])},
                              {"t_const", fjson(p.t_const[b])},
                              {"t_linear", fjson(p.t_linear[b])},
                              {"t_quadratic", fjson(p.t_quadratic[b])},
                              {"slopes", summary_json(summarise(p.slopes + b * 96, 96))},
                              {"dcs", summary_json(summarise(p.dcs + b * 96, 96))}});
      }
      j["scan_mod"] = summary_json(sm);
      if (o.entry >= 0) {
        ordered_json slopes = ordered_json::array(), dcs = ordered_json::array();
        for (int b = 0; b < 8; ++b) {
          ordered_json s = ordered_json::array(), d = ordered_json::array();
          for (int k = 0; k < 96; ++k) {
            s.push_back(fjson(p.slopes[b * 96 + k]));
            d.push_back(fjson(p.dcs[b * 96 + k]));
          }
          slopes.push_back(s);
          dcs.push_back(d);
        }
        ordered_json mod = ordered_json::array();
        for (float v : p.scan_mod) mod.push_back(fjson(v));
        j["values"] = {{"slopes", slopes}, {"dcs", dcs}, {"scan_mod", mod}};
      }
      doc["entries"].push_back(j);
      continue;
    }

    std::printf("\nentry %d: %s\n", i, open ? "open (eyear 0: valid from its start on)" : "closed");
    std::printf("  start    %s\n", triple_text(e.syear, e.sday, e.smsec).c_str());
    if (open)
      std::printf("  end      none (eday %d, emsec %d are not used)\n", e.eday, e.emsec);
    else
      std::printf("  end      %s\n", triple_text(e.eyear, e.eday, e.emsec).c_str());
    if (entry_fields) std::printf("  entry    year %d day %d\n", e.entry_year, e.entry_day);
    std::printf("  eoffset  %s\n", fstr(p.eoffset).c_str());
    std::printf("  %-4s %-12s %-12s %-12s %-12s %-12s %s\n", "band", "egain", "mirror", "tempcorr",
                "t_const", "t_linear", "t_quadratic");
    for (int b = 0; b < 8; ++b)
      std::printf("  %-4d %-12s %-12s %-12s %-12s %-12s %s\n", b, fstr(p.egain[b]).c_str(),
                  fstr(p.mirror[b]).c_str(), fstr(p.tempcorr[b]).c_str(),
                  fstr(p.t_const[b]).c_str(), fstr(p.t_linear[b]).c_str(),
                  fstr(p.t_quadratic[b]).c_str());
    std::printf("  %-4s %-38s %s\n", "band", "slopes over positions 0..95",
                "DC values over positions 0..95");
    for (int b = 0; b < 8; ++b) {
      const Summary s = summarise(p.slopes + b * 96, 96), d = summarise(p.dcs + b * 96, 96);
      std::printf(
          "  %-4d %-38s %s\n", b,
          strf("%s..%s mean %.6g", fstr(s.min).c_str(), fstr(s.max).c_str(), s.mean).c_str(),
          strf("%s..%s mean %.6g", fstr(d.min).c_str(), fstr(d.max).c_str(), d.mean).c_str());
    }
    std::printf("  scan modulation  %s..%s mean %.6g (1044 values)\n", fstr(sm.min).c_str(),
                fstr(sm.max).c_str(), sm.mean);
    if (o.entry >= 0) {
      for (const auto &[name, values] :
           {std::pair{"slopes", p.slopes}, std::pair{"DC values", p.dcs}}) {
        std::printf("  %s, band b at positions p..p+7:\n", name);
        for (int b = 0; b < 8; ++b)
          for (int k = 0; k < 96; k += 8) {
            std::printf("    band %d p %2d:", b, k);
            for (int j = 0; j < 8; ++j) std::printf(" %s", fstr(values[b * 96 + k + j]).c_str());
            std::printf("\n");
          }
      }
      std::printf("  scan modulation, values k..k+11:\n");
      for (int k = 0; k < 1044; k += 12) {
        std::printf("    k %4d:", k);
        for (int j = 0; j < 12; ++j) std::printf(" %s", fstr(p.scan_mod[k + j]).c_str());
        std::printf("\n");
      }
    }
  }
  if (o.json) std::printf("%s\n", doc.dump(2).c_str());
  return kExitOk;
}

// --- check ------------------------------------------------------------------

int run_check(const std::string &path) {
  const TableFile t = open_table(path);
  std::vector<std::string> problems = osmil1::table::check_table(t);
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
            strf("%s: vdata \"CalTime\", record %zu: get_index_osmi at its start "
                 "returns %d (%s)",
                 path.c_str(), i, index, cal_status_text(index)));
      Parameters p{};
      const int status = read_parm_data_osmi(t.file_id(), 0, static_cast<int>(i), &p.eoffset,
                                             p.egain, p.tempcorr, p.mirror, p.t_const, p.t_linear,
                                             p.t_quadratic, p.slopes, p.dcs, p.scan_mod);
      if (status != OSMI_CAL_OK)
        problems.push_back(strf("%s: record %zu: read_parm_data_osmi returns %d (%s)", path.c_str(),
                                i, status, cal_status_text(status)));
    }
  }
  for (const std::string &p : problems) std::printf("%s\n", p.c_str());
  if (!problems.empty()) {
    std::printf("%s: %zu %s\n", path.c_str(), problems.size(),
                problems.size() == 1 ? "problem" : "problems");
    return kExitFailure;
  }
  std::printf("%s: good: the eight vdatas, %zu %s\n", path.c_str(), entries,
              entries == 1 ? "entry" : "entries");
  return kExitOk;
}

// --- select -----------------------------------------------------------------

struct SelectOptions {
  std::string table;
  std::vector<long> start;
  long end_day = -1;
  long scan_msec = -1;
  bool end_day_given = false, scan_msec_given = false;
};

int run_select(const SelectOptions &o) {
  const auto int16 = [](long v, const char *what) {
    if (v < -32768 || v > 32767) bad_argument(strf("%s: %ld does not fit in 16 bits", what, v));
    return static_cast<std::int16_t>(v);
  };
  const std::int16_t start_year = int16(o.start[0], "--start YEAR");
  const std::int16_t start_day = int16(o.start[1], "--start DAY");
  if (o.start[2] < INT32_MIN || o.start[2] > INT32_MAX)
    bad_argument(strf("--start MSEC: %ld does not fit in 32 bits", o.start[2]));
  const std::int16_t end_day = o.end_day_given ? int16(o.end_day, "--end-day") : start_day;
  if (o.scan_msec_given && (o.scan_msec < INT32_MIN || o.scan_msec > INT32_MAX))
    bad_argument(strf("--scan-msec: %ld does not fit in 32 bits", o.scan_msec));
  const std::int32_t scan_msec =
      static_cast<std::int32_t>(o.scan_msec_given ? o.scan_msec : o.start[2]);

  const TableFile t = open_table(o.table);
  const std::vector<Entry> spans = spans_or_fail(t);

  // The roll-over rule: a scan before 12:00 of a data set that ends on
  // another day is searched on the end day, in the next year when the data
  // crossed the end of a year.
  std::int16_t year = start_year, day = start_day;
  std::printf("data start   %d day %03d, end day %03d, scan millisecond %d\n", start_year,
              start_day, end_day, scan_msec);
  if (end_day != start_day && scan_msec <= 43199999) {
    day = end_day;
    if (start_day > end_day) year = static_cast<std::int16_t>(start_year + 1);
    std::printf(
        "roll-over    end day %d differs from start day %d and the scan is before 12:00 "
        "(msec %d <= 43199999): search day %d%s\n",
        end_day, start_day, scan_msec, end_day,
        start_day > end_day ? strf(" of %d (start day > end day: the next year)", year).c_str()
                            : "");
  } else if (end_day != start_day) {
    std::printf(
        "roll-over    none: the scan is at or after 12:00 (msec %d >= 43200000): search "
        "the start day\n",
        scan_msec);
  } else {
    std::printf("roll-over    none: end day = start day: search the start day\n");
  }
  const auto t_search = std::make_tuple(year, day, scan_msec);
  std::printf("search time  %s\n", triple_text(year, day, scan_msec).c_str());
  std::printf(
      "entries      %zu, searched from the last record down; the first that holds the "
      "time is selected\n",
      spans.size());

  int chosen = -1;
  for (int i = static_cast<int>(spans.size()) - 1; i >= 0 && chosen < 0; --i) {
    const Entry &e = spans[static_cast<std::size_t>(i)];
    const auto s = std::make_tuple(e.syear, e.sday, e.smsec);
    const std::string start = strf("%d day %03d msec %d", e.syear, e.sday, e.smsec);
    std::string why;
    bool holds;
    if (e.eyear == 0) {
      holds = s <= t_search;
      why = "open from " + start + ": " +
            (holds ? "starts at or before the search time: holds"
                   : "starts after the search time: does not hold");
    } else {
      const auto en = std::make_tuple(e.eyear, e.eday, e.emsec);
      const std::string span = start + strf(" .. %d day %03d msec %d", e.eyear, e.eday, e.emsec);
      holds = s <= t_search && t_search <= en;
      why = "closed " + span + ": " +
            (s > t_search    ? std::string("starts after the search time: does not hold")
             : t_search > en ? std::string("ends before the search time: does not hold")
                             : std::string("start <= search time <= end: holds"));
    }
    std::printf("  entry %d    %s\n", i, why.c_str());
    if (holds) chosen = i;
  }

  std::int16_t cal_year = 0, cal_day = 0;
  std::int32_t cal_msec = 0;
  const int index = get_index_osmi(t.file_id(), start_year, start_day, end_day, scan_msec,
                                   &cal_year, &cal_day, &cal_msec);
  if (index == OSMI_CAL_ERR_NO_ENTRY && chosen < 0) {
    std::printf("selected     none\n");
    throw Failure(kExitNoResult,
                  strf("get_index_osmi returned %d: %s", index, cal_status_text(index)));
  }
  if (index < 0 && index != OSMI_CAL_ERR_NO_ENTRY)
    fail(strf("get_index_osmi returned %d: %s", index, cal_status_text(index)));
  if (index != chosen)
    fail(strf("get_index_osmi selected entry %d, the explanation above entry %d", index, chosen));
  std::printf("selected     entry %d (get_index_osmi returned %d), start %s\n", index, index,
              triple_text(cal_year, cal_day, cal_msec).c_str());
  return kExitOk;
}

// --- build ------------------------------------------------------------------

struct BuildOptions {
  std::string description, out;
  bool force = false;
};

std::string replace_all(std::string s, const std::string &from, const std::string &to) {
  for (std::size_t at = 0; !from.empty() && (at = s.find(from, at)) != std::string::npos;
       at += to.size())
    s.replace(at, from.size(), to);
  return s;
}

int run_build(const BuildOptions &o) {
  std::ifstream in(o.description, std::ios::binary);
  if (!in) fail(strf("cannot read %s", o.description.c_str()));
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) fail(strf("cannot read %s", o.description.c_str()));

  osmil1::table::Table table;
  try {
    table = osmil1::table::table_from_json(text.str(), o.description);
  } catch (const TableError &e) {
    fail(e.what());
  }

  Staging staging;
  const std::filesystem::path temp = staging.add(o.out, o.force);
  const std::string error = osmil1::table::build_table(table, temp.string());
  if (!error.empty())
    fail(strf("cannot write %s: %s", o.out.c_str(),
              replace_all(error, temp.string(), o.out).c_str()));
  try {
    // What build writes, check accepts.
    const TableFile written(temp.string());
    const std::vector<std::string> problems = osmil1::table::check_table(written);
    if (!problems.empty()) fail(replace_all(problems.front(), temp.string(), o.out));
  } catch (const TableError &e) {
    fail(replace_all(e.what(), temp.string(), o.out));
  }
  staging.commit();
  std::printf("wrote %s: %zu %s\n", o.out.c_str(), table.entries.size(),
              table.entries.size() == 1 ? "entry" : "entries");
  return kExitOk;
}

}  // namespace

void add_table_command(CLI::App &app, Action &action) {
  CLI::App *table = app.add_subcommand(
      "table", "Calibration tables: dump, check, select an entry, build from JSON");
  table->require_subcommand(1);

  auto d = std::make_shared<DumpOptions>();
  CLI::App *dump = table->add_subcommand(
      "dump",
      "Every entry of a table: its span, open or closed, and its parameters per band, "
      "with slopes and DC values summarised per band");
  dump->add_option("TABLE", d->table, "the HDF4 calibration table")->required();
  dump->add_option("--entry", d->entry,
                   "only entry N (its record number), with its slopes, DC "
                   "values and scan modulation in full")
      ->check(CLI::NonNegativeNumber)
      ->type_name("N");
  dump->add_flag("--json", d->json, "the same as one JSON document");
  dump->footer(
      "Examples:\n  osmi-l1 table dump out/demo/sample_table.hdf\n"
      "  osmi-l1 table dump out/demo/sample_table.hdf --entry 1 --json");
  dump->callback([d, &action] { action = [d] { return run_dump(*d); }; });

  auto c = std::make_shared<std::string>();
  CLI::App *check = table->add_subcommand(
      "check", "Check a table against every rule of the table format; one line per problem");
  check->add_option("TABLE", *c, "the HDF4 calibration table")->required();
  check->footer(
      "Checks the eight vdatas by name (\"CalTime\", \"Electronics\", \"Mirror\", \"Longterm\",\n"
      "\"TempCorr\", \"Slopes\", \"DCs\", \"ScanMod\"), each field's name, type and values per\n"
      "record, a record of each parameter vdata for every entry, and the spans: calendar days\n"
      "and milliseconds, and no closed entry that starts after its end. \"CalTime\"'s\n"
      "entry_year and entry_day may be absent. A table that passes is then read entry by\n"
      "entry with the library's own reader.\n"
      "Exit status 0 for a good table, 1 for a bad one.\n\n"
      "Example:\n  osmi-l1 table check out/demo/sample_table.hdf");
  check->callback([c, &action] { action = [c] { return run_check(*c); }; });

  auto s = std::make_shared<SelectOptions>();
  CLI::App *select = table->add_subcommand(
      "select", "Which entry get_index_osmi selects for a scan time, and why");
  select->add_option("TABLE", s->table, "the HDF4 calibration table")->required();
  select
      ->add_option("--start", s->start,
                   "the data's start: year, day of the year, millisecond "
                   "of the day")
      ->expected(3)
      ->required()
      ->option_text("YEAR DAY MSEC REQUIRED");
  auto *ed = select
                 ->add_option("--end-day", s->end_day,
                              "the data's end day, for the roll-over rule (default: the start "
                              "day)")
                 ->type_name("DAY");
  auto *sm = select
                 ->add_option("--scan-msec", s->scan_msec,
                              "millisecond of the day of the scan (default: the start's)")
                 ->type_name("MSEC");
  select->footer(
      "Exit status 3, with the library's status, when no entry holds the time.\n\n"
      "Examples:\n"
      "  osmi-l1 table select out/demo/sample_table.hdf --start 2026 172 36000000\n"
      "  osmi-l1 table select T.hdf --start 2025 365 80000000 --end-day 1 "
      "--scan-msec 1000");
  select->callback([s, ed, sm, &action] {
    s->end_day_given = ed->count() > 0;
    s->scan_msec_given = sm->count() > 0;
    action = [s] { return run_select(*s); };
  });

  auto b = std::make_shared<BuildOptions>();
  CLI::App *build = table->add_subcommand("build", "Write a table from a JSON description");
  build->add_option("DESCRIPTION", b->description, "the JSON description")->required();
  build->add_option("OUT", b->out, "the HDF4 table to write")->required();
  build->add_flag("--force", b->force, "replace OUT if it exists");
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
      "\"comment\" members are allowed anywhere. The table is written to a temporary file and\n"
      "renamed into place once it passes 'table check'.\n\n"
      "Example:\n  osmi-l1 table build tools/osmi-l1/sample_table.json sample.hdf");
  build->callback([b, &action] { action = [b] { return run_build(*b); }; });
}

}  // namespace osmi_cli
