// SPDX-License-Identifier: MIT
#include "table/table_inspect.hpp"

#include <fcntl.h>
#include <hdf/mfhdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "osmil1.h"

namespace osmi_table {

// Turns an HDF4 calibration table into checked, plain C++ data. The TableReader constructor tests
// the path, opens it through the library and copies the description of each vdata it can read into
// a list that the other methods search; the pointers they hand out lead into that list. read_spans
// picks the "CalTime" vdata and fetches its columns through read_ints, throwing at the first
// departure. check_table walks the format's layout over the same list, gathers departures as text
// lines instead of throwing, and reads the spans only when that vdata has passed.
const FieldInfo *VdataInfo::field(const std::string &n) const {
  for (const FieldInfo &f : fields)
    if (f.name == n) return &f;
  return nullptr;
}

// A type outside the list still gets a text, such as "number type 99", so messages can show
// whatever the file holds.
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

// Why `path` cannot be a table, from the file itself before HDF4 is asked:
// missing, unreadable, a directory, or no regular file (a FIFO or device,
// which cannot be read at an offset); "" for a regular file that can be read.
// `err` receives the failing open's error number (EISDIR for a directory).
std::string file_problem(const std::string &path, int *err) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once; without it the call would
  // wait there and the type test below would not be reached.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    switch (errno) {
      case ENOENT:
      case ENOTDIR:
        return "no such file";
      case EACCES:
      case EPERM:
        return "permission denied";
      case EISDIR:
        return "a directory";
      default:
        return std::strerror(errno);
    }
  }
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!known) return "its type cannot be read";
  // A read-only open of a directory succeeds, so a directory is normally found here and not by the
  // failing open; EISDIR is set by hand to give the caller the same number either way.
  if (S_ISDIR(st.st_mode)) {
    *err = EISDIR;
    return "a directory";
  }
  // The open itself succeeded, so *err keeps the caller's value: the constructor passes in 0, and
  // the TableError it throws then carries err() 0.
  if (!S_ISREG(st.st_mode)) return "not a regular file (not seekable)";
  return "";
}

}  // namespace

TableReader::TableReader(const std::string &path) : path_(path) {
  int err = 0;
  const std::string problem = file_problem(path, &err);
  if (!problem.empty()) throw TableError(path + ": cannot be opened: " + problem, err);
  // The library's own open: its structure checks, then HDF4's interfaces.
  osmi_cal_table_problem refused;
  switch (osmi_cal_table_open(path.c_str(), &table_, &refused)) {
    case OSMI_CAL_OK:
      break;
    // The wording for an unbacked header matches the line check_table writes for the same
    // departure, so both routes report it alike. TableRefused takes the text twice: with the path
    // as its message, without it as problem().
    case OSMI_CAL_ERR_READ: {
      // A vdata header the library refuses: a problem of the table as
      // 'table check' reports it.
      const std::string problem =
          refused.unbacked ? std::string("vdata \"") + refused.vdata + "\": its header gives " +
                                 std::to_string(refused.records) +
                                 " records, the file holds data for " +
                                 std::to_string(refused.held) +
                                 " (expected the data of every record)"
                           : std::string("a vdata header, a vgroup or a scientific-data element "
                                         "(number type, dimension record, data group, dimension) "
                                         "is not as HDF4 reads it (the library's reader refuses "
                                         "the table)");
      throw TableRefused(path + ": " + problem, problem);
    }
    case OSMI_CAL_ERR_NO_MEMORY:
      throw TableError(path + ": cannot be checked: out of memory");
    default:
      throw TableError(path + ": cannot be opened as an HDF4 file (not HDF4, or truncated)");
  }
  fid_ = osmi_cal_table_file_id(table_);
  // The destructor does not run for an object whose constructor throws, so the handle has to be
  // closed here if an allocation fails while the list is being built.
  try {
    const std::int32_t n = osmi_cal_table_vdatas(table_);
    for (std::int32_t i = 0; i < n; ++i) {
      osmi_cal_vdata vd;
      // A vdata that cannot be described is left out, so vdatas_ may hold fewer than n items and
      // an index in it need not be the library's index.
      if (osmi_cal_table_vdata(table_, i, &vd) != OSMI_CAL_OK) continue;
      VdataInfo v;
      v.name = vd.name;
      v.ref = vd.ref;
      v.records = vd.records;
      v.data_bytes = vd.data_bytes;
      v.external = vd.external != 0;
      v.full_interlace = vd.full_interlace != 0;
      // The fields of the format's vdata of this name, looked up by name.
      if (const VdataLayout *layout = find_vdata_layout(v.name)) {
        for (const FieldLayout &f : layout->fields) {
          std::int32_t type = 0, order = 0, bytes = 0;
          // The lookup goes by reference number, so two vdatas of one name each get their own
          // fields. A field that is not found adds nothing, and VdataInfo::field() then returns
          // null for it.
          if (osmi_cal_table_field(table_, v.ref, f.name.c_str(), &type, &order, &bytes) ==
              OSMI_CAL_OK)
            v.fields.push_back({f.name, type, order, bytes});
        }
      }
      vdatas_.push_back(std::move(v));
    }
  } catch (...) {
    osmi_cal_table_close(table_);
    throw;
  }
}

