// SPDX-License-Identifier: MIT
#include "table/table_inspect.hpp"

#include <hdf/mfhdf.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace osmil1::table {

// Opens an HDF4 calibration table for reading, takes stock of its vdatas and reports where they
// depart from the expected layout. The TableFile constructor turns away damaged files, then
// records for each vdata its record count, data size and those fields the layout knows. Later
// calls work from that inventory and go back to the file only to search by name or read columns,
// so the file stays open until the destructor. check_table compares the inventory with the layout
// and reads the entry spans only once "CalTime" has proved readable. Unreadable files and columns
// raise TableError, while check_table gathers departures from the format as lines of text.
const FieldInfo *VdataInfo::field(const std::string &n) const {
  for (const FieldInfo &f : fields)
    if (f.name == n) return &f;
  return nullptr;
}

// An unlisted type is shown by its number, so a message can still say what the file holds.
std::string type_name(std::int32_t type) {
  switch (type) {
    case DFNT_CHAR8:
      return "char8";
    case DFNT_UCHAR8:
      return "uchar8";
    case DFNT_INT8:
      return "int8";
    case DFNT_UINT8:
      return "uint8";
    case DFNT_INT16:
      return "int16";
    case DFNT_UINT16:
      return "uint16";
    case DFNT_INT32:
      return "int32";
    case DFNT_UINT32:
      return "uint32";
    case DFNT_FLOAT32:
      return "float32";
    case DFNT_FLOAT64:
      return "float64";
    default:
      return "number type " + std::to_string(type);
  }
}

namespace {

// HDF stores these integers with the most significant byte first, whatever the machine; the bytes
// 00 00 01 02 give 258.
std::uint32_t be32(const unsigned char *p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// Whether the file at `path` is a whole HDF file: the HDF magic number, then
// a chain of data-descriptor blocks (a 16-bit count, the 32-bit offset of the
// next block, then 12-byte descriptors: tag, reference, offset, length) whose
// every data element lies inside the file. HDF4 handles a truncated file
// badly (its interfaces fail half-way and keep it open), so such a file is
// turned away before HDF4 opens it.
bool whole_hdf_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::uint64_t>(in.tellg());
  const auto read_at = [&](std::uint64_t at, unsigned char *buf, std::size_t n) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    in.read(reinterpret_cast<char *>(buf), static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(in.gcount()) == n;
  };
  unsigned char magic[4];
  if (!read_at(0, magic, 4) || magic[0] != 0x0e || magic[1] != 0x03 || magic[2] != 0x13 ||
      magic[3] != 0x01)
    return false;
  // A block takes at least its 6-byte header, so a file of 600 bytes has room for at most 100 of
  // them. Counting down from there ends a chain that loops back on itself, which would otherwise
  // never reach the closing offset 0.
  std::uint64_t block = 4, blocks_left = size / 6;
  while (block != 0) {
    unsigned char header[6];
    if (blocks_left-- == 0 || !read_at(block, header, 6)) return false;
    const unsigned count = (unsigned{header[0]} << 8) | header[1];
    const std::uint64_t next = be32(header + 2);
    for (unsigned i = 0; i < count; ++i) {
      unsigned char dd[12];
      if (!read_at(block + 6 + 12 * std::uint64_t{i}, dd, 12)) return false;
      const unsigned tag = (unsigned{dd[0]} << 8) | dd[1];
      const std::uint32_t offset = be32(dd + 4), length = be32(dd + 8);
      if (tag == 1 || (offset == 0xffffffffu && length == 0xffffffffu)) continue;  // unused
      // The sum is made in 64 bits. In 32 bits an offset of 0xfffffff0 with length 0x20 would wrap
      // to 0x10 and seem to lie inside the file.
      if (std::uint64_t{offset} + length > size) return false;
    }
    block = next;
  }
  return true;
}

}  // namespace

