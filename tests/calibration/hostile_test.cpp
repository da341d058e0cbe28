// SPDX-License-Identifier: MIT
// Tables that try to crash or fool the reader: a good table with elements
// any HDF4 writer may add (a data set, a vgroup, vdatas stored another way)
// and one or two bytes of such an element changed; tables swapped, rewritten
// or truncated under a running load; paths that are not regular files. A
// load must return a documented status, never 0 for a failed load, write all
// of its outputs or none, and leave nothing open behind it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <osmil1.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "calibration/calibration_support.hpp"
#include "fuzz/table_extras.hpp"
#include "table/table_inspect.hpp"

namespace {

using namespace osmil1_test;
namespace ex = osmil1::extras;

// The tables here: entry 1 covers 2002 day 5.
const std::vector<Entry>& entries() {
  static const std::vector<Entry> e = {entry(21, 2000, 1, 0), entry(22, 2001, 1, 0)};
  return e;
}

// A good table with a data set and a vgroup beside the eight vdatas.
std::string table_with_extras() {
  const std::string path = build(table_of(entries()), "extras");
  if (path.empty() || !ex::add_data_set(path) || ex::add_vgroup(path) < 0) return "";
  return path;
}

int load(Outputs& o, const std::string& path) { return o.load(path.c_str(), 2002, 5, 5, 1000); }

// One change to one element of a table with extras.
struct Damage {
  const char* name;
  std::function<bool(const std::string&)> apply;
};

// The place of the vgroup of class `cls`, and of its i-th member's tag and
// reference.
ex::Place vgroup_place(const std::string& path, const char* cls) {
  const int32 ref = ex::vgroup_of_class(path, cls);
  return ref < 0 ? ex::Place{} : ex::place_of(path, DFTAG_VG, static_cast<std::uint16_t>(ref));
}

bool patch_vgroup(const std::string& path, const char* cls, long at,
                  const std::vector<std::uint8_t>& bytes) {
  const ex::Place p = vgroup_place(path, cls);
  return p.offset > 0 && ex::patch(path, p.offset + at, bytes);
}

bool patch_first(const std::string& path, std::uint16_t tag, long at,
                 const std::vector<std::uint8_t>& bytes) {
  const std::vector<std::uint16_t> refs = ex::refs_of(path, tag);
  if (refs.empty()) return false;
  const ex::Place p = ex::place_of(path, tag, refs.front());
  return p.offset > 0 && ex::patch(path, p.offset + at, bytes);
}

TEST(Hostile, ATableWithDataSetsAndAVgroupLoadsInFull) {
  const std::string plain = table_with_extras();
  ASSERT_FALSE(plain.empty());
  // A second data set with an unlimited dimension, a dimension scale and an
  // attribute, and "CalTime" grown into linked blocks.
  const std::string more = table_with_extras();
  ASSERT_TRUE(!more.empty() && ex::add_data_set(more, true));
  // And one whose data set is read from its data group and dimension record.
  const std::string groups_only = table_with_extras();
  ASSERT_TRUE(!groups_only.empty() && ex::drop_file_vgroup(groups_only));
  // And ones with a data set stored compressed, by each coder with
  // parameters.
  std::vector<std::string> packed;
  for (const comp_coder_t coder : {COMP_CODE_DEFLATE, COMP_CODE_SKPHUFF, COMP_CODE_NBIT}) {
    packed.push_back(table_with_extras());
    ASSERT_TRUE(!packed.back().empty() && ex::add_compressed_data_set(packed.back(), coder));
  }
  // And one with a data set stored in chunks.
  const std::string tiled = table_with_extras();
  ASSERT_TRUE(!tiled.empty() && ex::add_chunked_data_set(tiled));
  for (const std::string& path :
       {plain, more, groups_only, packed[0], packed[1], packed[2], tiled}) {
    SCOPED_TRACE(path);
    Outputs o;
    EXPECT_EQ(load(o, path), 0);
    expect_groups(o, entries()[1], kAll);
    // And the table library, which opens a table as the library does,
    // finds nothing to report.
    const osmi_table::TableReader reader(path);
    EXPECT_EQ(osmi_table::check_table(reader), std::vector<std::string>{});
  }
}

// The header of the vdata `name`: "units" is the attribute that
// add_data_set(path, true) sets, one record of one field "VALUES". A vdata
// header of one field: interlace (2 bytes), record count (4, at 2), record
// size (2), field count (2), type, size, offset, order (2 each), then the
// field's name's length (2, at 18) and characters.
bool patch_vdata_header(const std::string& path, const char* name, long at,
                        const std::vector<std::uint8_t>& bytes) {
  const int32 f = Hopen(path.c_str(), DFACC_READ, 0);
  if (f == FAIL) return false;
  Vstart(f);
  const int32 ref = VSfind(f, name);
  Vend(f);
  Hclose(f);
  if (ref <= 0) return false;
  const ex::Place p = ex::place_of(path, DFTAG_VH, static_cast<std::uint16_t>(ref));
  return p.offset > 0 && ex::patch(path, p.offset + at, bytes);
}

// Gives the first chunk of the chunked data set (add_chunked_data_set) the
// origin of the second, through HDF4's vdata interface: the chunk table then
// names one origin twice.
bool duplicate_chunk_origin(const std::string& path) {
  const int32 f = Hopen(path.c_str(), DFACC_WRITE, 0);
  if (f == FAIL) return false;
  Vstart(f);
  bool ok = false;
  for (int32 ref = VSgetid(f, -1); ref != FAIL && !ok; ref = VSgetid(f, ref)) {
    const int32 vs = VSattach(f, ref, "w");
    if (vs == FAIL) continue;
    char cls[VSNAMELENMAX + 1] = {};
    VSgetclass(vs, cls);
    std::int32_t origin[2] = {};
    ok = std::string(cls) == "_HDF_CHK_TBL_0" && VSsetfields(vs, "origin") == SUCCEED &&
         VSseek(vs, 1) == 1 && VSread(vs, reinterpret_cast<uint8*>(origin), 1, FULL_INTERLACE) == 1 &&
         VSseek(vs, 0) == 0 && VSwrite(vs, reinterpret_cast<uint8*>(origin), 1, FULL_INTERLACE) == 1;
    VSdetach(vs);
  }
  Vend(f);
  return Hclose(f) != FAIL && ok;
}

const std::vector<Damage>& damages() {
  // A vgroup: member count n, n tags, n references, then name and class.
  // "extra" holds "CalTime" and "Mirror"; "Var0.0" the data set's seven
  // members.
  static const std::vector<Damage> d = {
      {"vgroup member count too large",
       [](const std::string& p) { return patch_vgroup(p, "extra", 0, ex::be16(0x7fff)); }},
      {"vgroup member count one too many",
       [](const std::string& p) { return patch_vgroup(p, "extra", 0, ex::be16(3)); }},
      {"data-set vgroup member of another tag",
       [](const std::string& p) { return patch_vgroup(p, "Var0.0", 2, ex::be16(DFTAG_RI)); }},
      {"data-set vgroup member tag a vdata's",
       [](const std::string& p) { return patch_vgroup(p, "Var0.0", 2, ex::be16(DFTAG_VH)); }},
      {"vgroup lists one vdata twice",
       [](const std::string& p) {
         // The second reference (after two tags and one reference) repeats
         // the first.
         const ex::Place v = vgroup_place(p, "extra");
         if (v.offset <= 0) return false;
         std::FILE* f = std::fopen(p.c_str(), "rb");
         std::uint8_t first[2];
         const bool read = f != nullptr && std::fseek(f, v.offset + 6, SEEK_SET) == 0 &&
                           std::fread(first, 1, 2, f) == 2;
         if (f != nullptr) std::fclose(f);
         return read && ex::patch(p, v.offset + 8, {first[0], first[1]});
       }},
      {"vgroup holds itself",
       [](const std::string& p) {
         const int32 ref = ex::vgroup_of_class(p, "extra");
         return ref > 0 && patch_vgroup(p, "extra", 2, ex::be16(DFTAG_VG)) &&
                patch_vgroup(p, "extra", 6, ex::be16(static_cast<std::uint16_t>(ref)));
       }},
      {"vgroup class length past its element",
       [](const std::string& p) {
         // Two members: the name's length at 10, "group" (5), the class's at 17.
         return patch_vgroup(p, "extra", 17, ex::be16(0x0400));
       }},
      {"vgroup version unknown",
       [](const std::string& p) {
         const ex::Place v = vgroup_place(p, "extra");
         return v.offset > 0 && ex::patch(p, v.offset + v.length - 5, ex::be16(9));
       }},
      {"number type unknown",
       [](const std::string& p) { return patch_first(p, DFTAG_NT, 1, {0x63}); }},
      {"number type of a byte order HDF4 cannot convert",
       [](const std::string& p) { return patch_first(p, DFTAG_NT, 3, {0x03}); }},
      {"dimension name with a NUL inside",
       [](const std::string& p) { return patch_vgroup(p, "Dim0.0", 14, {0}); }},
      {"two dimensions of one name",
       [](const std::string& p) {
         // "fakeDim0" (from 8) becomes "fakeDim1", the other dimension's name.
         return patch_vgroup(p, "Dim0.0", 15, {'1'});
       }},
      {"dimension of size 0",
       [](const std::string& p) {
         // The dimension's one member (its reference at 4) is its vdata
         // "DimVal0.1", whose one int32 is the size.
         const ex::Place v = vgroup_place(p, "Dim0.0");
         std::uint8_t ref[2];
         std::FILE* f = std::fopen(p.c_str(), "rb");
         const bool read = f != nullptr && std::fseek(f, v.offset + 4, SEEK_SET) == 0 &&
                           std::fread(ref, 1, 2, f) == 2;
         if (f != nullptr) std::fclose(f);
         const ex::Place values =
             ex::place_of(p, DFTAG_VS, static_cast<std::uint16_t>(ref[0] << 8 | ref[1]));
         return read && values.length == 4 && ex::patch(p, values.offset, {0, 0, 0, 0});
       }},
      {"number type width wrong",
       [](const std::string& p) { return patch_first(p, DFTAG_NT, 2, {0x40}); }},
      {"dimension record rank too large",
       [](const std::string& p) { return patch_first(p, DFTAG_SDD, 0, ex::be16(40)); }},
      {"dimension record names another tag as number type",
       [](const std::string& p) { return patch_first(p, DFTAG_SDD, 10, ex::be16(DFTAG_VH)); }},
      {"dimension record with a later dimension of size 0",
       [](const std::string& p) {
         // Rank (2 bytes), then the sizes: the second is at 6.
         return ex::drop_file_vgroup(p) && patch_first(p, DFTAG_SDD, 6, ex::be32(0));
       }},
      {"attribute without a record",
       [](const std::string& p) {
         return ex::add_data_set(p, true) && patch_vdata_header(p, "units", 2, ex::be32(0));
       }},
      {"field name with a NUL inside",
       [](const std::string& p) {
         return ex::add_data_set(p, true) && patch_vdata_header(p, "units", 20, {0});
       }},
      // "Mirror": 10 bytes, then the eight fields' types; mirror4's at 18.
      {"field type flagged both little-endian and in the machine's order",
       [](const std::string& p) { return patch_vdata_header(p, "Mirror", 18, ex::be16(0x5005)); }},
      {"chunk table names one origin twice",
       [](const std::string& p) {
         return ex::add_chunked_data_set(p) && duplicate_chunk_origin(p);
       }},
      {"data group names an element that is not there",
       [](const std::string& p) { return patch_first(p, DFTAG_NDG, 2, ex::be16(0x7777)); }},
      {"data group names HDF4's wildcard",
       [](const std::string& p) {
         return patch_first(p, DFTAG_NDG, 4, ex::be16(0)) &&
                patch_first(p, DFTAG_NDG, 6, ex::be16(0));
       }},
      {"data group names its data twice",
       [](const std::string& p) {
         return patch_first(p, DFTAG_NDG, 4, ex::be16(DFTAG_SD)) &&
                patch_first(p, DFTAG_NDG, 6, ex::be16(ex::refs_of(p, DFTAG_SD).front()));
       }},
  };
  return d;
}

// A table with extras and a data set stored compressed or in chunks, the
// header of its data damaged. A compressed-data header: code (2 bytes),
// version (2), length (4), reference of the compressed data (2), model (2),
// coder (2), then the coder's parameters (deflate: the level, 2 bytes;
// skipping Huffman: the value size, 4; n-bit: number type 4, sign and fill
// flags 2 each, highest bit 4 and bit count 4). A
// chunked-data header: code (2), length of the rest (4), version (1), flags
// (4), lengths of the data and a chunk (4 each), size of a value (4), chunk
// table's tag and reference (2 each), special kind's tag and reference (2
// each), rank (4, at 31), per dimension flags, length and chunk length (4
// each; the data set's 3 x 4 in chunks of 2 x 2), fill value's length (4, at
// 59) and the value.
enum class Stored { deflate, skipping_huffman, nbit, chunked };
// With `in_table`, `at` is a place in the header of the chunked data's chunk
// table, a vdata header of three fields: interlace (2 bytes), 8 more bytes,
// then 8 per field, then the first field's name's length and its characters
// ("origin").
struct DataHeaderDamage {
  const char* name;
  Stored stored;
  long at;
  std::vector<std::uint8_t> bytes;
  bool in_table = false;
};

TEST(Hostile, DamagedHeadersOfStoredDataAreRefusedBeforeHdf4ReadsThem) {
  const DataHeaderDamage damages[] = {
      {"compressed data that is not there", Stored::deflate, 8, ex::be16(0x0777)},
      {"compressed data named by HDF4's wildcard", Stored::deflate, 8, ex::be16(0)},
      {"model unknown", Stored::deflate, 10, ex::be16(1)},
      {"coder unknown", Stored::deflate, 12, ex::be16(9)},
      // n-bit takes 16 bytes of parameters, deflate's header holds 2.
      {"coder parameters cut short", Stored::deflate, 12, ex::be16(COMP_CODE_NBIT)},
      {"deflate level unknown", Stored::deflate, 14, ex::be16(0x0106)},
      {"skipping Huffman over values of 0 bytes", Stored::skipping_huffman, 14, ex::be32(0)},
      {"n-bit of no number type", Stored::nbit, 14, ex::be32(0x7f)},
      {"n-bit highest bit outside the value", Stored::nbit, 22, ex::be32(32)},
      {"n-bit more bits than there are", Stored::nbit, 26, ex::be32(22)},
      {"chunked header longer than its element", Stored::chunked, 2, ex::be32(0x3e)},
      {"chunked header of another version", Stored::chunked, 6, {1}},
      {"chunk table not a vdata of the file", Stored::chunked, 25, ex::be16(0x0777)},
      {"rank past the header", Stored::chunked, 31, ex::be32(3)},
      {"chunk length 0", Stored::chunked, 43, ex::be32(0)},
      // The chunk table's reference, at 25, names the table whose first
      // field "origin" is renamed.
      {"chunk table without its field \"origin\"", Stored::chunked, 10 + 8 * 3 + 2 + 3, {']'},
       true},
      {"chunk table stored NO_INTERLACE", Stored::chunked, 0, ex::be16(1), true},
      {"chunk longer than its dimension", Stored::chunked, 55, ex::be32(5)},
      // 2 x 2^30 chunks of 2 x 2, each of which HDF4 would keep a record of.
      {"more chunks than a table's data set has", Stored::chunked, 51, ex::be32(0x7fffffff)},
      {"fill value longer than a value", Stored::chunked, 59, ex::be32(8)},
  };
  for (const DataHeaderDamage& d : damages) {
    SCOPED_TRACE(d.name);
    const std::string path = table_with_extras();
    const comp_coder_t coder = d.stored == Stored::nbit               ? COMP_CODE_NBIT
                               : d.stored == Stored::skipping_huffman ? COMP_CODE_SKPHUFF
                                                                      : COMP_CODE_DEFLATE;
    ASSERT_TRUE(!path.empty() && (d.stored == Stored::chunked
                                      ? ex::add_chunked_data_set(path)
                                      : ex::add_compressed_data_set(path, coder)));
    const long header = ex::special_offset(path, DFTAG_SD);
    ASSERT_GT(header, 0);
    if (!d.in_table) {
      ASSERT_TRUE(ex::patch(path, header + d.at, d.bytes));
    } else {
      std::uint8_t ref[2] = {};
      std::FILE* f = std::fopen(path.c_str(), "rb");
      ASSERT_TRUE(f != nullptr && std::fseek(f, header + 25, SEEK_SET) == 0 &&
                  std::fread(ref, 1, 2, f) == 2);
      std::fclose(f);
      const ex::Place table =
          ex::place_of(path, DFTAG_VH, static_cast<std::uint16_t>(ref[0] << 8 | ref[1]));
      ASSERT_GT(table.offset, 0);
      ASSERT_TRUE(ex::patch(path, table.offset + d.at, d.bytes));
    }
    const int fds = open_fds();
    Outputs o;
    EXPECT_EQ(load(o, path), OSMI_CAL_ERR_FILE);
    expect_groups(o, entries()[1], 0);
    EXPECT_EQ(open_fds(), fds);
    EXPECT_THROW(osmi_table::TableReader{path}, osmi_table::TableError);
  }
}

TEST(Hostile, DamagedVgroupsAndDataSetElementsAreRefusedWithNothingWritten) {
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.name);
    const std::string path = table_with_extras();
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(d.apply(path));
    const int fds = open_fds();
    Outputs o;
    EXPECT_EQ(load(o, path), OSMI_CAL_ERR_READ);
    expect_groups(o, entries()[1], 0);
    EXPECT_EQ(open_fds(), fds);
    EXPECT_THROW(osmi_table::TableReader{path}, osmi_table::TableRefused);
    // A context keeps nothing of it and tries again.
    std::vector<std::int16_t> counts(8 * 4, 100);
    std::vector<float> out(8 * 4, -5.0f);
    EXPECT_EQ(calibrate_l1a_osmi(path.c_str(), 2002, 5, 1000, 5, 1000, 0, 1, 4, 10, 0, 0, 20,
                                 counts.data(), out.data()),
              OSMI_CAL_ERR_READ);
    for (float x : out) EXPECT_EQ(x, -5.0f);
  }
}

