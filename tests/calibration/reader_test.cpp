// SPDX-License-Identifier: MIT
// The calibration table reader: entry selection with its roll-over rule, the
// layout of what a load returns, and every way a table can fail to load, with
// what the outputs hold afterwards.
#include <gtest/gtest.h>
#include <hdf/hdf.h>
#include <osmil1.h>
#include <sys/mman.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

#include "calibration/calibration_support.hpp"

namespace {

using namespace osmil1_test;
using osmi_table::Container;
using osmi_table::FieldChange;
using osmi_table::RecordCount;
using osmi_table::StoredType;

// The entries of the selection cases. Records are numbered from 0.
std::vector<Entry> selection_entries() {
  return {
      entry(0, 2000, 1, 0),                         // 0: open from 2000
      entry(1, 2001, 100, 0, 2001, 100, 86399999),  // 1: day 100 of 2001
      entry(2, 2001, 101, 0, 2001, 101, 86399999),  // 2: day 101 of 2001
      entry(3, 2001, 200, 43200000, 2030, 1, 0),    // 3: from noon of 2001 day 200
      entry(4, 2002, 1, 0, 2002, 1, 5000),          // 4: first 5 s of 2002
      entry(5, 2005, 50, 1000),                     // 5: open from 2005 day 50, 1 s
      entry(6, 2006, 10, 0, 2006, 10, 7777),        // 6: ends at 7777 ms
      entry(7, 2007, 1, 0, 2007, 365, 0),           // 7: all of 2007
      entry(8, 2007, 100, 0, 2007, 100, 86399999),  // 8: 2007 day 100, inside 7
      entry(9, -32768, 1, 0, -32768, 1, 86399999),  // 9: year -32768
  };
}

// Expected record numbers, from the roll-over rule and the search from the
// last record down.
struct SelectionCase {
  std::int16_t start_year, start_day, end_day;
  std::int32_t scan_msec;
  int expected;
  const char* why;
};
const SelectionCase kSelectionCases[] = {
    {2001, 100, 101, 43199999, 2, "before noon: end_day is searched"},
    {2001, 100, 101, 43200000, 1, "from noon: start_day is searched"},
    {2001, 365, 1, 0, 4, "across the year's end: day 1 of the next year"},
    {2001, 365, 1, 43200000, 3, "after noon the year stays"},
    {2001, 100, 100, 0, 1, "equal days: start day, midnight"},
    {2001, 100, 100, 86399999, 1, "equal days: start day, last millisecond"},
    {2001, 101, 101, 0, 2, "equal days, other day"},
    {2001, 200, 200, 43199999, 0, "a start later on the same day is not selected"},
    {2001, 200, 200, 43200000, 3, "a closed entry's start is inclusive"},
    {2005, 50, 50, 1000, 5, "an open entry whose start equals T"},
    {2005, 50, 50, 999, 3, "one millisecond before an open entry's start"},
    {2006, 10, 10, 7777, 6, "a closed entry whose end equals T"},
    {2006, 10, 10, 7778, 5, "one millisecond after a closed entry's end"},
    {2007, 100, 100, 5, 8, "two entries hold T: the higher record"},
    {2007, 99, 99, 5, 7, "only the wider entry holds T"},
    {1999, 1, 1, 0, OSMI_CAL_ERR_NO_ENTRY, "before every entry"},
    {32767, 365, 1, 0, 9, "the year after 32767 is the 16-bit year -32768"},
};

TEST(Selection, RollOverAndSearchFromTheLastRecord) {
  const std::vector<Entry> entries = selection_entries();
  const std::string path = build(table_of(entries));
  ASSERT_FALSE(path.empty());
  const int32 file_id = Hopen(path.c_str(), DFACC_READ, 0);
  ASSERT_GE(file_id, 0);
  Vstart(file_id);
  for (const SelectionCase& c : kSelectionCases) {
    std::int16_t year = -1, day = -1;
    std::int32_t msec = -1;
    const int got = get_index_osmi(file_id, c.start_year, c.start_day, c.end_day, c.scan_msec,
                                   &year, &day, &msec);
    EXPECT_EQ(got, c.expected) << c.why;
    if (c.expected >= 0 && got == c.expected) {
      EXPECT_EQ(year, entries[c.expected].syear) << c.why;
      EXPECT_EQ(day, entries[c.expected].sday) << c.why;
      EXPECT_EQ(msec, entries[c.expected].smsec) << c.why;
    } else {
      EXPECT_EQ(year, -1) << c.why;
      EXPECT_EQ(day, -1) << c.why;
      EXPECT_EQ(msec, -1) << c.why;
    }
  }
  Vend(file_id);
  Hclose(file_id);
}

TEST(Selection, OneOpenEntryCoversEverythingFromItsStart) {
  // eday and emsec of an open entry may hold anything.
  const std::string path = build(table_of({entry(0, 2003, 40, 500, 0, -7, -99)}));
  ASSERT_FALSE(path.empty());
  Outputs o;
  EXPECT_EQ(o.load(path.c_str(), 2003, 40, 40, 500), 0);
  EXPECT_EQ(Outputs().load(path.c_str(), 2003, 40, 40, 499), OSMI_CAL_ERR_NO_ENTRY);
  EXPECT_EQ(Outputs().load(path.c_str(), 32767, 366, 366, 86399999), 0);
}

TEST(Load, OutputsHoldTheSelectedRecordInTheFormatsLayout) {
  // Each value of each entry is distinct, so a value from another record, band,
  // position or field shows.
  const std::vector<Entry> entries = {entry(0, 2000, 1, 0), entry(1, 2001, 1, 123),
                                      entry(2, 2002, 1, 0, 2002, 2, 0)};
  const std::string path = build(table_of(entries));
  ASSERT_FALSE(path.empty());
  Outputs o;
  ASSERT_EQ(o.load(path.c_str(), 2001, 300, 300, 0), 0);
  expect_groups(o, entries[1], kAll);
}

// Failed loads of a three-entry table (the call selects record 2), and which
// groups of outputs the load had written when it failed.
struct FailureCase {
  const char* name;
  Table table;
  int status;
  unsigned written;
};

Table base_with(const std::function<void(Table&)>& change) {
  Table t = table_of({entry(0, 2000, 1, 0), entry(1, 2001, 1, 0), entry(2, 2002, 1, 0)});
  change(t);
  return t;
}

std::vector<FailureCase> failure_cases() {
  const unsigned before_mirror = kStart | kElectronics;
  const unsigned before_temp = before_mirror | kMirror | kTConst | kTLinear | kTQuadratic;
  const unsigned before_slopes = before_temp | kTempCorr;
  auto omit = [](const char* vdata) { return [=](Table& t) { t.omit_vdatas = {vdata}; }; };
  auto field = [](const char* vdata, const char* name, StoredType type, std::int32_t order) {
    return [=](Table& t) { t.field_changes = {FieldChange{vdata, name, false, type, order}}; };
  };
  auto drop = [](const char* vdata, const char* name) {
    return [=](Table& t) {
      t.field_changes.push_back(FieldChange{vdata, name, true, StoredType::float32, 1});
    };
  };
  constexpr StoredType i16 = StoredType::int16, i32 = StoredType::int32, f32 = StoredType::float32,
                       f64 = StoredType::float64;
  return {
      {"no CalTime", base_with(omit("CalTime")), OSMI_CAL_ERR_READ, 0},
      {"no Electronics", base_with(omit("Electronics")), OSMI_CAL_ERR_READ, kStart},
      {"no Mirror", base_with(omit("Mirror")), OSMI_CAL_ERR_READ, before_mirror},
      {"no Longterm", base_with(omit("Longterm")), OSMI_CAL_ERR_READ, before_mirror | kMirror},
      {"no TempCorr", base_with(omit("TempCorr")), OSMI_CAL_ERR_READ, before_temp},
      {"no Slopes", base_with(omit("Slopes")), OSMI_CAL_ERR_READ, before_slopes},
      {"no DCs", base_with(omit("DCs")), OSMI_CAL_ERR_READ, before_slopes | kSlopes},
      {"no ScanMod", base_with(omit("ScanMod")), OSMI_CAL_ERR_READ, kAll & ~kScanMod},
      // A field of another type or order is rejected before its read, so
      // its group stays untouched.
      {"smsec int16", base_with(field("CalTime", "smsec", i16, 1)), OSMI_CAL_ERR_READ, 0},
      {"syear int32", base_with(field("CalTime", "syear", i32, 1)), OSMI_CAL_ERR_READ, 0},
      {"eday order 2", base_with(field("CalTime", "eday", i16, 2)), OSMI_CAL_ERR_READ, 0},
      {"no emsec", base_with(drop("CalTime", "emsec")), OSMI_CAL_ERR_READ, 0},
      {"eoffset order 2", base_with(field("Electronics", "eoffset", f32, 2)), OSMI_CAL_ERR_READ,
       kStart},
      {"mirror3 float64", base_with(field("Mirror", "mirror3", f64, 1)), OSMI_CAL_ERR_READ,
       before_mirror},
      {"no t_quadratic7", base_with(drop("Longterm", "t_quadratic7")), OSMI_CAL_ERR_READ,
       before_mirror | kMirror | kTConst | kTLinear},
      {"tempc0 int32", base_with(field("TempCorr", "tempc0", i32, 1)), OSMI_CAL_ERR_READ,
       before_temp},
      {"slope7_88 order 9", base_with(field("Slopes", "slope7_88", f32, 9)), OSMI_CAL_ERR_READ,
       before_slopes},
      {"dc3_40 order 4", base_with(field("DCs", "dc3_40", f32, 4)), OSMI_CAL_ERR_READ,
       before_slopes | kSlopes},
      {"sm1032 order 13", base_with(field("ScanMod", "sm1032", f32, 13)), OSMI_CAL_ERR_READ,
       kAll & ~kScanMod},
      {"sm0 int32", base_with(field("ScanMod", "sm0", i32, 12)), OSMI_CAL_ERR_READ,
       kAll & ~kScanMod},
      {"egain0 int16", base_with(field("Electronics", "egain0", i16, 1)), OSMI_CAL_ERR_READ,
       kStart},
      {"t_linear4 order 2", base_with(field("Longterm", "t_linear4", f32, 2)),
       OSMI_CAL_ERR_READ, before_mirror | kMirror | kTConst},
      {"no slope0_00", base_with(drop("Slopes", "slope0_00")), OSMI_CAL_ERR_READ, before_slopes},
      {"no dc7_88", base_with(drop("DCs", "dc7_88")), OSMI_CAL_ERR_READ, before_slopes | kSlopes},
      // Record counts: an empty CalTime, a parameter vdata without the
      // selected record, a header claiming records it does not have.
      {"empty CalTime", base_with([](Table& t) {
         t.record_counts = {RecordCount{"CalTime", 0}};
       }),
       OSMI_CAL_ERR_NO_ENTRY, 0},
      {"DCs of 2 records", base_with([](Table& t) {
         t.record_counts = {{"DCs", 2}};
       }),
       OSMI_CAL_ERR_READ, before_slopes | kSlopes},
      {"Electronics of 2 records", base_with([](Table& t) {
         t.record_counts = {{"Electronics", 2}};
       }),
       OSMI_CAL_ERR_READ, kStart},
      {"Longterm of 1 record", base_with([](Table& t) {
         t.record_counts = {{"Longterm", 1}};
       }),
       OSMI_CAL_ERR_READ, before_mirror | kMirror},
      {"ScanMod of 0 records", base_with([](Table& t) {
         t.record_counts = {{"ScanMod", 0}};
       }),
       OSMI_CAL_ERR_READ, kAll & ~kScanMod},
      {"CalTime claims 4 records", base_with([](Table& t) { t.claimed_caltime_records = 4; }),
       OSMI_CAL_ERR_READ, 0},
      {"CalTime claims 2^31 - 1 records",
       base_with([](Table& t) { t.claimed_caltime_records = 2147483647; }), OSMI_CAL_ERR_READ, 0},
      // Records in an external file are not followed.
      {"external Slopes", base_with([](Table& t) { t.external_vdata = "Slopes"; }),
       OSMI_CAL_ERR_READ, before_slopes},
      // A time before every entry.
      {"no entry covers", base_with([](Table& t) { t.entries = {entry(0, 2003, 1, 0)}; }),
       OSMI_CAL_ERR_NO_ENTRY, 0},
      // Files that are not tables.
      {"not HDF", base_with([](Table& t) { t.container = Container::not_hdf; }), OSMI_CAL_ERR_FILE,
       0},
      {"cut to 100 bytes", base_with([](Table& t) {
         t.container = Container::truncated;
         t.truncate_to = 100;
       }),
       OSMI_CAL_ERR_FILE, 0},
      {"cut to 0 bytes", base_with([](Table& t) {
         t.container = Container::truncated;
         t.truncate_to = 0;
       }),
       OSMI_CAL_ERR_FILE, 0},
  };
}

TEST(Load, EveryFailureHasItsStatusAndWritesTheGroupsReadBeforeIt) {
  const Entry selected = entry(2, 2002, 1, 0);
  for (const FailureCase& c : failure_cases()) {
    const std::string path = build(c.table, "failure");
    ASSERT_FALSE(path.empty()) << c.name;
    const int fds = open_fds();
    Outputs o;
    EXPECT_EQ(o.load(path.c_str(), 2002, 5, 5, 1000), c.status) << c.name;
    EXPECT_EQ(open_fds(), fds) << c.name << ": the table must be closed";
    SCOPED_TRACE(c.name);
    // The entry's start and the groups read before the failing one hold the
    // selected entry's values; the failing group and later ones are
    // untouched (every field is checked before its read).
    expect_groups(o, selected, c.written);
  }
}

TEST(Load, TablesThatOnlyLookDifferentStillLoad) {
  // entry_year and entry_day take no part: missing or of another shape, the
  // load succeeds.
  const Table cases[] = {
      base_with([](Table& t) {
        t.field_changes = {{"CalTime", "entry_year", true, StoredType::int16, 1},
                           {"CalTime", "entry_day", true, StoredType::int16, 1}};
      }),
      base_with([](Table& t) {
        t.field_changes = {{"CalTime", "entry_year", false, StoredType::float64, 3},
                           {"CalTime", "entry_day", false, StoredType::int32, 1}};
      }),
      // A parameter vdata needs records only up to the selected one.
      base_with([](Table& t) {
        t.record_counts = {{"ScanMod", 3}, {"Mirror", 3}};
      }),
  };
  for (const Table& t : cases) {
    const std::string path = build(t);
    ASSERT_FALSE(path.empty());
    Outputs o;
    EXPECT_EQ(o.load(path.c_str(), 2002, 5, 5, 1000), 0);
    expect_groups(o, t.entries[2], kAll);
  }
}

// Values stored in other byte orders than HDF's big-endian one: "Mirror"
// written by HDF4 as little-endian float32 (DFNT_LFLOAT32) and "TempCorr"
// in the machine's order (DFNT_NFLOAT32), in place of the builder's. Both
// load with the entry's values, and the same through HDF4 (Outputs::load).
TEST(Load, ValuesStoredLittleEndianOrInTheMachinesOrderLoad) {
  const Table t = base_with([](Table& t) { t.omit_vdatas = {"Mirror", "TempCorr"}; });
  const std::string path = build(t, "byte-orders");
  ASSERT_FALSE(path.empty());
  const int32 f = Hopen(path.c_str(), DFACC_WRITE, 0);
  ASSERT_NE(f, FAIL);
  Vstart(f);
  const auto add = [&](const char* name, const char* stem, int32 type,
                       std::array<float, 8> Entry::*values) {
    const int32 vs = VSattach(f, -1, "w");
    ASSERT_NE(vs, FAIL);
    std::string fields;
    for (int b = 0; b < 8; ++b) {
      const std::string field = stem + std::to_string(b);
      ASSERT_EQ(VSfdefine(vs, field.c_str(), type, 1), SUCCEED);
      fields += (b ? "," : "") + field;
    }
    ASSERT_EQ(VSsetname(vs, name), SUCCEED);
    ASSERT_EQ(VSsetfields(vs, fields.c_str()), SUCCEED);
    std::vector<float> records;
    for (const Entry& e : t.entries) {
      records.insert(records.end(), (e.*values).begin(), (e.*values).end());
    }
    EXPECT_EQ(VSwrite(vs, reinterpret_cast<const uint8*>(records.data()),
                      static_cast<int32>(t.entries.size()), FULL_INTERLACE),
              static_cast<int32>(t.entries.size()));
    VSdetach(vs);
  };
  add("Mirror", "mirror", DFNT_LFLOAT32, &Entry::mirror);
  add("TempCorr", "tempc", DFNT_NFLOAT32, &Entry::tempcorr);
  Vend(f);
  ASSERT_EQ(Hclose(f), SUCCEED);
  Outputs o;
  EXPECT_EQ(o.load(path.c_str(), 2002, 5, 5, 1000), 0);
  expect_groups(o, t.entries[2], kAll);
}

TEST(Load, PathsThatNameNoTable) {
  Outputs o;
  EXPECT_EQ(o.load(nullptr, 2002, 5, 5, 0), OSMI_CAL_ERR_FILE);
  EXPECT_EQ(o.load("/nonexistent/osmi-cal.hdf", 2002, 5, 5, 0), OSMI_CAL_ERR_FILE);
  EXPECT_EQ(o.load("", 2002, 5, 5, 0), OSMI_CAL_ERR_FILE);
  expect_groups(o, Entry{}, 0);
}

TEST(Load, AShortParameterVdataDoesNotSpoilLaterLoads) {
  // A seek past a vdata's last record would break every later attach in the
  // process; the reader compares the record number with the count first.
  const std::string short_dcs = build(base_with([](Table& t) { t.record_counts = {{"DCs", 1}}; }));
  const std::string good = build(base_with([](Table&) {}));
  ASSERT_FALSE(short_dcs.empty());
  ASSERT_FALSE(good.empty());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Outputs().load(short_dcs.c_str(), 2002, 5, 5, 0), OSMI_CAL_ERR_READ);
    Outputs o;
    EXPECT_EQ(o.load(good.c_str(), 2002, 5, 5, 0), 0);
    expect_groups(o, entry(2, 2002, 1, 0), kAll);
  }
}