TableReader::~TableReader() { osmi_cal_table_close(table_); }

// Two passes put the vdata with the found reference in front and keep the rest in file order: with
// references 5 and 9 under one name and 9 found, the result is 9, 5. The pointers lead into
// vdatas_ and must not outlive the reader.
std::vector<const VdataInfo *> TableReader::named(const std::string &name) const {
  std::vector<const VdataInfo *> out;
  // The vdata a search by name finds first.
  const std::int32_t first = osmi_cal_table_find(table_, name.c_str());
  for (const VdataInfo &v : vdatas_)
    if (v.name == name && v.ref == first) out.push_back(&v);
  for (const VdataInfo &v : vdatas_)
    if (v.name == name && v.ref != first) out.push_back(&v);
  return out;
}

std::vector<long> TableReader::read_ints(const VdataInfo &vdata, const std::string &field) const {
  const FieldInfo *f = vdata.field(field);
  const std::string where = path_ + ": vdata \"" + vdata.name + "\", field \"" + field + "\"";
  // The stored shape is tested before the read because the buffer below has room for exactly one
  // 32-bit value per record.
  if (!f || f->order != 1 || (f->type != kInt16 && f->type != kInt32) ||
      f->bytes != (f->type == kInt16 ? 2 : 4))
    throw TableError(where + ": not one int16 or int32 value per record");
  if (vdata.external) throw TableError(where + ": its records lie in another file");
  // This must come before the cast to size_t, which would turn a negative count into a huge size.
  if (vdata.records <= 0) return {};
  std::vector<std::int32_t> values(static_cast<std::size_t>(vdata.records));
  if (osmi_cal_table_read_ints(table_, vdata.ref, field.c_str(), vdata.records, values.data()) !=
      OSMI_CAL_OK)
    throw TableError(where + ": cannot be read");
  return std::vector<long>(values.begin(), values.end());
}

namespace {

// The number of whole records whose data the file holds for `v`, counting the
// bytes of the format's fields it has; -1 when not known.
long records_held(const VdataInfo &v) {
  long record_bytes = 0;
  for (const FieldInfo &f : v.fields) record_bytes += f.bytes > 0 ? f.bytes : 0;
  // With no known field or no known data size there is nothing to divide; a header of 0 records is
  // still certain to need no data. Callers take a negative result as no evidence against the
  // header.
  if (record_bytes == 0 || v.data_bytes < 0) return v.records == 0 ? 0 : -1;
  return static_cast<long>(v.data_bytes / record_bytes);
}

}  // namespace

std::vector<Entry> TableReader::read_spans() const {
  const std::string vname = std::string("vdata \"") + kCalTimeName + "\"";
  const auto caltime = named(kCalTimeName);
  if (caltime.empty()) throw TableError(path_ + ": no " + vname);
  // The front item is the vdata a search by name finds, so a second "CalTime" is ignored here.
  const VdataInfo &v = *caltime.front();
  const long held = records_held(v);
  if (held >= 0 && held < v.records)
    throw TableError(path_ + ": " + vname + ": its header gives " + std::to_string(v.records) +
                     " records, the file holds data for " + std::to_string(held));
  // Each span field for every record; an optional field only when present
  // with its shape, as the reader reads it.
  const auto column = [&](const format::FieldRun &run) {
    const std::int32_t type = number_type(run.shape.type);
    const FieldInfo *f = v.field(run.stem);
    const bool ok = f && f->type == type && f->order == run.shape.order;
    if (!ok && run.optional) return std::vector<long>();
    if (!ok)
      throw TableError(path_ + ": " + vname + ", field \"" + run.stem + "\": not one " +
                       type_name(type) + " value per record");
    return read_ints(v, run.stem);
  };
  std::vector<Entry> out(static_cast<std::size_t>(v.records < 0 ? 0 : v.records));
  for (const format::FieldRun &run : format::kCalTime.runs) {
    const std::vector<long> values = column(run);
    for (std::size_t i = 0; i < values.size() && i < out.size(); ++i) {
      Entry &e = out[i];
      const long x = values[i];
      using Q = format::Quantity;
      // The quantity of the run selects the member, so the order of the runs in the format does
      // not matter.
      switch (run.quantity) {
        case Q::syear: e.syear = static_cast<std::int16_t>(x); break;
        case Q::sday: e.sday = static_cast<std::int16_t>(x); break;
        case Q::smsec: e.smsec = static_cast<std::int32_t>(x); break;
        case Q::eyear: e.eyear = static_cast<std::int16_t>(x); break;
        case Q::eday: e.eday = static_cast<std::int16_t>(x); break;
        case Q::emsec: e.emsec = static_cast<std::int32_t>(x); break;
        case Q::entry_year: e.entry_year = static_cast<std::int16_t>(x); break;
        case Q::entry_day: e.entry_day = static_cast<std::int16_t>(x); break;
        default: break;
      }
    }
  }
  return out;
}

