// SPDX-License-Identifier: MIT
// Tables damaged in the places where HDF4 4.2.15 itself crashes, hangs, leaks
// or keeps the file open for ever, found by fuzzing the reader and by random
// mutation of table headers. Each is a well-formed table with a few bytes
// changed, made at test time: every one must give its status, leave no file
// open and print nothing, however often it is tried; and the legitimate forms
// close to them (records in linked blocks, vdata attributes) must still load.
#include <gtest/gtest.h>
#include <hdf/hdf.h>
#include <osmil1.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "calibration/calibration_support.hpp"

namespace {

using namespace osmil1_test;

// The bytes of an HDF file and its data descriptors, independently of HDF4:
// after the 4-byte magic number, blocks of a 16-bit count and a 32-bit offset
// of the next block, then 12-byte descriptors (tag, ref, offset, length), all
// big-endian.
class RawFile {
 public:
  explicit RawFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
    for (std::size_t block = 4; block != 0 && block + 6 <= bytes_.size();) {
      blocks_.push_back(block);
      const std::size_t n = get16(block);
      for (std::size_t i = 0; i < n; ++i) descriptors_.push_back(block + 6 + 12 * i);
      block = get32(block + 2);
    }
  }
  void save(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes_.data()),
              static_cast<std::streamsize>(bytes_.size()));
  }

  std::uint32_t get16(std::size_t at) const { return (bytes_[at] << 8) | bytes_[at + 1]; }
  std::uint32_t get32(std::size_t at) const { return (get16(at) << 16) | get16(at + 2); }
  void put16(std::size_t at, std::uint32_t v) {
    bytes_[at] = static_cast<unsigned char>(v >> 8);
    bytes_[at + 1] = static_cast<unsigned char>(v);
  }
  void put32(std::size_t at, std::uint32_t v) {
    put16(at, v >> 16);
    put16(at + 2, v & 0xffff);
  }

  const std::vector<std::size_t>& blocks() const { return blocks_; }
  // Offset of the descriptor of (tag, ref), a special element's tag (bit 14
  // set) included; ref 0 takes the first of the tag.
  std::size_t descriptor(std::uint16_t tag, std::uint16_t ref = 0) const {
    for (std::size_t d : descriptors_) {
      if ((get16(d) & ~0x4000u) == tag && (ref == 0 || get16(d + 2) == ref)) return d;
    }
    ADD_FAILURE() << "no descriptor of tag " << tag;
    return descriptors_.front();
  }
  // The descriptor of the vdata header whose vdata has this name.
  std::size_t header_of(const char* vdata) const {
    for (std::size_t d : descriptors_) {
      if (get16(d) == DFTAG_VH && name_of(get32(d + 4)) == vdata) return d;
    }
    ADD_FAILURE() << "no vdata " << vdata;
    return descriptors_.front();
  }
  // The data descriptor of the records of that vdata: same reference.
  std::size_t records_of(const char* vdata) const {
    return descriptor(DFTAG_VS, static_cast<std::uint16_t>(get16(header_of(vdata) + 2)));
  }
  // A vdata header: interlace, record count, record size, field count n; then
  // n types, n sizes, n offsets, n orders; n names; the vdata's name.
  std::string name_of(std::size_t header) const {
    const std::size_t n = get16(header + 8);
    std::size_t at = header + 10 + 8 * n;
    for (std::size_t i = 0; i < n; ++i) at += 2 + get16(at);
    return std::string(reinterpret_cast<const char*>(&bytes_[at + 2]), get16(at));
  }
  std::size_t field_count(std::size_t header) const { return get16(header + 8); }

  std::vector<unsigned char> bytes_;

 private:
  std::vector<std::size_t> blocks_;
  std::vector<std::size_t> descriptors_;
};

std::vector<Entry> entries() { return {entry(0, 2000, 1, 0), entry(1, 2002, 1, 0)}; }

int load(const std::string& path) {
  Outputs o;
  return o.load(path.c_str(), 2002, 5, 5, 1000);
}