TEST(Load, AnExternalVdataIsRejectedThoughItsFileHoldsGoodRecords) {
  const Table table = base_with([](Table& t) { t.external_vdata = "ScanMod"; });
  const std::string path = build(table);
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(std::filesystem::file_size(osmi_table::external_path(path, "ScanMod")) > 0);
  // HDF4 itself reads the records from the external file.
  {
    const int32 f = Hopen(path.c_str(), DFACC_READ, 0);
    ASSERT_GE(f, 0);
    Vstart(f);
    const int32 vs = VSattach(f, VSfind(f, "ScanMod"), "r");
    ASSERT_GE(vs, 0);
    std::vector<float> values(12 * 3);
    EXPECT_EQ(VSsetfields(vs, "sm36"), 0);
    EXPECT_EQ(VSread(vs, reinterpret_cast<uint8*>(values.data()), 3, FULL_INTERLACE), 3);
    EXPECT_EQ(values[24], table.entries[2].scan_mod[36]);
    VSdetach(vs);
    Vend(f);
    Hclose(f);
  }
  Outputs o;
  EXPECT_EQ(o.load(path.c_str(), 2002, 5, 5, 0), OSMI_CAL_ERR_READ);
  expect_groups(o, table.entries[2], kAll & ~kScanMod);
}

