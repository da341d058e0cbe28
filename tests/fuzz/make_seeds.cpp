// SPDX-License-Identifier: MIT
// Writes the seed corpus of the table fuzzer into a directory: tables the
// fixture builder makes, well-formed and malformed. The entries cover the scan
// time that exercise_table.hpp asks for, so a well-formed seed loads in full.
//
//   osmil1_fuzz_seeds DIR
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <hdf/hdf.h>

#include "fuzz/table_extras.hpp"
#include "table/table_builder.hpp"

namespace {

using osmi_table::Container;
using osmi_table::Entry;
using osmi_table::FieldChange;
using osmi_table::RecordCount;
using osmi_table::StoredType;
using osmi_table::Table;

// An entry from (syear, sday, 0), open or closed, with parameters that differ
// by seed and look like a real table's.
Entry entry(int seed, std::int16_t syear, std::int16_t sday, std::int16_t eyear = 0,
            std::int16_t eday = 0) {
  Entry e;
  e.syear = syear;
  e.sday = sday;
  e.eyear = eyear;
  e.eday = eday;
  e.emsec = eyear != 0 ? 86399999 : 0;
  e.entry_year = static_cast<std::int16_t>(1995 + seed);
  e.entry_day = static_cast<std::int16_t>(seed + 1);
  for (int b = 0; b < osmi_table::kBands; ++b) {
    e.egain[b] = 100.0f + static_cast<float>(b + seed);
    e.mirror[b] = 1.0f + 0.003f * static_cast<float>(b);
    e.t_const[b] = 0.9f + 0.01f * static_cast<float>(b + seed);
    e.t_linear[b] = 1.3e-7f * static_cast<float>(b + 1);
    e.t_quadratic[b] = -3.1e-14f * static_cast<float>(b + 1);
    e.tempcorr[b] = 0.001f * static_cast<float>(b) - 0.003f;
    for (int p = 0; p < osmi_table::kPositions; ++p) {
      const auto at = static_cast<std::size_t>(b * osmi_table::kPositions + p);
      e.slopes[at] = 0.02f + 0.0001f * static_cast<float>(p + seed);
      e.dcs[at] = 20.0f + 0.1f * static_cast<float>(p) + static_cast<float>(b + seed);
    }
  }
  e.eoffset = 7.0f + static_cast<float>(seed);
  for (int i = 0; i < osmi_table::kScanModValues; ++i) {
    e.scan_mod[static_cast<std::size_t>(i)] = 0.5f * static_cast<float>(i);
  }
  return e;
}

// What is done to a built table with HDF4 itself: the shapes a table takes
// when a maintainer's tool appends records or sets attributes.
enum class After {
  nothing,
  append_caltime,
  attributes,
  data_set,
  vgroup,
  no_interlace,
  all,
  all_data_groups_only,
  compressed_data_set,
  chunked_data_set
};

struct Seed {
  const char* name;
  Table table;
  After after = After::nothing;
};

// Appends one more record to "CalTime", which HDF4 keeps in linked blocks
// from then on: the first entry's start, closed at the end of that day, so
// that it covers no time the tables are asked about.
bool append_caltime(const std::string& path) {
  const int32 f = Hopen(path.c_str(), DFACC_WRITE, 0);
  if (f == FAIL) return false;
  bool ok = Vstart(f) != FAIL;
  const int32 ref = VSfind(f, "CalTime");
  const int32 vs = ok && ref > 0 ? VSattach(f, ref, "w") : FAIL;
  const char fields[] = "syear,sday,smsec,eyear,eday,emsec,entry_year,entry_day";
  unsigned char record[20];
  ok = vs != FAIL && VSsetfields(vs, fields) == SUCCEED;
  const int32 n = ok ? VSelts(vs) : 0;
  ok = ok && n > 0 && VSseek(vs, 0) == 0 && VSread(vs, record, 1, FULL_INTERLACE) == 1;
  if (ok) {
    // The record in memory: syear, sday (int16), smsec (int32), eyear, eday
    // (int16), emsec (int32), entry_year, entry_day (int16).
    const std::int32_t last_msec = 86399999;
    std::memcpy(record + 8, record, 4);  // eyear, eday = syear, sday
    std::memcpy(record + 12, &last_msec, 4);
  }
  ok = ok && VSseek(vs, n) == n && VSwrite(vs, record, 1, FULL_INTERLACE) == 1;
  if (vs != FAIL) VSdetach(vs);
  Vend(f);
  return Hclose(f) != FAIL && ok;
}

// Sets an attribute on "CalTime" and one on its field smsec: the vdata
// header then takes its longer form.
bool set_attributes(const std::string& path) {
  const int32 f = Hopen(path.c_str(), DFACC_WRITE, 0);
  if (f == FAIL) return false;
  bool ok = Vstart(f) != FAIL;
  const int32 ref = VSfind(f, "CalTime");
  const int32 vs = ok && ref > 0 ? VSattach(f, ref, "w") : FAIL;
  std::int32_t version = 3;
  int32 index = -1;
  ok = vs != FAIL && VSsetattr(vs, _HDF_VDATA, "version", DFNT_INT32, 1, &version) == SUCCEED &&
       VSfindex(vs, "smsec", &index) == SUCCEED &&
       VSsetattr(vs, index, "units", DFNT_CHAR8, 2, "ms") == SUCCEED;
  if (vs != FAIL) VSdetach(vs);
  Vend(f);
  return Hclose(f) != FAIL && ok;
}

std::vector<Seed> seeds() {
  const std::vector<Entry> one = {entry(0, 2000, 1)};
  const std::vector<Entry> three = {entry(0, 2000, 1), entry(1, 2001, 1, 2001, 365),
                                    entry(2, 2002, 1)};
  auto with = [&](const std::vector<Entry>& entries, auto change) {
    Table t;
    t.entries = entries;
    change(t);
    return t;
  };
  const auto same = [](Table&) {};
  std::vector<Seed> s;
  s.push_back({"one-open-entry", with(one, same)});
  s.push_back({"three-entries", with(three, same)});
  s.push_back({"no-entry-covers", with({entry(0, 2010, 1)}, same)});
  s.push_back({"empty-caltime", with(three, [](Table& t) {
                 t.record_counts = {RecordCount{"CalTime", 0}};
               })});
  s.push_back({"no-scanmod", with(three, [](Table& t) { t.omit_vdatas = {"ScanMod"}; })});
  s.push_back({"no-caltime", with(one, [](Table& t) { t.omit_vdatas = {"CalTime"}; })});
  s.push_back({"smsec-float64", with(three, [](Table& t) {
                 t.field_changes = {{"CalTime", "smsec", false, StoredType::float64, 1}};
               })});
  s.push_back({"slope-order-7", with(one, [](Table& t) {
                 t.field_changes = {{"Slopes", "slope3_40", false, StoredType::float32, 7}};
               })});
  s.push_back({"no-tempc5", with(one, [](Table& t) {
                 t.field_changes = {{"TempCorr", "tempc5", true}};
               })});
  s.push_back({"no-entry-year-day", with(three, [](Table& t) {
                 t.field_changes = {{"CalTime", "entry_year", true}, {"CalTime", "entry_day", true}};
               })});
  s.push_back({"dcs-short", with(three, [](Table& t) {
                 t.record_counts = {RecordCount{"DCs", 1}};
               })});
  s.push_back({"caltime-claims-more", with(three, [](Table& t) {
                 t.claimed_caltime_records = 1000;
               })});
  s.push_back({"external-mirror", with(one, [](Table& t) { t.external_vdata = "Mirror"; })});
  s.push_back({"linked-caltime", with(three, same), After::append_caltime});
  s.push_back({"attributes", with(three, same), After::attributes});
  s.push_back({"data-set", with(three, same), After::data_set});
  s.push_back({"vgroup", with(three, same), After::vgroup});
  s.push_back({"compressed-data-set", with(three, same), After::compressed_data_set});
  s.push_back({"chunked-data-set", with(three, same), After::chunked_data_set});
  s.push_back({"no-interlace-mirror", with(three, same), After::no_interlace});
  s.push_back({"everything", with(three, same), After::all});
  // The same, its data sets read from their data groups and dimension
  // records.
  s.push_back({"everything-data-groups", with(three, same), After::all_data_groups_only});
  s.push_back({"not-hdf", with(one, [](Table& t) { t.container = Container::not_hdf; })});
  s.push_back({"truncated-header", with(one, [](Table& t) {
                 t.container = Container::truncated;
                 t.truncate_to = 700;
               })});
  s.push_back({"truncated-records", with(three, [](Table& t) {
                 t.container = Container::truncated;
                 t.truncate_to = 20000;
               })});
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  int failed = 0;
  for (const Seed& seed : seeds()) {
    const std::string path = (dir / (std::string(seed.name) + ".hdf")).string();
    std::string error = osmi_table::build_table(seed.table, path);
    if (error.empty() && seed.after == After::append_caltime && !append_caltime(path)) {
      error = "cannot append to CalTime";
    }
    if (error.empty() && seed.after == After::attributes && !set_attributes(path)) {
      error = "cannot set attributes";
    }
    const bool groups_only = seed.after == After::all_data_groups_only;
    const bool all = seed.after == After::all || groups_only;
    if (error.empty() && (all || seed.after == After::data_set) &&
        !osmil1::extras::add_data_set(path)) {
      error = "cannot add a data set";
    }
    if (error.empty() && (all || seed.after == After::vgroup) &&
        osmil1::extras::add_vgroup(path) < 0) {
      error = "cannot add a vgroup";
    }
    if (error.empty() && seed.after == After::compressed_data_set &&
        !osmil1::extras::add_compressed_data_set(path)) {
      error = "cannot add a compressed data set";
    }
    if (error.empty() && seed.after == After::chunked_data_set &&
        !osmil1::extras::add_chunked_data_set(path)) {
      error = "cannot add a chunked data set";
    }
    if (error.empty() && seed.after == After::no_interlace &&
        !osmil1::extras::store_no_interlace(path, "Mirror")) {
      error = "cannot store Mirror NO_INTERLACE";
    }
    if (error.empty() && all && !osmil1::extras::add_data_set(path, true)) {
      error = "cannot add a data set with an unlimited dimension";
    }
    if (error.empty() && all && !append_caltime(path)) error = "cannot append to CalTime";
    if (error.empty() && groups_only && !osmil1::extras::drop_file_vgroup(path)) {
      error = "cannot drop the file's vgroup";
    }
    if (!error.empty()) {
      std::fprintf(stderr, "%s: %s\n", seed.name, error.c_str());
      ++failed;
    }
    // The builder writes an external vdata's records beside the table; the
    // fuzzer sees only the table itself.
    std::filesystem::remove(osmi_table::external_path(path, "Mirror"), ec);
  }
  return failed == 0 ? 0 : 1;
}
