// SPDX-License-Identifier: MIT
#include "table/table_json.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

namespace osmi_table {

namespace {

using nlohmann::json;

// Turns the JSON text of a calibration table into a Table, or throws TableError naming the source
// and the place at fault. table_from_json parses the text and hands each list item to
// Reader::entry, which checks the member names first and then converts the values through the
// typed readers. Once the whole list is read, span_problems checks the dates, and its first
// problem is mapped back to the JSON member that supplied the field. Reader holds only the source
// name; the place travels as `where`, which grows with each level.
class Reader {
 public:
  explicit Reader(std::string source) : source_(std::move(source)) {}

  // An empty `where` means the top level and drops out of the message: "desc.json: expected an
  // object". The checks below rely on this not returning, since they use the value straight
  // afterwards.
  [[noreturn]] void error(const std::string &where, const std::string &what) const {
    throw TableError(source_ + ": " + (where.empty() ? "" : where + ": ") + what);
  }

  // Runs before member() on the same value, because it establishes that j is an object whose keys
  // can be looked up.
  void only_members(const json &j, const std::string &where,
                    const std::set<std::string> &allowed) const {
    if (!j.is_object()) error(where, "expected an object");
    for (auto it = j.begin(); it != j.end(); ++it)
      if (it.key() != "comment" && !allowed.count(it.key()))
        error(where, "unknown member \"" + it.key() + "\"");
  }

  const json &member(const json &j, const std::string &where, const std::string &key) const {
    const auto it = j.find(key);
    if (it == j.end()) error(where, "missing member \"" + key + "\"");
    return *it;
  }

  template <typename Int>
  Int integer(const json &j, const std::string &where) const {
    // 1.0 is a float to the JSON library, so it is refused here as well.
    if (!j.is_number_integer())
      error(where, "expected a whole number, found " + std::string(j.type_name()));
    const auto v = j.get<long long>();
    // Compared as 64 bits before narrowing: a year of 40000 exceeds the 16-bit limit of 32767 and
    // is reported instead of changing value in the cast.
    if (v < std::numeric_limits<Int>::min() || v > std::numeric_limits<Int>::max())
      error(where, std::to_string(v) + " does not fit in " +
                       (sizeof(Int) == 2 ? "a 16-bit" : "a 32-bit") + " integer");
    return static_cast<Int>(v);
  }

  float number(const json &j, const std::string &where) const {
    if (!j.is_number()) error(where, "expected a number, found " + std::string(j.type_name()));
    const double v = j.get<double>();
    const float f = static_cast<float>(v);
    // A finite double can still exceed the float range: 1e39 becomes infinity in the cast and is
    // refused here.
    if (!std::isfinite(f)) error(where, "the number does not fit in a 32-bit float");
    return f;
  }

  // n numbers, or one number repeated n times.
  template <std::size_t N>
  void numbers(const json &j, const std::string &where, float *out, const char *what) const {
    if (j.is_number()) {
      const float v = number(j, where);
      for (std::size_t i = 0; i < N; ++i) out[i] = v;
      return;
    }
    if (!j.is_array() || j.size() != N)
      error(where, std::string("expected ") + what + " (" + std::to_string(N) +
                       " numbers) or one number" +
                       (j.is_array() ? ", found " + std::to_string(j.size()) + " items" : ""));
    for (std::size_t i = 0; i < N; ++i)
      out[i] = number(j[i], where + "[" + std::to_string(i) + "]");
  }

  // Per band and position: one number, or 8 items of 96 numbers or one number.
  void positions(const json &j, const std::string &where, float *out) const {
    if (j.is_number()) {
      const float v = number(j, where);
      for (int i = 0; i < kBands * kPositions; ++i) out[i] = v;
      return;
    }
    // A flat list of 768 numbers is refused, as the outer list needs one item per band. Each item
    // fills 96 places from b * 96, so band 2 covers out[192] to out[287].
    if (!j.is_array() || j.size() != kBands)
      error(where, "expected 8 bands (each 96 numbers or one number) or one number");
    for (int b = 0; b < kBands; ++b)
      numbers<kPositions>(j[b], where + "[" + std::to_string(b) + "]", out + b * kPositions,
                          "one band's positions 0 to 95");
  }

  // A null msec asks for a date without a time; "msec" and "iso" are then unknown members.
  void point(const json &j, const std::string &where, std::int16_t &year, std::int16_t &day,
             std::int32_t *msec) const {
    // "iso", written by 'table dump', repeats the numbers and is not read.
    only_members(j, where,
                 msec ? std::set<std::string>{"year", "day", "msec", "iso"}
                      : std::set<std::string>{"year", "day"});
    year = integer<std::int16_t>(member(j, where, "year"), where + ".year");
    day = integer<std::int16_t>(member(j, where, "day"), where + ".day");
    if (msec) *msec = integer<std::int32_t>(member(j, where, "msec"), where + ".msec");
  }