TableFile::TableFile(const std::string &path) : path_(path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    throw TableError(path + ": cannot be opened: no such file");
  if (!whole_hdf_file(path))
    throw TableError(path + ": cannot be opened as an HDF4 file (not HDF4, or truncated)");
  // A failed Hopen reports through HDF4's error stack only; nothing is printed.
  fid_ = Hopen(path.c_str(), DFACC_READ, 0);
  if (fid_ < 0) throw TableError(path + ": cannot be opened as an HDF4 file");
  if (Vstart(fid_) < 0) {
    // The destructor does not run for an object whose constructor throws, so the file has to be
    // closed here by hand.
    Hclose(fid_);
    throw TableError(path + ": cannot start the vdata interface");
  }
  int32 ref = -1;
  // VSgetid gives the reference after the one passed in, starting from -1. As `ref` has already
  // moved on, a vdata that cannot be attached is passed over without stalling the loop.
  while ((ref = VSgetid(fid_, ref)) != FAIL) {
    const int32 vd = VSattach(fid_, ref, "r");
    if (vd < 0) continue;
    VdataInfo v;
    char name[VSNAMELENMAX + 1] = {0};
    VSgetname(vd, name);
    v.name = name;
    v.ref = ref;
    v.records = VSelts(vd);
    // The length of the stored data is taken apart from the record count in the header, so that
    // records_held can compare the two; -1 stands for a length that could not be had.
    const int32 length = Hlength(fid_, DFTAG_VS, static_cast<uint16>(ref));
    v.data_bytes = length < 0 ? -1 : length;
    // Any result but 0 counts as external, a negative one included; read_ints then refuses the
    // vdata.
    v.external = VSgetexternalinfo(vd, 0, nullptr, nullptr, nullptr) != 0;
    // Fields are looked up by name; the VF functions get only an index that
    // VSfindex gave.
    if (const VdataLayout *layout = find_vdata_layout(v.name)) {
      for (const FieldLayout &f : layout->fields) {
        int32 index = -1;
        // A field the file lacks is left out of the inventory, which is how VdataInfo::field comes
        // to return null for it.
        if (VSfindex(vd, f.name.c_str(), &index) != SUCCEED) continue;
        const int32 type = VFfieldtype(vd, index);
        // The mask drops the flag bits for byte order and native storage, so a little-endian int16
        // still compares equal to DFNT_INT16. FAIL is kept as it is, because masking -1 would turn
        // it into a positive number.
        v.fields.push_back({f.name, type == FAIL ? type : (type & DFNT_MASK),
                            VFfieldorder(vd, index), VFfieldisize(vd, index)});
      }
    }
    VSdetach(vd);
    vdatas_.push_back(std::move(v));
  }
}

TableFile::~TableFile() {
  Vend(fid_);
  Hclose(fid_);
}

// The match that HDF4's own search finds goes to the front, and callers take front() as the vdata
// a reader would get; further ones of the same name follow in file order. The pointers lead into
// vdatas_, so they must not outlive this object.
std::vector<const VdataInfo *> TableFile::named(const std::string &name) const {
  std::vector<const VdataInfo *> out;
  // The vdata a search by name finds first.
  const int32 first = VSfind(fid_, name.c_str());
  for (const VdataInfo &v : vdatas_)
    if (v.name == name && v.ref == first) out.push_back(&v);
  for (const VdataInfo &v : vdatas_)
    if (v.name == name && v.ref != first) out.push_back(&v);
  return out;
}

std::vector<long> TableFile::read_ints(const VdataInfo &vdata, const std::string &field) const {
  const FieldInfo *f = vdata.field(field);
  const std::string where = path_ + ": vdata \"" + vdata.name + "\", field \"" + field + "\"";
  // The byte size is checked as well as the type, because the buffer below is sized at exactly 2
  // or 4 bytes per record.
  if (!f || f->order != 1 || (f->type != DFNT_INT16 && f->type != DFNT_INT32) ||
      f->bytes != (f->type == DFNT_INT16 ? 2 : 4))
    throw TableError(where + ": not one int16 or int32 value per record");
  if (vdata.external) throw TableError(where + ": its records lie in another file");
  std::vector<long> out;
  if (vdata.records <= 0) return out;
  const std::size_t size = f->type == DFNT_INT16 ? 2 : 4;
  std::vector<unsigned char> buf(size * static_cast<std::size_t>(vdata.records));
  const int32 vd = VSattach(fid_, vdata.ref, "r");
  // The chain stops at the first failing call, and the detach after it runs whenever the attach
  // succeeded. With one field selected, the records lie back to back in the buffer, so record i
  // starts at i times the value's size.
  bool ok = vd >= 0 && VSsetfields(vd, field.c_str()) >= 0 && VSseek(vd, 0) >= 0 &&
            VSread(vd, buf.data(), vdata.records, FULL_INTERLACE) == vdata.records;
  if (vd >= 0) VSdetach(vd);
  if (!ok) throw TableError(where + ": cannot be read");
  for (int32 i = 0; i < vdata.records; ++i) {
    if (size == 2) {
      std::int16_t v;
      std::memcpy(&v, buf.data() + 2 * i, 2);
      out.push_back(v);
    } else {
      std::int32_t v;
      std::memcpy(&v, buf.data() + 4 * i, 4);
      out.push_back(v);
    }
  }
  return out;
}

