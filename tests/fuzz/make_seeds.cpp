// SPDX-License-Identifier: MIT
// Writes the seed corpus of the table fuzzer into a directory: tables the
// fixture builder makes, well-formed and malformed. The entries cover the scan
// time that exercise_table.hpp asks for, so a well-formed seed loads in full.
//
//   osmil1_fuzz_seeds DIR
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture/table_builder.hpp"

namespace {

using osmil1::fixture::Container;
using osmil1::fixture::Entry;
using osmil1::fixture::FieldChange;
using osmil1::fixture::RecordCount;
using osmil1::fixture::StoredType;
using osmil1::fixture::Table;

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
  for (int b = 0; b < osmil1::fixture::kBands; ++b) {
    e.egain[b] = 100.0f + static_cast<float>(b + seed);
    e.mirror[b] = 1.0f + 0.003f * static_cast<float>(b);
    e.t_const[b] = 0.9f + 0.01f * static_cast<float>(b + seed);
    e.t_linear[b] = 1.3e-7f * static_cast<float>(b + 1);
    e.t_quadratic[b] = -3.1e-14f * static_cast<float>(b + 1);
    e.tempcorr[b] = 0.001f * static_cast<float>(b) - 0.003f;
    for (int p = 0; p < osmil1::fixture::kPositions; ++p) {
      const auto at = static_cast<std::size_t>(b * osmil1::fixture::kPositions + p);
      e.slopes[at] = 0.02f + 0.0001f * static_cast<float>(p + seed);
      e.dcs[at] = 20.0f + 0.1f * static_cast<float>(p) + static_cast<float>(b + seed);
    }
  }
  e.eoffset = 7.0f + static_cast<float>(seed);
  for (int i = 0; i < osmil1::fixture::kScanModValues; ++i) {
    e.scan_mod[static_cast<std::size_t>(i)] = 0.5f * static_cast<float>(i);
  }
  return e;
}

struct Seed {
  const char* name;
  Table table;
};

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
    const std::string error = osmil1::fixture::build_table(seed.table, path);
    if (!error.empty()) {
      std::fprintf(stderr, "%s: %s\n", seed.name, error.c_str());
      ++failed;
    }
    // The builder writes an external vdata's records beside the table; the
    // fuzzer sees only the table itself.
    std::filesystem::remove(osmil1::fixture::external_path(path, "Mirror"), ec);
  }
  return failed == 0 ? 0 : 1;
}