// Every load reads the file as it stands: a table changed in any way
// (rewritten in place, another renamed over its path) gives its new values
// at the next load, and loads leave no descriptor open.
TEST(Loads, AChangedTableIsReadAfresh) {
  const std::vector<Entry> a = {entry(40, 2000, 1, 0), entry(41, 2001, 1, 0)};
  const std::vector<Entry> b = {entry(42, 2000, 1, 0), entry(43, 2001, 1, 0)};
  const std::vector<Entry> c = {entry(44, 2000, 1, 0), entry(45, 2001, 1, 0)};
  const std::string path = build(table_of(a), "fresh");
  const std::string path_b = build(table_of(b), "fresh-b");
  const std::string path_c = build(table_of(c), "fresh-c");
  ASSERT_FALSE(path.empty() || path_b.empty() || path_c.empty());
  const int before = open_fds();
  auto loads = [&](const std::string& p, const Entry& want) {
    for (int i = 0; i < 2; ++i) {
      Outputs o;
      ASSERT_EQ(o.load(p.c_str(), 2002, 5, 5, 1000), 0);
      expect_groups(o, want, kAll);
    }
  };
  let_settle();
  loads(path, a[1]);

  // Rewritten in place with another table's bytes: same inode.
  std::filesystem::copy_file(path_b, path, std::filesystem::copy_options::overwrite_existing);
  loads(path, b[1]);
  // Another table renamed over the path.
  std::filesystem::rename(path_c, path);
  loads(path, c[1]);
  EXPECT_EQ(open_fds(), before);
}