namespace {

// The number of whole records whose data the file holds for `v`, counting the
// bytes of the format's fields it has; -1 when not known.
long records_held(const VdataInfo &v) {
  // Only fields known to the layout are counted, so a vdata with further fields gets too small a
  // record size and too high a result; a shortage may then go unseen, but none is invented. A full
  // "CalTime" record takes 20 bytes, so 190 bytes of data hold 9 whole records, and a header that
  // claims 10 is found out.
  long record_bytes = 0;
  for (const FieldInfo &f : v.fields) record_bytes += f.bytes > 0 ? f.bytes : 0;
  if (record_bytes == 0 || v.data_bytes < 0) return v.records == 0 ? 0 : -1;
  return static_cast<long>(v.data_bytes / record_bytes);
}

}  // namespace

std::vector<Entry> TableFile::read_spans() const {
  const auto caltime = named("CalTime");
  if (caltime.empty()) throw TableError(path_ + ": no vdata \"CalTime\"");
  const VdataInfo &v = *caltime.front();
  const long held = records_held(v);
  // Checked before any column is read, so that a header promising more than the file holds gives a
  // message with both counts. A result of -1 means unknown and leaves the decision to the read
  // itself.
  if (held >= 0 && held < v.records)
    throw TableError(path_ + ": vdata \"CalTime\": its header gives " + std::to_string(v.records) +
                     " records, the file holds data for " + std::to_string(held));
  // read_ints takes either integer width, so the exact type the format asks for is enforced here.
  const auto col = [&](const char *name, std::int32_t type) {
    const FieldInfo *f = v.field(name);
    if (!f || f->type != type || f->order != 1)
      throw TableError(path_ + ": vdata \"CalTime\", field \"" + name + "\": not one " +
                       type_name(type) + " value per record");
    return read_ints(v, name);
  };
  const auto syear = col("syear", DFNT_INT16), sday = col("sday", DFNT_INT16),
             smsec = col("smsec", DFNT_INT32), eyear = col("eyear", DFNT_INT16),
             eday = col("eday", DFNT_INT16), emsec = col("emsec", DFNT_INT32);
  // The two optional columns stay empty when the field is missing or has another type or order;
  // the entries then keep 0 for them.
  std::vector<long> entry_year, entry_day;
  const FieldInfo *ey = v.field("entry_year"), *ed = v.field("entry_day");
  if (ey && ey->type == DFNT_INT16 && ey->order == 1) entry_year = read_ints(v, "entry_year");
  if (ed && ed->type == DFNT_INT16 && ed->order == 1) entry_day = read_ints(v, "entry_day");

  // Only the "CalTime" members are filled; the calibration parameters of these entries stay at
  // their defaults.
  std::vector<Entry> out(static_cast<std::size_t>(v.records < 0 ? 0 : v.records));
  for (std::size_t i = 0; i < out.size(); ++i) {
    Entry &e = out[i];
    e.syear = static_cast<std::int16_t>(syear[i]);
    e.sday = static_cast<std::int16_t>(sday[i]);
    e.smsec = static_cast<std::int32_t>(smsec[i]);
    e.eyear = static_cast<std::int16_t>(eyear[i]);
    e.eday = static_cast<std::int16_t>(eday[i]);
    e.emsec = static_cast<std::int32_t>(emsec[i]);
    if (!entry_year.empty()) e.entry_year = static_cast<std::int16_t>(entry_year[i]);
    if (!entry_day.empty()) e.entry_day = static_cast<std::int16_t>(entry_day[i]);
  }
  return out;
}

namespace {

std::string values_text(std::int32_t order) {
  return std::to_string(order) + (order == 1 ? " value" : " values") + " per record";
}

std::string records_text(long from, long to) {
  return from == to ? "record " + std::to_string(from)
                    : "records " + std::to_string(from) + ".." + std::to_string(to);
}

}  // namespace