TEST(Hostile, AVdataStoredNoInterlaceIsRefusedNotMisread) {
  const std::string path = build(table_of(entries()), "no-interlace");
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(ex::store_no_interlace(path, "Mirror"));
  Outputs o;
  EXPECT_EQ(load(o, path), OSMI_CAL_ERR_READ);
  // The entry's start and "Electronics" were read before "Mirror" was
  // refused.
  expect_groups(o, entries()[1], kStart | kElectronics);
  // 'table check' says why.
  const osmi_table::TableReader reader(path);
  const std::vector<std::string> problems = osmi_table::check_table(reader);
  ASSERT_FALSE(problems.empty());
  EXPECT_NE(problems.front().find("\"Mirror\": its records are stored NO_INTERLACE"),
            std::string::npos)
      << problems.front();
}

TEST(Hostile, PathsThatAreNotRegularFilesFailAtOnce) {
  const std::string dir = std::filesystem::path(Scratch::get().path("fifo")).parent_path();
  const std::string fifo = dir + "/table.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int fds = open_fds();
  // A FIFO with no writer would block a plain open for ever.
  for (const std::string& path : {fifo, dir, std::string("/dev/null"), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    Outputs o;
    EXPECT_EQ(load(o, path), OSMI_CAL_ERR_FILE);
    expect_groups(o, entries()[1], 0);
    EXPECT_THROW(osmi_table::TableReader{path}, osmi_table::TableError);
  }
  EXPECT_EQ(open_fds(), fds);
}

// Loads `path` in a loop while `change` runs again and again in a child
// process; every load must be a failure with nothing written, or 0 with
// the values of one of `tables` (entry 1 of each covering the scan time).
void load_while(const std::string& path, const std::vector<std::vector<Entry>>& tables,
                const std::function<void(int)>& change, int loads) {
  // The table changes between the two routes of a load.
  const OneRoute one_route;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 0;; ++i) change(i);
  }
  // At least `loads` loads, and more until one of them gives a table: a
  // load that meets the file changing under it is refused, and loads are
  // fast enough to meet a rewrite every time for a while.
  int good = 0, failed = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; i < loads || (good == 0 && std::chrono::steady_clock::now() < until); ++i) {
    Outputs o;
    const int status = load(o, path);
    if (status != 0) {
      ASSERT_TRUE(status == OSMI_CAL_ERR_FILE || status == OSMI_CAL_ERR_READ) << status;
      ASSERT_EQ(o.cal_year, -1) << "a failed load wrote its outputs";
      ASSERT_TRUE(untouched(o.scan_mod));
      ++failed;
      continue;
    }
    bool known = false;
    for (const auto& t : tables) {
      if (identical(o.slopes, t[1].slopes) && identical(o.scan_mod, t[1].scan_mod) &&
          identical(o.egain, t[1].egain) && o.cal_year == t[1].syear) {
        known = true;
      }
    }
    ASSERT_TRUE(known) << "load " << i << ": status 0 with the values of neither table";
    ++good;
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_GT(good, 0);
  ::testing::Test::RecordProperty("failed_loads", failed);
}

