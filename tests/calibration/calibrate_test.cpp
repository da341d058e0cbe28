// SPDX-License-Identifier: MIT
// Scan-line calibration: calibrated values to the bit against the arithmetic
// written out in calibration_support.hpp, the cache of the parameter store, the
// argument limits, and the pixel window.
#include <gtest/gtest.h>
#include <osmil1.h>

#include <climits>
#include <cmath>
#include <memory>

#include "calibration/calibration_support.hpp"

namespace {

using namespace osmil1_test;

// The arguments of one call that vary between cases.
struct Line {
  std::int16_t start_year;
  std::int16_t start_day;
  std::int32_t start_msec;
  std::int16_t end_day;
  std::int32_t scan_msec;
  std::int32_t pos_index = 0;
  std::int16_t temperature = 0;
  std::int32_t npix = 16;
  std::int32_t first_pixel = 1;
};

// Calls calibrate_l1a_osmi (ctx null) or the context; the unused arguments get
// values that nothing may read.
int run(osmi_cal_context* ctx, const char* path, const Line& l, const std::int16_t* counts,
        float* out) {
  if (ctx == nullptr) {
    return calibrate_l1a_osmi(path, l.start_year, l.start_day, l.start_msec, l.end_day, l.scan_msec,
                              0x7777, l.first_pixel, l.npix, l.pos_index, -1, -2, l.temperature,
                              counts, out);
  }
  return osmi_cal_context_calibrate(ctx, path, l.start_year, l.start_day, l.start_msec, l.end_day,
                                    l.scan_msec, 0x7777, l.first_pixel, l.npix, l.pos_index, -1, -2,
                                    l.temperature, counts, out);
}

using Context = std::unique_ptr<osmi_cal_context, decltype(&osmi_cal_context_destroy)>;
Context new_context() { return Context(osmi_cal_context_create(), &osmi_cal_context_destroy); }

constexpr float kUntouched = -12345.0f;
constexpr std::int16_t kUntouchedYear = -1234;

// Counts of a line: band b climbs from a few counts below its DC value at
// `position` to far above DC + 1023, so that every line has pixels clipped
// at 0, pixels in between and pixels clipped at 1023.
std::vector<std::int16_t> counts_for(const Entry& e, int position, std::int32_t npix) {
  std::vector<std::int16_t> counts(static_cast<std::size_t>(8 * npix));
  for (int b = 0; b < 8; ++b) {
    const int dc = static_cast<int>(e.dcs[static_cast<std::size_t>(b * 96 + position)]);
    for (int p = 0; p < npix; ++p) {
      counts[static_cast<std::size_t>(b * npix + p)] = static_cast<std::int16_t>(dc - 5 + 73 * p);
    }
  }
  return counts;
}

// The expected line for first_pixel 1: element b*npix + p.
std::vector<float> expected_line(const Entry& e, const Line& l, int position, bool columns_1_3,
                                 const std::vector<std::int16_t>& counts) {
  std::vector<float> out(counts.size());
  for (int b = 0; b < 8; ++b) {
    const BandFactor f = band_factor(e, l.start_year, l.start_day, l.scan_msec, position,
                                     columns_1_3, l.temperature, b);
    for (int p = 0; p < l.npix; ++p) {
      const std::size_t i = static_cast<std::size_t>(b * l.npix + p);
      out[i] = pixel(f, counts[i]);
    }
  }
  return out;
}

void expect_same_bits(const std::vector<float>& got, const std::vector<float>& want,
                      const char* why) {
  ASSERT_EQ(got.size(), want.size()) << why;
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EXACT_BITS(got[i], want[i])
        << why << ", element " << i << ": " << got[i] << " vs " << want[i];
  }
}

// Three entries: an open one from 1998, a closed one over most of 2001, an
// open one from 2002.
std::vector<Entry> three_entries() {
  return {entry(0, 1998, 300, 5000000), entry(1, 2001, 40, 3600000, 2001, 365, 86399999),
          entry(2, 2002, 1, 0)};
}