// A table changed through a shared mapping keeps its device, inode, size
// and times (the kernel stamps no time on stores to a mapped page), so no
// state of the file tells a load that it changed: the next load gives the
// values the file holds now. Between two loads, one value of entry 1's
// "Slopes" record is changed in place by two stores to its page.
TEST(Loads, ATableChangedThroughASharedMappingGivesItsNewValues) {
  const std::vector<Entry> entries = {entry(46, 2000, 1, 0), entry(47, 2001, 1, 0)};
  const std::string path = build(table_of(entries), "mapped");
  ASSERT_FALSE(path.empty());
  let_settle();
  Outputs first;
  ASSERT_EQ(first.load(path.c_str(), 2002, 5, 5, 1000), 0);
  expect_groups(first, entries[1], kAll);

  // The stored value is big-endian float32, as the table builder writes it:
  // the bytes of entry 1's value are found in the file, and both stores go
  // to the page that holds them.
  const std::size_t at = 3 * 96 + 40;
  const float old_value = entries[1].slopes[at];
  const float new_value = -1234.5f;
  const auto stored = [](float v) {
    const std::uint32_t u = std::bit_cast<std::uint32_t>(v);
    return std::array<unsigned char, 4>{static_cast<unsigned char>(u >> 24),
                                        static_cast<unsigned char>(u >> 16),
                                        static_cast<unsigned char>(u >> 8),
                                        static_cast<unsigned char>(u)};
  };
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat was;
  ASSERT_EQ(::fstat(fd, &was), 0);
  const auto size = static_cast<std::size_t>(was.st_size);
  void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* bytes = static_cast<unsigned char*>(map);
  const std::array<unsigned char, 4> old_bytes = stored(old_value);
  std::size_t found = size;
  for (std::size_t i = 0; i + 4 <= size; ++i) {
    if (std::memcmp(bytes + i, old_bytes.data(), 4) == 0) {
      ASSERT_EQ(found, size) << "the value is stored once";
      found = i;
    }
  }
  ASSERT_LT(found, size);
  // Two stores, each of half the value, to the same page.
  const std::array<unsigned char, 4> new_bytes = stored(new_value);
  volatile unsigned char* const value = bytes + found;
  for (int half = 0; half < 2; ++half) {
    value[2 * half] = new_bytes[static_cast<std::size_t>(2 * half)];
    value[2 * half + 1] = new_bytes[static_cast<std::size_t>(2 * half + 1)];
  }
  ASSERT_EQ(::msync(map, size, MS_SYNC), 0);
  ASSERT_EQ(::munmap(map, size), 0);
  struct stat now;
  ASSERT_EQ(::fstat(fd, &now), 0);
  ::close(fd);
  EXPECT_EQ(now.st_size, was.st_size);
  EXPECT_EQ(now.st_ino, was.st_ino);

  Outputs second;
  ASSERT_EQ(second.load(path.c_str(), 2002, 5, 5, 1000), 0);
  Entry want = entries[1];
  want.slopes[at] = new_value;
  expect_groups(second, want, kAll);
}