// A table with CalTime's records in linked blocks, as after a maintainer's
// tool appended a record: an entry that covers no time asked about here.
std::string linked_table() {
  const std::string path = build(table_of(entries()), "linked");
  const int32 f = Hopen(path.c_str(), DFACC_WRITE, 0);
  Vstart(f);
  const int32 vs = VSattach(f, VSfind(f, "CalTime"), "w");
  VSsetfields(vs, "syear,sday,smsec,eyear,eday,emsec,entry_year,entry_day");
  const std::int16_t head[2] = {1990, 1};
  const std::int32_t start = 0, end_msec = 0;
  const std::int16_t tail[4] = {1990, 1, 1990, 1};
  unsigned char record[20];
  std::memcpy(record, head, 4);
  std::memcpy(record + 4, &start, 4);
  std::memcpy(record + 8, tail, 4);
  std::memcpy(record + 12, &end_msec, 4);
  std::memcpy(record + 16, tail + 2, 4);
  VSseek(vs, 2);
  const bool ok = VSwrite(vs, record, 1, FULL_INTERLACE) == 1;
  VSdetach(vs);
  Vend(f);
  Hclose(f);
  return ok ? path : std::string();
}

// A table whose CalTime has attributes, so its header has the longer form.
std::string table_with_attributes() {
  const std::string path = build(table_of(entries()), "attributes");
  const int32 f = Hopen(path.c_str(), DFACC_WRITE, 0);
  Vstart(f);
  const int32 vs = VSattach(f, VSfind(f, "CalTime"), "w");
  const std::int32_t value = 7;
  int32 index = -1;
  const bool ok = VSsetattr(vs, _HDF_VDATA, "issue", DFNT_INT32, 1, &value) == SUCCEED &&
                  VSfindex(vs, "sday", &index) == SUCCEED &&
                  VSsetattr(vs, index, "units", DFNT_CHAR8, 3, "day") == SUCCEED;
  VSdetach(vs);
  Vend(f);
  Hclose(f);
  return ok ? path : std::string();
}

// The well-formed tables the damage is done to.
enum class Base {
  plain,
  linked,       // CalTime in linked blocks
  short_slopes  // "Slopes" with one record only: entry 1 has none
};

struct Damage {
  const char* what;
  std::function<std::string(RawFile&)> damage;  // changes the bytes; "" or why it cannot
  int status;
  Base base = Base::plain;
};