// Calls with the entry they select (by the selection rule), the position
// (95 - pos_index) and the gain columns (1 and 3 from pos_index 48 on).
struct CalCase {
  Line line;
  int entry;
  int position;
  bool columns_1_3;
  const char* why;
};
const CalCase kCalCases[] = {
    {{2001, 100, 0, 100, 40000000, 0, 25}, 1, 95, false, "pos_index 0: position 95"},
    {{2001, 100, 0, 101, 3000000, 47, -12},
     1,
     48,
     false,
     "pos_index 47: position 48; rolled onto end_day, dt still from the start day"},
    {{2001, 100, 0, 101, 3000000, 48, -12}, 1, 47, true, "pos_index 48: position 47"},
    {{2001, 365, 7, 1, 1000, 95, 300},
     2,
     0,
     true,
     "pos_index 95: position 0; across the year's end the entry of 2002 starts after the date"},
    {{1999, 1, 0, 1, 0, 30, 0}, 0, 65, false, "entry of the year before"},
    {{2001, 40, 3600000, 40, 3600000, 70, -300}, 1, 25, true, "at the entry's start: dt 0"},
    {{2030, 200, 123, 200, 86399999, 12, 4000}, 2, 83, false, "28 years on"},
};

TEST(Calibrate, ValuesMatchTheArithmeticToTheBit) {
  const std::vector<Entry> entries = three_entries();
  const std::string path = build(table_of(entries));
  ASSERT_FALSE(path.empty());
  Context ctx = new_context();
  for (const CalCase& c : kCalCases) {
    const Entry& e = entries[static_cast<std::size_t>(c.entry)];
    const std::vector<std::int16_t> counts = counts_for(e, c.position, c.line.npix);
    std::vector<float> out(counts.size(), kUntouched);
    ASSERT_EQ(run(ctx.get(), path.c_str(), c.line, counts.data(), out.data()), 0) << c.why;
    expect_same_bits(out, expected_line(e, c.line, c.position, c.columns_1_3, counts), c.why);
    // The process-wide store gives the same bits.
    std::vector<float> again(counts.size(), kUntouched);
    ASSERT_EQ(run(nullptr, path.c_str(), c.line, counts.data(), again.data()), 0) << c.why;
    expect_same_bits(again, out, c.why);
  }
}

TEST(Calibrate, ClipsAtZeroAndAt1023) {
  // Whole DC values make "count equal to DC" exact.
  Entry e = entry(4, 2010, 1, 0);
  for (float& dc : e.dcs) dc = std::floor(dc);
  const std::string path = build(table_of({e}));
  ASSERT_FALSE(path.empty());
  const Line l{2010, 50, 0, 50, 1000, 10, 15, 7};
  const int position = 85;
  std::vector<std::int16_t> counts(8 * 7);
  for (int b = 0; b < 8; ++b) {
    const auto dc = static_cast<std::int16_t>(e.dcs[static_cast<std::size_t>(b * 96 + position)]);
    const std::int16_t line[7] = {dc,
                                  static_cast<std::int16_t>(dc - 1),
                                  -32768,
                                  static_cast<std::int16_t>(dc + 1023),
                                  static_cast<std::int16_t>(dc + 1024),
                                  32767,
                                  static_cast<std::int16_t>(dc + 1)};
    std::copy(line, line + 7, counts.begin() + b * 7);
  }
  std::vector<float> out(counts.size(), kUntouched);
  Context ctx = new_context();
  ASSERT_EQ(run(ctx.get(), path.c_str(), l, counts.data(), out.data()), 0);
  for (int b = 0; b < 8; ++b) {
    const float k = band_factor(e, 2010, 50, 1000, position, false, 15, b).k;
    const float want[7] = {0.0f, 0.0f, 0.0f, 1023.0f * k, 1023.0f * k, 1023.0f * k, k};
    for (int p = 0; p < 7; ++p) {
      EXPECT_EXACT_BITS(out[static_cast<std::size_t>(b * 7 + p)], want[p])
          << "band " << b << " pixel " << p;
    }
  }
}