TEST(Hostile, TablesRenamedOverTheTableUnderLoadsGiveOneTableOrAFailure) {
  const std::vector<Entry> a = entries();
  const std::vector<Entry> b = {entry(31, 2000, 1, 0), entry(32, 2001, 1, 0)};
  const std::string path = Scratch::get().path("published");
  const std::string ta = build(table_of(a), "a"), tb = build(table_of(b), "b");
  // A table the checks reject, of the kind that used to crash HDF4.
  const std::string bad = table_with_extras();
  ASSERT_TRUE(!ta.empty() && !tb.empty() && !bad.empty());
  ASSERT_TRUE(patch_vgroup(bad, "extra", 0, ex::be16(0x7fff)));
  std::filesystem::copy_file(ta, path);
  const std::string sources[] = {ta, tb, bad};
  load_while(
      path, {a, b},
      [&](int i) {
        const std::string next = path + ".new";
        std::error_code ec;
        std::filesystem::copy_file(sources[i % 3], next,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        ::rename(next.c_str(), path.c_str());
      },
      1500);
}

TEST(Hostile, ATableRewrittenInPlaceUnderLoadsGivesOneTableOrAFailure) {
  const std::vector<Entry> a = entries();
  const std::vector<Entry> b = {entry(41, 2000, 1, 0), entry(42, 2001, 1, 0)};
  const std::string path = Scratch::get().path("rewritten");
  const std::string ta = build(table_of(a), "a"), tb = build(table_of(b), "b");
  ASSERT_TRUE(!ta.empty() && !tb.empty());
  std::filesystem::copy_file(ta, path);
  load_while(
      path, {a, b},
      [&](int i) {
        // Truncated, then written again a piece at a time: every state on
        // disk is a table or the start of one.
        std::FILE* in = std::fopen((i % 2 ? tb : ta).c_str(), "rb");
        std::FILE* out = std::fopen(path.c_str(), "r+b");
        if (in == nullptr || out == nullptr) std::_Exit(1);
        if (::ftruncate(::fileno(out), 0) != 0) std::_Exit(1);
        char buf[3000];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) {
          std::fwrite(buf, 1, n, out);
          std::fflush(out);
        }
        std::fclose(in);
        std::fclose(out);
      },
      1500);
}

}  // namespace