// Where HDF4 4.2.15 goes wrong on each, measured before the checks existed.
const Damage kDamages[] = {
    {"version record of 300 bytes (HDF4: stack buffer overflow in Hopen)",
     [](RawFile& f) {
       f.put32(f.descriptor(DFTAG_VERSION) + 8, 300);
       return "";
     },
     OSMI_CAL_ERR_FILE},
    {"descriptor chain looping back to its first block (HDF4: Hopen fails and leaks)",
     [](RawFile& f) {
       f.put32(f.blocks().back() + 2, static_cast<std::uint32_t>(f.blocks().front()));
       return "";
     },
     OSMI_CAL_ERR_FILE},
    {"block of no descriptors (HDF4: Hopen fails and leaks)",
     [](RawFile& f) {
       f.put16(f.blocks().back(), 0);
       return "";
     },
     OSMI_CAL_ERR_FILE},
    {"tag/reference pair named twice (HDF4: Hopen fails and leaks)",
     [](RawFile& f) {
       const std::size_t d = f.records_of("Mirror");
       f.put16(d + 2, f.get16(f.records_of("CalTime") + 2));
       return "";
     },
     OSMI_CAL_ERR_FILE},
    {"reference 0 (HDF4: Hopen fails and leaks)",
     [](RawFile& f) {
       f.put16(f.records_of("Mirror") + 2, 0);
       return "";
     },
     OSMI_CAL_ERR_FILE},
    {"element length past 2^31 (HDF4: allocates by a negative length)",
     [](RawFile& f) {
       f.put32(f.header_of("Mirror") + 8, 0xfffffff0u);
       return "";
     },
     OSMI_CAL_ERR_FILE},
    {"records in a 'buffered' special element (HDF4: assertion failure, abort)",
     [](RawFile& f) {
       const std::size_t d = f.records_of("CalTime");
       f.put16(d, DFTAG_VS | 0x4000);
       f.put16(f.get32(d + 4), SPECIAL_BUFFERED);
       return "";
     },
     OSMI_CAL_ERR_FILE},
    {"records under a 'compressed' code (HDF4: keeps the file open for ever)",
     [](RawFile& f) {
       const std::size_t d = f.records_of("CalTime");
       f.put16(d, DFTAG_VS | 0x4000);
       f.put16(f.get32(d + 4), SPECIAL_COMP);
       return "";
     },
     OSMI_CAL_ERR_FILE},
    {"records under an unknown special code (HDF4: leaks)",
     [](RawFile& f) {
       const std::size_t d = f.records_of("CalTime");
       f.put16(d, DFTAG_VS | 0x4000);
       f.put16(f.get32(d + 4), 99);
       return "";
     },
     OSMI_CAL_ERR_FILE},
    {"linked blocks whose link table links to itself (HDF4: endless loop, unbounded memory)",
     [](RawFile& f) {
       const std::size_t header = f.get32(f.records_of("CalTime") + 4);
       const std::uint16_t table = static_cast<std::uint16_t>(f.get16(header + 14));
       f.put16(f.get32(f.descriptor(DFTAG_LINKED, table) + 4), table);
       return "";
     },
     OSMI_CAL_ERR_FILE, Base::linked},
    {"linked blocks whose link table is missing (HDF4: leaks)",
     [](RawFile& f) {
       f.put16(f.get32(f.records_of("CalTime") + 4) + 14, 999);
       return "";
     },
     OSMI_CAL_ERR_FILE, Base::linked},
    {"linked blocks of block length 0 (HDF4: heap corruption, abort)",
     [](RawFile& f) {
       f.put32(f.get32(f.records_of("CalTime") + 4) + 6, 0);
       return "";
     },
     OSMI_CAL_ERR_FILE, Base::linked},
    {"linked blocks of block length past 2^31 (HDF4: keeps the file open for ever)",
     [](RawFile& f) {
       f.put32(f.get32(f.records_of("CalTime") + 4) + 6, 0xfefffffeu);
       return "";
     },
     OSMI_CAL_ERR_FILE, Base::linked},
    {"linked blocks with no first link table (HDF4: leaks)",
     [](RawFile& f) {
       f.put16(f.get32(f.records_of("CalTime") + 4) + 14, 0);
       return "";
     },
     OSMI_CAL_ERR_FILE, Base::linked},
    {"linked blocks with a block that is not there (HDF4: leaks)",
     [](RawFile& f) {
       const std::size_t header = f.get32(f.records_of("CalTime") + 4);
       const std::uint16_t table = static_cast<std::uint16_t>(f.get16(header + 14));
       f.put16(f.get32(f.descriptor(DFTAG_LINKED, table) + 4) + 4, 999);  // second block
       return "";
     },
     OSMI_CAL_ERR_FILE, Base::linked},
    {"linked blocks with the data reaching an unused block (HDF4: loses its records)",
     [](RawFile& f) {
       const std::size_t header = f.get32(f.records_of("CalTime") + 4);
       const std::uint16_t table = static_cast<std::uint16_t>(f.get16(header + 14));
       f.put16(f.get32(f.descriptor(DFTAG_LINKED, table) + 4) + 4, 0);  // second block
       return "";
     },
     OSMI_CAL_ERR_FILE, Base::linked},
    {"linked blocks of 2^32 - 2^16 + 1 blocks per table (HDF4: allocates 8 GB, leaks)",
     [](RawFile& f) {
       f.put32(f.get32(f.records_of("CalTime") + 4) + 10, 0xffff0001u);
       return "";
     },
     OSMI_CAL_ERR_FILE, Base::linked},
    {"records in an external file whose name runs past the element (HDF4: leaks)",
     [](RawFile& f) {
       const std::size_t d = f.records_of("Mirror");
       const std::size_t at = f.get32(d + 4);
       f.put16(d, DFTAG_VS | 0x4000);
       f.put16(at, SPECIAL_EXT);
       f.put32(at + 10, 0x00140003);  // the name's length
       return "";
     },
     OSMI_CAL_ERR_FILE},
    {"vdata header claiming more records than are stored (HDF4: a seek past them "
     "leaves the file open for ever)",
     [](RawFile& f) {
       const std::size_t h = f.get32(f.header_of("Slopes") + 4);
       f.put32(h + 2, 2);
       return "";
     },
     OSMI_CAL_ERR_READ, Base::short_slopes},
    {"vdata header two bytes short (HDF4: interfaces fail half-way, file open for ever)",
     [](RawFile& f) {
       const std::size_t d = f.header_of("ScanMod");
       f.put32(d + 8, f.get32(d + 8) - 2);
       return "";
     },
     OSMI_CAL_ERR_READ},
    {"empty vdata header (HDF4: file open for ever)",
     [](RawFile& f) {
       f.put32(f.header_of("TempCorr") + 8, 0);
       return "";
     },
     OSMI_CAL_ERR_READ},
    {"field offset outside the record (HDF4: VSread reads and writes out of place)",
     [](RawFile& f) {
       const std::size_t h = f.get32(f.header_of("Mirror") + 4);
       const std::size_t n = f.field_count(h);
       f.put16(h + 10 + 4 * n + 2 * 3, 0x7000);  // offset of mirror3
       return "";
     },
     OSMI_CAL_ERR_READ},
    {"field size not its order times its type's size",
     [](RawFile& f) {
       const std::size_t h = f.get32(f.header_of("Slopes") + 4);
       const std::size_t n = f.field_count(h);
       f.put16(h + 10 + 2 * n + 2 * 5, 64);  // size of slope0_40, order 8 float32
       return "";
     },
     OSMI_CAL_ERR_READ},
    {"field sizes not adding up to the record size",
     [](RawFile& f) {
       const std::size_t h = f.get32(f.header_of("CalTime") + 4);
       f.put16(h + 6, f.get16(h + 6) + 4);
       return "";
     },
     OSMI_CAL_ERR_READ},
    {"unknown field type (HDF4: record sizes from a size of -1)",
     [](RawFile& f) {
       const std::size_t h = f.get32(f.header_of("Electronics") + 4);
       f.put16(h + 10 + 2 * 2, 0x0abc);  // type of egain2
       return "";
     },
     OSMI_CAL_ERR_READ},
    {"vdata name longer than 64 characters (HDF4: heap buffer overflow)",
     [](RawFile& f) {
       const std::size_t h = f.get32(f.header_of("DCs") + 4);
       std::size_t at = h + 10 + 8 * f.field_count(h);
       for (std::size_t i = 0; i < f.field_count(h); ++i) at += 2 + f.get16(at);
       f.put16(at, 200);  // the name's length
       return "";
     },
     OSMI_CAL_ERR_READ},
};