TEST(Cache, TheSameKeyOpensNoFileAndKeepsItsEntry) {
  // Day 100 and day 101 have entries of their own: a reload with the second
  // call's end_day and scan_msec would select the entry of day 101.
  const std::vector<Entry> entries = {entry(0, 2004, 100, 0, 2004, 100, 86399999),
                                      entry(1, 2004, 101, 0, 2004, 101, 86399999)};
  const std::string path = build(table_of(entries));
  ASSERT_FALSE(path.empty());
  Context ctx = new_context();
  const Line first{2004, 100, 500, 100, 50000000, 33, 5};
  std::vector<std::int16_t> counts = counts_for(entries[0], 62, 16);
  std::vector<float> out(counts.size(), kUntouched);
  ASSERT_EQ(run(ctx.get(), path.c_str(), first, counts.data(), out.data()), 0);

  // Without the file, the same key calibrates on with the first entry and
  // this call's own scan_msec.
  ASSERT_TRUE(std::filesystem::remove(path));
  const Line second{2004, 100, 500, 101, 1000, 33, 5};
  ASSERT_EQ(run(ctx.get(), path.c_str(), second, counts.data(), out.data()), 0);
  expect_same_bits(out, expected_line(entries[0], second, 62, false, counts), "cache hit");
  // The path is not read on a cache hit at all.
  ASSERT_EQ(run(ctx.get(), nullptr, second, counts.data(), out.data()), 0);

  // A change of start_msec alone is a new key: the load is tried, fails, and
  // writes nothing.
  Line third = second;
  third.start_msec = 501;
  std::vector<float> untouched(counts.size(), kUntouched);
  EXPECT_EQ(run(ctx.get(), path.c_str(), third, counts.data(), untouched.data()),
            OSMI_CAL_ERR_FILE);
  EXPECT_EQ(untouched, std::vector<float>(counts.size(), kUntouched));
  // The start year and day are part of the key too.
  third = second;
  third.start_day = 101;
  EXPECT_EQ(run(ctx.get(), path.c_str(), third, counts.data(), untouched.data()),
            OSMI_CAL_ERR_FILE);
  third = second;
  third.start_year = 2005;
  EXPECT_EQ(run(ctx.get(), path.c_str(), third, counts.data(), untouched.data()),
            OSMI_CAL_ERR_FILE);
  EXPECT_EQ(untouched, std::vector<float>(counts.size(), kUntouched));
}

TEST(Cache, ACopyHoldsTheLoadWithoutOpeningTheTable) {
  const std::vector<Entry> entries = {entry(0, 2004, 100, 0, 2004, 100, 86399999)};
  const std::string path = build(table_of(entries));
  ASSERT_FALSE(path.empty());
  Context ctx = new_context();
  // Not loaded yet: the copy loads on its first call, as a new context does.
  const Context unloaded(osmi_cal_context_copy(ctx.get()), &osmi_cal_context_destroy);
  ASSERT_NE(unloaded.get(), nullptr);
  const Line line{2004, 100, 500, 100, 50000000, 33, 5};
  std::vector<std::int16_t> counts = counts_for(entries[0], 62, 16);
  std::vector<float> out(counts.size(), kUntouched);
  ASSERT_EQ(run(ctx.get(), path.c_str(), line, counts.data(), out.data()), 0);
  const Context copy(osmi_cal_context_copy(ctx.get()), &osmi_cal_context_destroy);
  ASSERT_NE(copy.get(), nullptr);
  EXPECT_EQ(osmi_cal_context_copy(nullptr), nullptr);

  // Without the file, the copy calibrates under the key with the entry of
  // the original's load; the context never loaded cannot.
  ASSERT_TRUE(std::filesystem::remove(path));
  std::vector<float> copied(counts.size(), kUntouched);
  ASSERT_EQ(run(copy.get(), path.c_str(), line, counts.data(), copied.data()), 0);
  expect_same_bits(copied, expected_line(entries[0], line, 62, false, counts), "copy");
  EXPECT_EQ(run(unloaded.get(), path.c_str(), line, counts.data(), copied.data()),
            OSMI_CAL_ERR_FILE);
}