namespace {

std::string values_text(std::int32_t order) {
  return std::to_string(order) + (order == 1 ? " value" : " values") + " per record";
}

// Both ends are included: 3 and 3 give "record 3", 3 and 4 give "records 3..4".
std::string records_text(long from, long to) {
  return from == to ? "record " + std::to_string(from)
                    : "records " + std::to_string(from) + ".." + std::to_string(to);
}

}  // namespace

std::vector<std::string> check_table(const TableReader &table) {
  std::vector<std::string> problems;
  const auto add = [&](const std::string &where, const std::string &what) {
    problems.push_back(table.path() + ": " + where + ": " + what);
  };

  // Set while "CalTime" is handled, which table_layout() puts first; the parameter vdatas after it
  // are measured against this count. While it is -1 or 0 that comparison is skipped.
  long entries = -1;  // records of the spans' vdata, once known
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
    // Only the first vdata of the name is examined; further ones are reported by their number
    // alone.
    const VdataInfo &v = *found.front();
    if (v.external) add(vname, "its records lie in another file (expected them in the table)");
    if (!v.full_interlace) {
      add(vname,
          "its records are stored NO_INTERLACE (expected full interlace, the only layout the "
          "library's reader reads)");
    }

    // Stays true only while nothing found would stop the required fields from being read; it
    // decides below whether the spans are read.
    bool fields_ok = !v.external && v.full_interlace;
    for (const FieldLayout &f : layout.fields) {
      const std::string where = vname + ", field \"" + f.name + "\"";
      const std::string expected = type_name(f.type) + " with " + values_text(f.order);
      const FieldInfo *have = v.field(f.name);
      const bool optional = f.optional;
      const std::string skipped = optional ? "; the reader skips the field" : "";
      if (!have) {
        if (!optional) {
          add(where, "missing (expected " + expected + ")");
          fields_ok = false;
        }
        continue;
      }
      bool ok = true;
      if (have->type != f.type) {
        add(where, "stored as " + type_name(have->type) + " (expected " + type_name(f.type) +
                       skipped + ")");
        ok = false;
      }
      if (have->order != f.order) {
        add(where, values_text(have->order) + " (expected " + values_text(f.order) + skipped + ")");
        ok = false;
      }
      // The size is compared only when type and order agree, so one departure does not give a
      // second line. An int16 field of order 96 should take 192 bytes.
      const std::int32_t bytes = f.order * format::value_bytes(f.run->shape.type);
      if (ok && have->bytes != bytes) {
        add(where, std::to_string(have->bytes) + " bytes per record (expected " +
                       std::to_string(bytes) + ")");
        ok = false;
      }
      // A misshapen optional field is reported but does not block the spans, since read_spans
      // passes over it as well.
      if (!ok && !optional) fields_ok = false;
    }
    const long held = records_held(v);
    // An unknown held count (-1) passes. A header of 10 records with data for 7 fails.
    const bool header_ok = !(held >= 0 && held < v.records);
    if (!header_ok) {
      add(vname, "its header gives " + std::to_string(v.records) +
                     " records, the file holds data for " + std::to_string(held) +
                     " (expected the data of every record)");
      fields_ok = false;
    }

    if (layout.name == kCalTimeName) {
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
      // With 5 entries and 3 records the line names "records 3..4"; an unreadable negative count
      // is taken as 0, naming all of them. More records than entries are not reported.
      add(vname + ", " + records_text(v.records < 0 ? 0 : v.records, entries - 1),
          "missing (expected a record for each of the " + std::to_string(entries) +
              " entries of \"" + kCalTimeName + "\")");
    }
  }

  if (spans_readable) {
    const std::string vname = std::string("vdata \"") + kCalTimeName + "\"";
    std::vector<Entry> spans;
    // A failed read becomes one more problem line and leaves spans empty, so the lines already
    // gathered are still returned.
    try {
      spans = table.read_spans();
    } catch (const TableError &e) {
      add(vname, std::string("the spans cannot be read: ") + e.what());
    }
    // A null field means the span as a whole is at fault, and the place then names only the vdata
    // and the record.
    for (const SpanProblem &p : span_problems(spans))
      add(vname + ", " + (p.field ? "field \"" + std::string(p.field->stem) + "\", " : "") +
              "record " + std::to_string(p.record),
          p.text);
  }
  return problems;
}

}  // namespace osmi_table