TEST(Malformed, TablesThatHdf4CannotSurviveAreTurnedAway) {
  Table short_slopes = table_of(entries());
  short_slopes.record_counts = {osmi_table::RecordCount{"Slopes", 1}};
  const std::string bases[] = {build(table_of(entries()), "malformed-base"), linked_table(),
                               build(short_slopes, "malformed-short")};
  for (const std::string& path : bases) ASSERT_FALSE(path.empty());
  ASSERT_EQ(load(bases[0]), 0);
  ASSERT_EQ(load(bases[1]), 0);
  ASSERT_EQ(load(bases[2]), OSMI_CAL_ERR_READ);
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.what);
    RawFile f(bases[static_cast<int>(d.base)]);
    const std::string why = d.damage(f);
    ASSERT_EQ(why, "");
    const std::string path = Scratch::get().path("malformed");
    f.save(path);
    const int fds = open_fds();
    std::string printed;
    {
      CapturedOutput capture;
      for (int i = 0; i < 50; ++i) ASSERT_EQ(load(path), d.status);
      printed = capture.text();
    }
    EXPECT_EQ(printed, "");
    EXPECT_EQ(open_fds(), fds) << "a file was left open";
  }
}

TEST(Malformed, LegitimateFormsCloseToThemStillLoad) {
  const std::string linked = linked_table();
  const std::string attributes = table_with_attributes();
  ASSERT_FALSE(linked.empty());
  ASSERT_FALSE(attributes.empty());
  for (const std::string& path : {linked, attributes}) {
    Outputs o;
    ASSERT_EQ(o.load(path.c_str(), 2002, 5, 5, 1000), 0) << path;
    expect_groups(o, entries()[1], kAll);
  }
}

}  // namespace