TEST(Cache, AFailedLoadKeepsTheStoreAndIsTriedAgain) {
  const std::vector<Entry> entries = three_entries();
  const std::string good = build(table_of(entries));
  Table broken = table_of(entries);
  broken.omit_vdatas = {"ScanMod"};  // every other group is read before the failure
  const std::string no_scan_mod = build(broken);
  ASSERT_FALSE(good.empty());
  ASSERT_FALSE(no_scan_mod.empty());

  for (osmi_cal_context* ctx : {static_cast<osmi_cal_context*>(nullptr), new_context().release()}) {
    const Context owner(ctx, &osmi_cal_context_destroy);
    // The process-wide store may hold anything from earlier tests: keys of
    // this test's own.
    const Line k1{2001, 77, 111, 77, 1000, 5, 3};
    const Line k2{2002, 78, 222, 78, 2000, 5, 3};
    const std::vector<std::int16_t> counts = counts_for(entries[1], 90, 16);
    const std::vector<float> want1 = expected_line(entries[1], k1, 90, false, counts);
    const std::vector<float> want2 = expected_line(entries[2], k2, 90, false, counts);
    std::vector<float> out(counts.size(), kUntouched);

    // A first load that fails records no key: the same key loads again.
    EXPECT_EQ(run(ctx, "/nonexistent/table.hdf", k1, counts.data(), out.data()), OSMI_CAL_ERR_FILE);
    EXPECT_EQ(out, std::vector<float>(counts.size(), kUntouched));
    ASSERT_EQ(run(ctx, good.c_str(), k1, counts.data(), out.data()), 0);
    expect_same_bits(out, want1, "k1");

    // A load that fails after filling most groups leaves the store of k1, and
    // the key of k1, as they were.
    std::fill(out.begin(), out.end(), kUntouched);
    EXPECT_EQ(run(ctx, no_scan_mod.c_str(), k2, counts.data(), out.data()), OSMI_CAL_ERR_READ);
    EXPECT_EQ(out, std::vector<float>(counts.size(), kUntouched));
    ASSERT_EQ(run(ctx, "/nonexistent/table.hdf", k1, counts.data(), out.data()), 0);
    expect_same_bits(out, want1, "k1 after the failed load of k2");

    // k2 is tried again, fails again, and loads once the table is sound.
    EXPECT_EQ(run(ctx, no_scan_mod.c_str(), k2, counts.data(), out.data()), OSMI_CAL_ERR_READ);
    ASSERT_EQ(run(ctx, good.c_str(), k2, counts.data(), out.data()), 0);
    expect_same_bits(out, want2, "k2");
  }
}

TEST(Calibrate, TheDayDifferenceIsTakenAtFullWidth) {
  // Consecutive years from 1850 to 2150: low 16 bits of any day numbering
  // wrap somewhere in these three centuries, and a span of 200 years exceeds
  // 16 bits of days outright. Entry y covers day 150 of year y to day 150 of
  // y + 1; records run from 2150 down, so that entry y wins on day 150 of y + 1.
  std::vector<Entry> entries;
  for (int y = 2150; y >= 1850; --y) {
    entries.push_back(entry(y % 7, static_cast<std::int16_t>(y), 150, 1000,
                            static_cast<std::int16_t>(y + 1), 150, 86399999));
  }
  entries.push_back(entry(3, 1700, 1, 0, 1700, 1, 0));
  const std::string path = build(table_of(entries));
  ASSERT_FALSE(path.empty());
  Context ctx = new_context();
  const std::vector<std::int16_t> counts = counts_for(entries[0], 50, 16);
  for (int y = 1850; y < 2150; ++y) {
    const Line l{static_cast<std::int16_t>(y + 1), 150, 0, 150, 7200000, 45, 20};
    std::vector<float> out(counts.size(), kUntouched);
    ASSERT_EQ(run(ctx.get(), path.c_str(), l, counts.data(), out.data()), 0) << y;
    expect_same_bits(
        out, expected_line(entries[static_cast<std::size_t>(2150 - y)], l, 50, false, counts),
        "one year after the entry's start");
  }
  // 400 years back to the entry of 1700, its start at the start of the
  // data's day.
  const Line far{2100, 1, 0, 1, 0, 45, 20};
  Entry old = entries.back();
  old.eyear = 0;
  Table t = table_of({old});
  const std::string old_path = build(t);
  std::vector<float> out(counts.size(), kUntouched);
  ASSERT_EQ(run(ctx.get(), old_path.c_str(), far, counts.data(), out.data()), 0);
  expect_same_bits(out, expected_line(old, far, 50, false, counts), "400 years");
}

