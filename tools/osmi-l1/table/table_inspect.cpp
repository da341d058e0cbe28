// SPDX-License-Identifier: MIT
#include "table_inspect.hpp"

#include <hdf/mfhdf.h>

#include <cstring>

namespace osmi_table {

const FieldInfo *VdataInfo::field(const std::string &n) const {
  for (const FieldInfo &f : fields)
    if (f.name == n) return &f;
  return nullptr;
}

std::string type_name(std::int32_t type) {
  switch (type) {
    case DFNT_CHAR8: return "char8";
    case DFNT_UCHAR8: return "uchar8";
    case DFNT_INT8: return "int8";
    case DFNT_UINT8: return "uint8";
    case DFNT_INT16: return "int16";
    case DFNT_UINT16: return "uint16";
    case DFNT_INT32: return "int32";
    case DFNT_UINT32: return "uint32";
    case DFNT_FLOAT32: return "float32";
    case DFNT_FLOAT64: return "float64";
    default: return "number type " + std::to_string(type);
  }
}

TableFile::TableFile(const std::string &path) : path_(path) {
  // Hopen on a file that is not HDF4 reports through HDF4's error stack
  // only; nothing is printed.
  fid_ = Hopen(path.c_str(), DFACC_READ, 0);
  if (fid_ < 0) throw TableError(path + ": cannot be opened as an HDF4 file");
  if (Vstart(fid_) < 0) {
    Hclose(fid_);
    throw TableError(path + ": cannot start the vdata interface");
  }
  int32 ref = -1;
  while ((ref = VSgetid(fid_, ref)) != FAIL) {
    const int32 vd = VSattach(fid_, ref, "r");
    if (vd < 0) continue;
    VdataInfo v;
    char name[VSNAMELENMAX + 1] = {0};
    VSgetname(vd, name);
    v.name = name;
    v.ref = ref;
    v.records = VSelts(vd);
    const int32 nf = VFnfields(vd);
    for (int32 i = 0; i < nf; ++i) {
      const char *fname = VFfieldname(vd, i);
      v.fields.push_back({fname ? fname : "", VFfieldtype(vd, i), VFfieldorder(vd, i)});
    }
    VSdetach(vd);
    vdatas_.push_back(std::move(v));
  }
}

TableFile::~TableFile() {
  Vend(fid_);
  Hclose(fid_);
}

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
  if (!f || f->order != 1 || (f->type != DFNT_INT16 && f->type != DFNT_INT32))
    throw TableError(where + ": not one int16 or int32 value per record");
  std::vector<long> out;
  if (vdata.records <= 0) return out;
  const std::size_t size = f->type == DFNT_INT16 ? 2 : 4;
  std::vector<unsigned char> buf(size * static_cast<std::size_t>(vdata.records));
  const int32 vd = VSattach(fid_, vdata.ref, "r");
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

std::vector<Entry> TableFile::read_spans() const {
  const auto caltime = named("CalTime");
  if (caltime.empty()) throw TableError(path_ + ": no vdata \"CalTime\"");
  const VdataInfo &v = *caltime.front();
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
  std::vector<long> entry_year, entry_day;
  const FieldInfo *ey = v.field("entry_year"), *ed = v.field("entry_day");
  if (ey && ey->type == DFNT_INT16 && ey->order == 1) entry_year = read_ints(v, "entry_year");
  if (ed && ed->type == DFNT_INT16 && ed->order == 1) entry_day = read_ints(v, "entry_day");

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

  long entries = -1;       // records of "CalTime", once known
  bool spans_readable = false;
  for (const VdataSpec &spec : table_layout()) {
    const std::string vname = "vdata \"" + spec.name + "\"";
    const auto found = table.named(spec.name);
    if (found.empty()) {
      add(vname, "missing (expected a vdata of this name)");
      continue;
    }
    if (found.size() > 1)
      add(vname, std::to_string(found.size()) +
                     " vdatas of this name (expected one; a search by name finds the first)");
    const VdataInfo &v = *found.front();

    bool fields_ok = true;
    for (const FieldSpec &f : spec.fields) {
      const std::string where = vname + ", field \"" + f.name + "\"";
      const std::string expected = type_name(f.type) + " with " + values_text(f.order);
      const FieldInfo *have = v.field(f.name);
      const bool optional = f.name == "entry_year" || f.name == "entry_day";
      if (!have) {
        if (!optional) {
          add(where, "missing (expected " + expected + ")");
          fields_ok = false;
        }
        continue;
      }
      if (have->type != f.type) {
        add(where, "stored as " + type_name(have->type) + " (expected " + type_name(f.type) + ")");
        fields_ok = false;
      }
      if (have->order != f.order) {
        add(where, values_text(have->order) + " (expected " + values_text(f.order) + ")");
        fields_ok = false;
      }
    }

    if (spec.name == "CalTime") {
      entries = v.records;
      if (v.records < 0) add(vname, "its record count cannot be read");
      else if (v.records == 0)
        add(vname, "no records (expected one record per calibration entry; no time can be "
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

}  // namespace osmi_table
