// SPDX-License-Identifier: MIT
// osmi-l1 table dump: every entry of a table, its span and its parameters as
// the library reads them, as text or as a JSON description that 'table
// build' reads back.
#include <osmil1.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli.hpp"
#include "json_text.hpp"
#include "stream.hpp"
#include "table_common.hpp"

namespace osmi_cli {

namespace {

using nlohmann::ordered_json;
using osmi_table::Entry;
using osmi_table::TableReader;
namespace format = osmi_table::format;

// The smallest, largest and mean value of a run of floats. The mean is held as a double because it
// is built by summing, which would lose digits in a float.
struct Summary {
  float min, max;
  double mean;
};

// Needs n of at least 1: v[0] seeds both extremes before the loop and the sum is divided by n. The
// loop starts at 0 again, not at 1, because v[0] still has to enter the sum. A NaN after the first
// value leaves min and max alone, since its comparisons are false, but makes the mean NaN.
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

// The extremes are table values and go through fjson like the other floats of the document, while
// the mean is a computed double and is written as it is.
ordered_json summary_json(const Summary &s) {
  return {{"min", fjson(s.min)}, {"max", fjson(s.max)}, {"mean", s.mean}};
}

// An entry of -1 stands for the whole table; a number from 0 up picks one record and also turns on
// the full listings. With json and csv both false the dump is text, and the option parser refuses
// the two together.
struct DumpOptions {
  std::string table;
  int entry = -1;
  bool json = false;
  bool csv = false;
};

// One CSV row: an entry's span and one band's parameters, its slopes and DC
// values summarised.
Record csv_row(const Entry &e, int record, bool entry_fields, const Parameters &p, int band) {
  Record r;
  const auto number = [&r](const char *name, double v) { r.number(name, v, "%.9f"); };
  // A value that does not apply still takes its place in the row as an empty field, so rows of
  // open and closed entries keep the same columns as the header.
  const auto optional = [&r](const char *name, bool given, long long v) {
    if (given)
      r.integer(name, v);
    else
      r.none(name);
  };
  // An end year of 0 marks an open entry, and the end day and millisecond are then left out
  // whatever they hold.
  const bool open = e.eyear == 0;
  r.integer("record", record);
  r.text("open", open ? "true" : "false");
  r.integer("start_year", e.syear);
  r.integer("start_day", e.sday);
  r.integer("start_msec", e.smsec);
  optional("end_year", !open, e.eyear);
  optional("end_day", !open, e.eday);
  optional("end_msec", !open, e.emsec);
  optional("entry_year", entry_fields, e.entry_year);
  optional("entry_day", entry_fields, e.entry_day);
  number("eoffset", fjson(p.eoffset));
  r.integer("band", band);
  number("egain", fjson(p.egain[band]));
  number("mirror", fjson(p.mirror[band]));
  number("tempcorr", fjson(p.tempcorr[band]));
  number("t_const", fjson(p.t_const[band]));
  number("t_linear", fjson(p.t_linear[band]));
  number("t_quadratic", fjson(p.t_quadratic[band]));
  // Slopes and DC values are flat arrays of 8 bands by 96 positions, so band b starts at b * 96:
  // band 2 covers elements 192 to 287 and band 7 ends at 767.
  const Summary s = summarise(p.slopes + band * 96, 96), d = summarise(p.dcs + band * 96, 96);
  number("slopes_min", fjson(s.min));
  number("slopes_max", fjson(s.max));
  number("slopes_mean", s.mean);
  number("dcs_min", fjson(d.min));
  number("dcs_max", fjson(d.max));
  number("dcs_mean", d.mean);
  return r;
}

// Reads the spans of the whole table first, then the parameters one entry at a time, and sends
// each entry down one of three paths: CSV rows, a JSON object added to `doc`, or text. The CSV and
// JSON paths end in `continue`, so the code after them is text only.
int run_dump(const DumpOptions &o) {
  const TableReader t = open_table(o.table);
  const std::vector<Entry> spans = spans_or_fail(t);
  // Decided once for the whole table by whether the field exists, not entry by entry. When it is
  // absent, the entry year and day come out as empty CSV fields, a JSON null, or no text line.
  const bool entry_fields =
      t.named(osmi_table::kCalTimeName).front()->field(format::kEntryYear.stem) != nullptr;
  const int n = static_cast<int>(spans.size());
  // The parser only limits --entry to 0..32767; the real upper limit is known once the table is
  // read. With 3 entries, 3 is refused and 2 is the last accepted, while the default of -1 passes.
  if (o.entry >= n)
    bad_argument(strf("--entry %d: the table has %d entries (0..%d)", o.entry, n, n - 1));

  ordered_json doc = {
      {"table", o.table}, {"entry_fields", entry_fields}, {"entries", ordered_json::array()}};
  // The header comes from a throwaway row built by csv_row itself, so the column names cannot
  // drift from the data rows; the values in that row are never printed.
  if (o.csv)
    std::printf("%s\n", csv_row(Entry{}, 0, entry_fields, Parameters{}, 0).header().c_str());
  if (!o.json && !o.csv)
    std::printf("%s: %d %s\n", o.table.c_str(), n, n == 1 ? "entry" : "entries");
  for (int i = 0; i < n; ++i) {
    // Skipping, rather than starting at the chosen entry, keeps i equal to the record number in
    // the output.
    if (o.entry >= 0 && i != o.entry) continue;
    const Entry &e = spans[static_cast<std::size_t>(i)];
    const bool open = e.eyear == 0;
    // Read after the skip, so that with --entry the parameters of the other records are not
    // loaded.
    const Parameters p = read_parameters(t, i);
    const Summary sm = summarise(p.scan_mod, 1044);

    if (o.csv) {
      // Eight rows per entry, one for each band, with the span and eoffset repeated on each. The
      // scan modulation belongs to no band and has no CSV column.
      for (int b = 0; b < 8; ++b)
        std::printf("%s\n", csv_row(e, i, entry_fields, p, b).line(Format::kCsv).c_str());
      continue;
    }

    if (o.json) {
      ordered_json j = {
          {"record", i}, {"open", open}, {"start", triple_json(e.syear, e.sday, e.smsec)}};
      // An open entry gets an explicit null here instead of its unused end day and millisecond, so
      // the key is present for both kinds of entry.
      j["end"] = open ? ordered_json() : triple_json(e.eyear, e.eday, e.emsec);
      j["entry"] = entry_fields ? ordered_json{{"year", e.entry_year}, {"day", e.entry_day}}
                                : ordered_json();
      j["eoffset"] = fjson(p.eoffset);
      // The parameters as 'table build' reads them, then their summaries.
      const auto list = [](const float *v, int n) {
        ordered_json a = ordered_json::array();
        for (int k = 0; k < n; ++k) a.push_back(fjson(v[k]));
        return a;
      };
      // Cuts a flat array of 768 values into 8 lists of 96, so that in the document the first
      // index is the band and the second the position.
      const auto per_band = [&](const float *v) {
        ordered_json a = ordered_json::array();
        for (int b = 0; b < 8; ++b) a.push_back(list(v + b * 96, 96));
        return a;
      };
      j["egain"] = list(p.egain, 8);
      j["mirror"] = list(p.mirror, 8);
      j["tempcorr"] = list(p.tempcorr, 8);
      j["t_const"] = list(p.t_const, 8);
      j["t_linear"] = list(p.t_linear, 8);
      j["t_quadratic"] = list(p.t_quadratic, 8);
      j["slopes"] = per_band(p.slopes);
      j["dcs"] = per_band(p.dcs);
      j["scan_mod"] = list(p.scan_mod, 1044);
      // A per-band view for readers: the scalars are repeated from the lists above, and slopes and
      // DC values appear only as summaries. A parameter added to the lists needs adding here as
      // well to show up per band.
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
      j["scan_mod_summary"] = summary_json(sm);
      // Only a single chosen entry gets this block. Its numbers are the same as in the full lists
      // above, gathered under one key.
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
    // The end day and millisecond of an open entry are still shown, marked as unused, so that what
    // the table stores stays visible.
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
      // Both arrays decay to pointers inside the pairs, which gives the two pairs one type and
      // lets a single loop print them. The pointers refer into `p`, which lives until the end of
      // this pass.
      for (const auto &[name, values] :
           {std::pair{"slopes", p.slopes}, std::pair{"DC values", p.dcs}}) {
        std::printf("  %s, band b at positions p..p+7:\n", name);
        // Twelve lines of eight values per band; the last starts at position 88 and ends at 95, so
        // k + j stays inside the band.
        for (int b = 0; b < 8; ++b)
          for (int k = 0; k < 96; k += 8) {
            std::printf("    band %d p %2d:", b, k);
            for (int j = 0; j < 8; ++j) std::printf(" %s", fstr(values[b * 96 + k + j]).c_str());
            std::printf("\n");
          }
      }
      std::printf("  scan modulation, values k..k+11:\n");
      // 1044 is 87 times 12, so the last line starts at 1032 and ends exactly at element 1043.
      // Another line width has to divide 1044 too, or the inner loop would read past the end.
      for (int k = 0; k < 1044; k += 12) {
        std::printf("    k %4d:", k);
        for (int j = 0; j < 12; ++j) std::printf(" %s", fstr(p.scan_mod[k + j]).c_str());
        std::printf("\n");
      }
    }
  }
  // The document is printed once, after the loop, so an error raised while reading an entry leaves
  // no half-written JSON on the output. Text and CSV are written as the loop goes.
  if (o.json) std::printf("%s\n", json_document(doc).c_str());
  return kExitOk;
}

}  // namespace

// The options are filled in during parsing and used later, when `action` runs, so they live in a
// shared pointer that both the callback and the action hold. `action` itself is captured by
// reference and must outlive the parse.
void add_table_dump_command(CLI::App &table, Action &action) {
  auto d = std::make_shared<DumpOptions>();
  CLI::App *dump = table.add_subcommand(
      "dump",
      "Every entry of a table: its span, open or closed, and its parameters per band, "
      "with slopes and DC values summarised per band");
  dump->add_option("TABLE", d->table, "the HDF4 calibration table (- for standard input)")
      ->required()
      ->check(kPath);
  dump->add_option("--entry", d->entry,
                   "only entry N (its record number), with its slopes, DC "
                   "values and scan modulation in full")
      ->check(CLI::Range(0, 32767))
      ->type_name("N");
  // The option is kept in a variable only so that --csv below can exclude it.
  auto *json = dump->add_flag("--json", d->json,
                              "the same as one JSON document, which 'table build' reads back as "
                              "the same table");
  dump->add_flag("--csv", d->csv,
                 "print CSV: a header line, then one row per entry and band: the entry's span, "
                 "eoffset, the band's parameters and its slopes' and DC values' min, max and "
                 "mean (the full values are in the JSON)")
      ->excludes(json);
  dump->footer(
      "Examples:\n  osmi-l1 table dump out/demo/sample_table.hdf\n"
      "  osmi-l1 table dump out/demo/sample_table.hdf --entry 1 --json");
  dump->callback([d, &action] { action = [d] { return run_dump(*d); }; });
}

}  // namespace osmi_cli