TEST(Arguments, OutsideTheirLimitsAreRejectedBeforeAnyLoad) {
  const std::vector<Entry> entries = three_entries();
  const std::string good = build(table_of(entries));
  ASSERT_FALSE(good.empty());
  const std::vector<std::int16_t> counts(8 * 16, 100);
  std::vector<float> out(counts.size(), kUntouched);
  const Line base{2001, 90, 0, 90, 0, 10, 0};

  struct Bad {
    std::int32_t pos_index;
    bool null_counts, null_out;
    std::int32_t npix;
  };
  const Bad bad[] = {
      {-1, false, false, 16},       {96, false, false, 16}, {INT32_MIN, false, false, 16},
      {INT32_MAX, false, false, 0}, {0, true, false, 16},   {0, false, true, 1},
      {0, true, true, 16}};
  Context ctx = new_context();
  for (osmi_cal_context* c : {static_cast<osmi_cal_context*>(nullptr), ctx.get()}) {
    for (const Bad& b : bad) {
      Line l = base;
      l.pos_index = b.pos_index;
      l.npix = b.npix;
      // The path does not exist: a load would give -1.
      EXPECT_EQ(run(c, "/nonexistent/table.hdf", l, b.null_counts ? nullptr : counts.data(),
                    b.null_out ? nullptr : out.data()),
                OSMI_CAL_ERR_ARGUMENT)
          << b.pos_index;
    }
  }
  EXPECT_EQ(out, std::vector<float>(counts.size(), kUntouched));
  EXPECT_EQ(osmi_cal_context_calibrate(nullptr, good.c_str(), 2001, 90, 0, 90, 0, 0, 1, 16, 10, 0,
                                       0, 0, counts.data(), out.data()),
            OSMI_CAL_ERR_ARGUMENT);
  osmi_cal_context_destroy(nullptr);

  // Nothing was recorded: the first sound call loads. Null arrays are fine
  // when there are no pixels, and a null path is a table that cannot be
  // opened.
  Line l = base;
  l.npix = 0;
  EXPECT_EQ(run(ctx.get(), nullptr, l, nullptr, nullptr), OSMI_CAL_ERR_FILE);
  EXPECT_EQ(run(ctx.get(), good.c_str(), l, nullptr, nullptr), 0);
}

TEST(Calibrate, NoPixelsWritesNothingAfterADueLoad) {
  const std::vector<Entry> entries = three_entries();
  const std::string path = build(table_of(entries));
  ASSERT_FALSE(path.empty());
  Context ctx = new_context();
  std::vector<std::int16_t> counts = counts_for(entries[1], 95, 16);
  std::vector<float> out(counts.size(), kUntouched);
  const Line none{2001, 120, 9, 120, 0, 0, 0, 0};
  EXPECT_EQ(run(ctx.get(), "/nonexistent/table.hdf", none, counts.data(), out.data()),
            OSMI_CAL_ERR_FILE);
  EXPECT_EQ(run(ctx.get(), path.c_str(), none, counts.data(), out.data()), 0);
  Line negative = none;
  negative.npix = -5;
  EXPECT_EQ(run(ctx.get(), path.c_str(), negative, counts.data(), out.data()), 0);
  EXPECT_EQ(out, std::vector<float>(counts.size(), kUntouched));

  // The load happened with npix 0: the file is no longer needed.
  ASSERT_TRUE(std::filesystem::remove(path));
  const Line some{2001, 120, 9, 120, 0, 0, 0, 16};
  ASSERT_EQ(run(ctx.get(), path.c_str(), some, counts.data(), out.data()), 0);
  expect_same_bits(out, expected_line(entries[1], some, 95, false, counts), "after npix 0");
}