  Entry entry(const json &j, const std::string &where) const {
    // "record", "open", "bands", "scan_mod_summary" and "values", written by
    // 'table dump', repeat or summarise the members read and are not read.
    only_members(j, where,
                 {"start", "end", "entry", "eoffset", "egain", "mirror", "tempcorr", "t_const",
                  "t_linear", "t_quadratic", "slopes", "dcs", "scan_mod", "record", "open",
                  "bands", "scan_mod_summary", "values"});
    Entry e;
    point(member(j, where, "start"), where + ".start", e.syear, e.sday, &e.smsec);
    const json &end = member(j, where, "end");
    // An open entry is stored with end year 0, the mark span_problems() tests. Leaving "end" out
    // altogether is an error, not an open entry.
    if (end.is_null()) {
      e.eyear = 0;
      e.eday = 0;
      e.emsec = 0;
    } else {
      point(end, where + ".end", e.eyear, e.eday, &e.emsec);
      // point() accepts year 0, so without this test a written end could pass as an open entry and
      // skip the end checks.
      if (e.eyear == 0) error(where + ".end.year", "0 marks an open entry: write \"end\": null");
    }
    // contains() comes first because operator[] on a const json must not be given a missing key. A
    // null "entry" counts as absent.
    if (j.contains("entry") && !j["entry"].is_null())
      point(j["entry"], where + ".entry", e.entry_year, e.entry_day, nullptr);
    if (j.contains("eoffset")) e.eoffset = number(j["eoffset"], where + ".eoffset");
    const struct {
      const char *key;
      float *out;
    } bands[] = {{"egain", e.egain.data()},       {"mirror", e.mirror.data()},
                 {"tempcorr", e.tempcorr.data()}, {"t_const", e.t_const.data()},
                 {"t_linear", e.t_linear.data()}, {"t_quadratic", e.t_quadratic.data()}};
    for (const auto &b : bands)
      numbers<kBands>(member(j, where, b.key), where + "." + b.key, b.out, "bands 0 to 7");
    positions(member(j, where, "slopes"), where + ".slopes", e.slopes.data());
    positions(member(j, where, "dcs"), where + ".dcs", e.dcs.data());
    numbers<kScanModValues>(member(j, where, "scan_mod"), where + ".scan_mod", e.scan_mod.data(),
                            "values 0 to 1043");
    return e;
  }

 private:
  std::string source_;
};

}  // namespace

Table table_from_json(const std::string &text, const std::string &source) {
  const Reader r(source);
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::parse_error &e) {
    throw TableError(source + ": not valid JSON: " + e.what());
  }
  // "table", written by 'table dump', names the table dumped and is not read.
  r.only_members(doc, "", {"entries", "entry_fields", "table"});
  // Tested before value() below, which would throw the JSON library's own type error, not a
  // TableError, for a member of another type.
  if (doc.contains("entry_fields") && !doc["entry_fields"].is_boolean())
    r.error("entry_fields", "expected true or false");
  const bool with_entry_fields = doc.value("entry_fields", true);
  const json &list = r.member(doc, "", "entries");
  if (!list.is_array() || list.empty())
    r.error("entries", "expected a list of one or more entries");

  std::vector<Entry> entries;
  for (std::size_t i = 0; i < list.size(); ++i)
    entries.push_back(r.entry(list[i], "entries[" + std::to_string(i) + "]"));
  // error() throws, so only the first problem is reported. One with a null field concerns the
  // whole span and names just the entry.
  for (const SpanProblem &p : span_problems(entries)) {
    // The member of the description that gave the field at fault.
    const char *member = p.field == &format::kSday    ? ".start.day"
                         : p.field == &format::kSmsec ? ".start.msec"
                         : p.field == &format::kEday  ? ".end.day"
                         : p.field == &format::kEmsec ? ".end.msec"
                                                      : "";
    r.error("entries[" + std::to_string(p.record) + "]" + member, p.text);
  }
  Table table;
  table.entries = std::move(entries);
  // This only records that the two fields are to be omitted; dates read from "entry" stay in
  // table.entries.
  if (!with_entry_fields) {
    for (const format::FieldRun *field : {&format::kEntryYear, &format::kEntryDay}) {
      FieldChange omit;
      omit.vdata = kCalTimeName;
      omit.field = field->stem;
      omit.omit = true;
      table.field_changes.push_back(omit);
    }
  }
  return table;
}

}  // namespace osmi_table