// Loads of every entry of a table in any order read each entry's own
// records.
TEST(Loads, LoadsOfEveryEntryInTurnReadTheirOwnRecords) {
  std::vector<Entry> entries;
  for (int k = 0; k < 5; ++k)
    entries.push_back(entry(80 + k, 2001, static_cast<std::int16_t>(10 * k + 1), 0, 2001,
                            static_cast<std::int16_t>(10 * k + 9), 86399999));
  const std::string path = build(table_of(entries), "entries");
  ASSERT_FALSE(path.empty());
  for (const int k : {0, 4, 4, 2, 1, 3, 0, 2}) {
    SCOPED_TRACE("entry " + std::to_string(k));
    Outputs o;
    ASSERT_EQ(o.load(path.c_str(), 2001, static_cast<std::int16_t>(10 * k + 5),
                     static_cast<std::int16_t>(10 * k + 5), 1000),
              0);
    expect_groups(o, entries[static_cast<std::size_t>(k)], kAll);
  }
}

TEST(OpenTable, SelectionAndParameterReadsOnTheirOwn) {
  const Table table = base_with([](Table& t) { t.omit_vdatas = {"TempCorr"}; });
  const std::string path = build(table);
  ASSERT_FALSE(path.empty());
  const int32 file_id = Hopen(path.c_str(), DFACC_READ, 0);
  ASSERT_GE(file_id, 0);
  Vstart(file_id);

  // An invalid identifier and an uncovered time: -2 and -3, outputs untouched.
  std::int16_t year = -1, day = -1;
  std::int32_t msec = -1;
  EXPECT_EQ(get_index_osmi(-1, 2002, 5, 5, 0, &year, &day, &msec), OSMI_CAL_ERR_READ);
  EXPECT_EQ(get_index_osmi(file_id, 1999, 5, 5, 0, &year, &day, &msec), OSMI_CAL_ERR_NO_ENTRY);
  EXPECT_EQ(year, -1);
  EXPECT_EQ(day, -1);
  EXPECT_EQ(msec, -1);
  EXPECT_EQ(get_index_osmi(file_id, 2001, 5, 5, 0, &year, &day, &msec), 1);

  // Record 1 up to the missing "TempCorr"; sd_id is not used. Records that
  // do not exist are -2 with nothing written.
  Outputs o;
  auto read = [&](std::int32_t index) {
    return read_parm_data_osmi(file_id, -12345, index, &o.eoffset, o.egain.data(),
                               o.tempcorr.data(), o.mirror.data(), o.t_const.data(),
                               o.t_linear.data(), o.t_quadratic.data(), o.slopes.data(),
                               o.dcs.data(), o.scan_mod.data());
  };
  EXPECT_EQ(read(-1), OSMI_CAL_ERR_READ);
  EXPECT_EQ(read(3), OSMI_CAL_ERR_READ);
  expect_groups(o, Entry{}, 0);
  EXPECT_EQ(read(1), OSMI_CAL_ERR_READ);
  o.cal_year = table.entries[1].syear;
  o.cal_day = table.entries[1].sday;
  o.cal_msec = table.entries[1].smsec;
  expect_groups(o, table.entries[1],
                kStart | kElectronics | kMirror | kTConst | kTLinear | kTQuadratic);
  Vend(file_id);
  EXPECT_EQ(Hclose(file_id), 0);
}

}  // namespace