TEST(Calibrate, FirstPixelWindow) {
  const std::vector<Entry> entries = three_entries();
  const std::string path = build(table_of(entries));
  ASSERT_FALSE(path.empty());
  Context ctx = new_context();
  const Line one{2001, 200, 0, 200, 0, 60, 9, 16, 1};
  const std::vector<std::int16_t> counts = counts_for(entries[1], 35, 16);
  const std::vector<float> want = expected_line(entries[1], one, 35, true, counts);

  // first_pixel 0 or below counts as 1.
  for (std::int32_t first : {1, 0, -5, INT32_MIN}) {
    Line l = one;
    l.first_pixel = first;
    std::vector<float> out(counts.size(), kUntouched);
    ASSERT_EQ(run(ctx.get(), path.c_str(), l, counts.data(), out.data()), 0);
    expect_same_bits(out, want, "first_pixel <= 1");
  }

  // first_pixel 4: band b calibrates elements b*npix + 3 to b*npix + 3 +
  // npix - 1 with band b's factor; the first 3 elements are not written.
  Line l = one;
  l.first_pixel = 4;
  const std::size_t f0 = 3;
  std::vector<std::int16_t> shifted(counts.size() + f0);
  for (std::size_t i = 0; i < shifted.size(); ++i) {
    shifted[i] = static_cast<std::int16_t>(17 * i % 1500);
  }
  std::vector<float> out(shifted.size(), kUntouched);
  ASSERT_EQ(run(ctx.get(), path.c_str(), l, shifted.data(), out.data()), 0);
  for (std::size_t i = 0; i < f0; ++i) EXPECT_EQ(out[i], kUntouched);
  for (int b = 0; b < 8; ++b) {
    const BandFactor f = band_factor(entries[1], 2001, 200, 0, 35, true, 9, b);
    for (std::size_t p = 0; p < 16; ++p) {
      const std::size_t i = static_cast<std::size_t>(b) * 16 + f0 + p;
      EXPECT_EXACT_BITS(out[i], pixel(f, shifted[i])) << "band " << b << " pixel " << p;
    }
  }
}

TEST(Calibrate, PixelCountsAreNotLimitedTo16Bits) {
  const std::vector<Entry> entries = three_entries();
  const std::string path = build(table_of(entries));
  ASSERT_FALSE(path.empty());
  Context ctx = new_context();
  const Line l{2003, 3, 0, 3, 0, 1, 0, 40000, 1};
  const std::vector<std::int16_t> counts = counts_for(entries[2], 94, 40000);
  std::vector<float> out(counts.size(), kUntouched);
  ASSERT_EQ(run(ctx.get(), path.c_str(), l, counts.data(), out.data()), 0);
  expect_same_bits(out, expected_line(entries[2], l, 94, false, counts), "npix 40000");
}