std::vector<std::string> check_table(const TableFile &table) {
  std::vector<std::string> problems;
  const auto add = [&](const std::string &where, const std::string &what) {
    problems.push_back(table.path() + ": " + where + ": " + what);
  };

  // Stays -1 until "CalTime" has been handled, which works because the layout lists that vdata
  // first. While it is not positive, the record counts of the parameter vdatas are not judged.
  long entries = -1;  // records of "CalTime", once known
  bool spans_readable = false;
  for (const VdataLayout &layout : table_layout()) {
    const std::string vname = "vdata \"" + layout.name + "\"";
    const auto found = table.named(layout.name);
    if (found.empty()) {
      add(vname, "missing (expected a vdata of this name)");
      continue;
    }
    if (found.size() > 1)
      add(vname, std::to_string(found.size()) +
                     " vdatas of this name (expected one; a search by name finds the first)");
    const VdataInfo &v = *found.front();
    if (v.external) add(vname, "its records lie in another file (expected them in the table)");

    // Gathers whether the required parts of this vdata can be read; for "CalTime" it decides
    // whether the spans are looked at below.
    bool fields_ok = !v.external;
    for (const FieldLayout &f : layout.fields) {
      const std::string where = vname + ", field \"" + f.name + "\"";
      const std::string expected = type_name(f.type) + " with " + values_text(f.order);
      const FieldInfo *have = v.field(f.name);
      const bool optional = f.name == "entry_year" || f.name == "entry_day";
      const std::string skipped = optional ? "; the reader skips the field" : "";
      if (!have) {
        if (!optional) {
          add(where, "missing (expected " + expected + ")");
          fields_ok = false;
        }
        continue;
      }
      bool ok = true;
      // Type and order are reported separately, so one field can give two lines. The size is
      // compared only when both are right, since otherwise it would differ as a mere consequence:
      // a float32 field of 8 values should take 32 bytes.
      if (have->type != f.type) {
        add(where, "stored as " + type_name(have->type) + " (expected " + type_name(f.type) +
                       skipped + ")");
        ok = false;
      }
      if (have->order != f.order) {
        add(where, values_text(have->order) + " (expected " + values_text(f.order) + skipped + ")");
        ok = false;
      }
      if (ok && have->bytes != f.order * (f.type == kInt16 ? 2 : 4)) {
        add(where, std::to_string(have->bytes) + " bytes per record (expected " +
                       std::to_string(f.order * (f.type == kInt16 ? 2 : 4)) + ")");
        ok = false;
      }
      // A badly stored entry_year or entry_day is reported but does not hold back the span check,
      // because read_spans skips such a field.
      if (!ok && !optional) fields_ok = false;
    }
    const long held = records_held(v);
    const bool header_ok = !(held >= 0 && held < v.records);
    if (!header_ok) {
      add(vname, "its header gives " + std::to_string(v.records) +
                     " records, the file holds data for " + std::to_string(held) +
                     " (expected the data of every record)");
      fields_ok = false;
    }

    if (layout.name == "CalTime") {
      // A header that claims records without data gives no count to hold
      // the parameter vdatas to.
      entries = header_ok ? v.records : -1;
      if (v.records < 0)
        add(vname, "its record count cannot be read");
      else if (v.records == 0)
        add(vname,
            "no records (expected one record per calibration entry; no time can be "
            "selected)");
      spans_readable = fields_ok && v.records > 0;
    } else if (entries > 0 && v.records < entries) {
      add(vname + ", " + records_text(v.records < 0 ? 0 : v.records, entries - 1),
          "missing (expected a record for each of the " + std::to_string(entries) +
              " entries of \"CalTime\")");
    }
  }

  if (spans_readable) {
    std::vector<Entry> spans;
    // A failed read becomes one more problem in the list, so the findings made so far are still
    // returned; `spans` is then empty and the loop after it adds nothing.
    try {
      spans = table.read_spans();
    } catch (const TableError &e) {
      add("vdata \"CalTime\"", std::string("the spans cannot be read: ") + e.what());
    }
    for (const SpanProblem &p : span_problems(spans))
      add("vdata \"CalTime\", " + (p.field.empty() ? "" : "field \"" + p.field + "\", ") +
              "record " + std::to_string(p.record),
          p.text);
  }
  return problems;
}

}  // namespace osmil1::table