TEST(Contexts, KeepTheirOwnStoresAndKeys) {
  const Entry a = entry(1, 2001, 1, 0);
  const Entry b = entry(5, 2001, 1, 0);
  const std::string path_a = build(table_of({a}));
  const std::string path_b = build(table_of({b}));
  ASSERT_FALSE(path_a.empty());
  ASSERT_FALSE(path_b.empty());
  Context ca = new_context();
  Context cb = new_context();
  ASSERT_TRUE(ca && cb);
  const Line l{2001, 10, 0, 10, 1000, 20, 2};
  const std::vector<std::int16_t> counts = counts_for(a, 75, 16);
  std::vector<float> out(counts.size());
  ASSERT_EQ(run(ca.get(), path_a.c_str(), l, counts.data(), out.data()), 0);
  ASSERT_EQ(run(cb.get(), path_b.c_str(), l, counts.data(), out.data()), 0);
  // Same key in both: after the first loads, neither needs its file again.
  ASSERT_TRUE(std::filesystem::remove(path_a));
  ASSERT_TRUE(std::filesystem::remove(path_b));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(run(ca.get(), path_a.c_str(), l, counts.data(), out.data()), 0);
    expect_same_bits(out, expected_line(a, l, 75, false, counts), "context a");
    ASSERT_EQ(run(cb.get(), path_b.c_str(), l, counts.data(), out.data()), 0);
    expect_same_bits(out, expected_line(b, l, 75, false, counts), "context b");
  }
}

// The entry a context loaded and the DC values its calibration subtracts:
// the selected entry's span as the table holds it, and band b's DC value at
// position 95 - pos_index, for a closed and an open entry. Nothing is
// written before a load, for a position index outside 0..95 or a null output.
TEST(Contexts, GiveTheLoadedEntryAndItsDcValuesAtAPosition) {
  const Entry closed = entry(2, 2001, 1, 500, 2001, 200, 86399999);
  const Entry open = entry(7, 2001, 201, 0);
  const std::string path = build(table_of({closed, open}));
  ASSERT_FALSE(path.empty());
  Context ctx = new_context();
  ASSERT_TRUE(ctx);
  std::int16_t y = kUntouchedYear, d = 0, ey = 0, ed = 0;
  std::int32_t m = 0, em = 0;
  float dcs[8];
  std::fill(dcs, dcs + 8, kUntouched);
  EXPECT_EQ(osmi_cal_context_entry(ctx.get(), 0, &y, &d, &m, &ey, &ed, &em, dcs),
            OSMI_CAL_ERR_ARGUMENT);
  EXPECT_EQ(y, kUntouchedYear);
  EXPECT_EQ(dcs[0], kUntouched);
  EXPECT_EQ(osmi_cal_context_entry(nullptr, 0, &y, &d, &m, &ey, &ed, &em, dcs),
            OSMI_CAL_ERR_ARGUMENT);

  for (const Entry* e : {&closed, &open}) {
    Line l{2001, static_cast<std::int16_t>(e == &closed ? 100 : 250), 0,
           static_cast<std::int16_t>(e == &closed ? 100 : 250), 1000, 0, 0};
    l.npix = 0;  // a load, no pixel
    ASSERT_EQ(run(ctx.get(), path.c_str(), l, nullptr, nullptr), 0);
    for (std::int32_t pos : {0, 17, 47, 48, 95}) {
      ASSERT_EQ(osmi_cal_context_entry(ctx.get(), pos, &y, &d, &m, &ey, &ed, &em, dcs), 0);
      EXPECT_EQ(y, e->syear);
      EXPECT_EQ(d, e->sday);
      EXPECT_EQ(m, e->smsec);
      EXPECT_EQ(ey, e->eyear);
      EXPECT_EQ(ed, e->eday);
      EXPECT_EQ(em, e->emsec);
      for (int b = 0; b < 8; ++b)
        EXPECT_BITS(dcs[b], e->dcs[static_cast<std::size_t>(b * 96 + 95 - pos)])
            << "band " << b << " pos_index " << pos;
    }
    for (std::int32_t pos : {-1, 96}) {
      std::fill(dcs, dcs + 8, kUntouched);
      EXPECT_EQ(osmi_cal_context_entry(ctx.get(), pos, &y, &d, &m, &ey, &ed, &em, dcs),
                OSMI_CAL_ERR_ARGUMENT);
      EXPECT_EQ(dcs[0], kUntouched);
    }
  }
  EXPECT_EQ(osmi_cal_context_entry(ctx.get(), 0, &y, &d, &m, &ey, &ed, nullptr, dcs),
            OSMI_CAL_ERR_ARGUMENT);
}

}  // namespace
