// SPDX-License-Identifier: MIT
#include "table.hpp"

#include <hdf/mfhdf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <utility>

namespace osmi_table {

// Turns calibration entries into an HDF4 table file, driven by one static description of the
// vdatas and their fields. write_table walks that layout and calls write_vdata per vdata, which
// flattens each entry to doubles through record_values, packs them in the stored types and hands
// HDF4 one buffer. The order of fields in the layout, of values in record_values and of bytes in
// the buffer must agree, since nothing but position ties them together. A Variant bends the output
// without touching the layout. The span checks stand apart from writing, so write_table does not
// refuse entries with bad spans. The assertion stops the build if the header's own type constants
// drift from those of HDF4.
static_assert(kInt16 == DFNT_INT16 && kInt32 == DFNT_INT32 && kFloat32 == DFNT_FLOAT32,
              "number types of the table layout");

namespace {

// Joins the names of the half-open range [from, to) into the comma-separated form that VSsetfields
// takes; an empty range gives an empty string.
std::string join(const std::vector<FieldSpec> &fields, std::size_t from, std::size_t to) {
  std::string list;
  for (std::size_t i = from; i < to; ++i) list += (list.empty() ? "" : ",") + fields[i].name;
  return list;
}

// Eight float32 fields stem0..stem7, one value each.
std::vector<FieldSpec> per_band(const std::string &stem) {
  std::vector<FieldSpec> f;
  for (int b = 0; b < kBands; ++b) f.push_back({stem + std::to_string(b), kFloat32, 1});
  return f;
}

// The 96 fields of "Slopes" or "DCs": stem, band digit, '_', two-digit
// position nn = 00, 08, ... 88; band in the outer loop.
std::vector<FieldSpec> per_position(const std::string &stem) {
  std::vector<FieldSpec> f;
  for (int b = 0; b < kBands; ++b)
    for (int nn = 0; nn < kPositions; nn += kPositionsPerField) {
      // The longest names made here, such as "slope7_88", take 9 characters and the terminator;
      // snprintf would cut a longer stem's names short at 15 characters.
      char name[16];
      std::snprintf(name, sizeof name, "%s%d_%02d", stem.c_str(), b, nn);
      f.push_back({name, kFloat32, kPositionsPerField});
    }
  return f;
}

// Builds the specs in the order table_layout() promises. "CalTime" has to stay first, because the
// table check takes the number of entries from it before it judges the other vdatas.
std::vector<VdataSpec> make_layout() {
  std::vector<VdataSpec> v;

  VdataSpec caltime{"CalTime",
                    {{"syear", kInt16, 1},
                     {"sday", kInt16, 1},
                     {"smsec", kInt32, 1},
                     {"eyear", kInt16, 1},
                     {"eday", kInt16, 1},
                     {"emsec", kInt32, 1},
                     {"entry_year", kInt16, 1},
                     {"entry_day", kInt16, 1}},
                    {}};
  // "CalTime" is read one field at a time, so it gets eight lists of one name each, where most
  // other vdatas get a single joined list.
  for (const FieldSpec &f : caltime.fields) caltime.reads.push_back(f.name);
  v.push_back(caltime);

  VdataSpec electronics{"Electronics", per_band("egain"), {}};
  electronics.fields.push_back({"eoffset", kFloat32, 1});
  electronics.reads = {join(electronics.fields, 0, electronics.fields.size())};
  v.push_back(electronics);

  VdataSpec mirror{"Mirror", per_band("mirror"), {}};
  mirror.reads = {join(mirror.fields, 0, mirror.fields.size())};
  v.push_back(mirror);

  VdataSpec longterm{"Longterm", per_band("t_const"), {}};
  for (const char *stem : {"t_linear", "t_quadratic"})
    for (const FieldSpec &f : per_band(stem)) longterm.fields.push_back(f);
  // The fields lie as three runs of eight, t_const at 0..7, t_linear at 8..15 and t_quadratic at
  // 16..23, so each list covers one coefficient for the eight bands.
  longterm.reads = {join(longterm.fields, 0, 8), join(longterm.fields, 8, 16),
                    join(longterm.fields, 16, 24)};
  v.push_back(longterm);

  VdataSpec tempcorr{"TempCorr", per_band("tempc"), {}};
  tempcorr.reads = {join(tempcorr.fields, 0, tempcorr.fields.size())};
  v.push_back(tempcorr);

  VdataSpec slopes{"Slopes", per_position("slope"), {}};
  slopes.reads = {join(slopes.fields, 0, slopes.fields.size())};
  v.push_back(slopes);

  VdataSpec dcs{"DCs", per_position("dc"), {}};
  dcs.reads = {join(dcs.fields, 0, dcs.fields.size())};
  v.push_back(dcs);

  VdataSpec scanmod{"ScanMod", {}, {}};
  // Names carry the index of their first value: sm0, sm12, ... sm1032, which makes 1044 / 12 = 87
  // fields.
  for (int k = 0; k < kScanMod; k += kScanModPerField)
    scanmod.fields.push_back({"sm" + std::to_string(k), kFloat32, kScanModPerField});
  scanmod.reads = {join(scanmod.fields, 0, scanmod.fields.size())};
  v.push_back(scanmod);
  return v;
}

// The values of one record of vdata `v`, field by field, as doubles.
std::vector<double> record_values(const VdataSpec &v, const Entry &e) {
  // The values must come out in the order of the layout's fields, because write_vdata finds a
  // field by counting the values before it. For example slope2_16 is field 26 of "Slopes", so it
  // starts at value 26 * 8 = 208, which is also element 2 * 96 + 16 of the array.
  std::vector<double> out;
  const auto add = [&out](const auto &values) {
    for (auto x : values) out.push_back(static_cast<double>(x));
  };
  if (v.name == "CalTime") {
    for (double x : {double(e.syear), double(e.sday), double(e.smsec), double(e.eyear),
                     double(e.eday), double(e.emsec), double(e.entry_year), double(e.entry_day)})
      out.push_back(x);
  } else if (v.name == "Electronics") {
    add(e.egain);
    out.push_back(e.eoffset);
  } else if (v.name == "Mirror") {
    add(e.mirror);
  } else if (v.name == "Longterm") {
    add(e.t_const);
    add(e.t_linear);
    add(e.t_quadratic);
  } else if (v.name == "TempCorr") {
    add(e.tempcorr);
  } else if (v.name == "Slopes") {
    add(e.slopes);
  } else if (v.name == "DCs") {
    add(e.dcs);
  } else {
    // Any name not matched above ends here as "ScanMod", so a vdata added to the layout needs its
    // own branch.
    add(e.scan_mod);
  }
  return out;
}

// Appends `x` stored as HDF4 number type `type` to a packed record buffer.
void pack(std::vector<unsigned char> &buf, std::int32_t type, double x) {
  unsigned char bytes[8];
  std::size_t n = 0;
  // A double holds int16, int32 and float32 values exactly, so a field stored in its own type
  // loses nothing on the way through. The bytes are in the machine's order; VSwrite converts them
  // to the file's.
  if (type == kInt16) {
    const auto v = static_cast<std::int16_t>(x);
    std::memcpy(bytes, &v, n = sizeof v);
  } else if (type == kInt32) {
    const auto v = static_cast<std::int32_t>(x);
    std::memcpy(bytes, &v, n = sizeof v);
  } else if (type == DFNT_FLOAT64) {
    std::memcpy(bytes, &x, n = sizeof x);
  } else if (type == DFNT_INT8 || type == DFNT_UINT8) {
    // Going through int keeps negative values defined: -1 becomes 255, the same byte as int8 -1.
    bytes[0] = static_cast<unsigned char>(static_cast<int>(x));
    n = 1;
  } else {
    const auto v = static_cast<float>(x);
    std::memcpy(bytes, &v, n = sizeof v);
  }
  buf.insert(buf.end(), bytes, bytes + n);
}

// Releases the file when an exception leaves write_table. Vend has to come before Hclose, and each
// runs only if its opening step succeeded.
struct FileCloser {
  int32 fid = -1;
  bool vstarted = false;
  ~FileCloser() {
    if (vstarted) Vend(fid);
    if (fid >= 0) Hclose(fid);
  }
};

void write_vdata(int32 fid, const VdataSpec &spec, const std::vector<Entry> &entries,
                 const Variant &variant, const std::string &path) {
  // The fields as this variant stores them.
  std::vector<FieldSpec> fields;
  std::vector<std::size_t> first_value;  // index of each field's first value in a record
  std::vector<std::int32_t> format_order;  // each field's values per record in the format
  std::size_t at = 0;
  for (const FieldSpec &f : spec.fields) {
    const bool entry_field = f.name == "entry_year" || f.name == "entry_day";
    if (f.name == variant.omit_field || (entry_field && !variant.entry_fields)) {
      // A field left out still uses up its values in the record. Without sday, for instance, smsec
      // must still start at value 2, not 1.
      at += static_cast<std::size_t>(f.order);
      continue;
    }
    // Changes go to a copy, so the shared layout keeps the format's type and order; format_order
    // remembers the original order for the packing below.
    FieldSpec g = f;
    if (f.name == variant.retype_field) g.type = variant.retype_to;
    if (f.name == variant.reorder_field) g.order = variant.reorder_to;
    fields.push_back(g);
    first_value.push_back(at);
    format_order.push_back(f.order);
    at += static_cast<std::size_t>(f.order);
  }
  const std::size_t nrec = spec.name == variant.short_vdata
                               ? static_cast<std::size_t>(variant.short_records)
                               : entries.size();

  const int32 vd = VSattach(fid, -1, "w");
  if (vd < 0) throw TableError(path + ": cannot create vdata \"" + spec.name + "\"");
  // Failures collect in `ok` instead of throwing at once, so that the vdata is detached before the
  // error leaves the function.
  bool ok = VSsetname(vd, spec.name.c_str()) >= 0;
  std::string list;
  for (const FieldSpec &f : fields) {
    ok = ok && VSfdefine(vd, f.name.c_str(), f.type, f.order) >= 0;
    list += (list.empty() ? "" : ",") + f.name;
  }
  // This list fixes the order of fields within a record, and the packing loop follows the same
  // `fields` vector.
  ok = ok && !fields.empty() && VSsetfields(vd, list.c_str()) >= 0;

  std::vector<unsigned char> buf;
  for (std::size_t r = 0; r < nrec && r < entries.size(); ++r) {
    const std::vector<double> values = record_values(spec, entries[r]);
    for (std::size_t i = 0; i < fields.size(); ++i)
      for (std::int32_t k = 0; k < fields[i].order; ++k) {
        // A field stored with more values than the format's repeats its last.
        const std::int32_t own = std::min(k, format_order[i] - 1);
        // With reorder_to 3, an eight-value field stores its first three values, and a one-value
        // field such as smsec stores its value three times.
        pack(buf, fields[i].type, values[first_value[i] + static_cast<std::size_t>(own)]);
      }
  }
  // The count is capped at the number of entries, as in the packing loop: short_records 20 with 5
  // entries writes 5. With no records the vdata is still created, with its name and fields.
  if (ok && nrec > 0 && !buf.empty())
    ok = VSwrite(vd, buf.data(), static_cast<int32>(std::min(nrec, entries.size())),
                 FULL_INTERLACE) == static_cast<int32>(std::min(nrec, entries.size()));
  VSdetach(vd);
  if (!ok) throw TableError(path + ": cannot write vdata \"" + spec.name + "\"");
}

// Gregorian rule: 1996 and 2000 have 366 days, 1900 has 365.
int days_in_year(int year) {
  return ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) ? 366 : 365;
}

}  // namespace

// Built on first use and kept until the program ends, so the pointers find_vdata_spec gives out
// stay valid.
const std::vector<VdataSpec> &table_layout() {
  static const std::vector<VdataSpec> layout = make_layout();
  return layout;
}

const VdataSpec *find_vdata_spec(const std::string &name) {
  for (const VdataSpec &v : table_layout())
    if (v.name == name) return &v;
  return nullptr;
}

std::vector<SpanProblem> span_problems(const std::vector<Entry> &entries) {
  std::vector<SpanProblem> out;
  const auto day_range = [](std::int16_t year) {
    return "expected a day of " + std::to_string(year) + ", 1.." +
           std::to_string(days_in_year(year));
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry &e = entries[i];
    if (e.sday < 1 || e.sday > days_in_year(e.syear))
      out.push_back({i, "sday", std::to_string(e.sday) + " (" + day_range(e.syear) + ")"});
    if (e.smsec < 0 || e.smsec > 86399999)
      out.push_back({i, "smsec", std::to_string(e.smsec) +
                                     " (expected a millisecond of the day, 0..86399999)"});
    if (e.eyear == 0) continue;  // open: eday and emsec are not used
    if (e.eday < 1 || e.eday > days_in_year(e.eyear))
      out.push_back({i, "eday", std::to_string(e.eday) + " (" + day_range(e.eyear) + ")"});
    if (e.emsec < 0 || e.emsec > 86399999)
      out.push_back({i, "emsec", std::to_string(e.emsec) +
                                     " (expected a millisecond of the day, 0..86399999)"});
    // Tuples compare year first, then day, then millisecond, so 1997 day 365 is before 1998 day 1.
    // Equal start and end pass. The test also runs when a day or millisecond was already reported,
    // so one entry can give several problems.
    if (std::make_tuple(e.syear, e.sday, e.smsec) > std::make_tuple(e.eyear, e.eday, e.emsec))
      out.push_back({i, "",
                     "start " + std::to_string(e.syear) + " day " + std::to_string(e.sday) +
                         " msec " + std::to_string(e.smsec) + " is after end " +
                         std::to_string(e.eyear) + " day " + std::to_string(e.eday) + " msec " +
                         std::to_string(e.emsec) +
                         " (expected start <= end, or eyear 0 for an open entry)"});
  }
  return out;
}

void write_table(const std::string &path, const std::vector<Entry> &entries,
                 const Variant &variant) {
  FileCloser file;
  file.fid = Hopen(path.c_str(), DFACC_CREATE, 0);
  if (file.fid < 0) throw TableError(path + ": cannot create the HDF4 file");
  if (Vstart(file.fid) < 0) throw TableError(path + ": cannot start the vdata interface");
  file.vstarted = true;
  for (const VdataSpec &spec : table_layout()) {
    if (spec.name == variant.omit_vdata) continue;
    write_vdata(file.fid, spec, entries, variant, path);
    if (spec.name == variant.duplicate_vdata) write_vdata(file.fid, spec, entries, variant, path);
  }
  // Ownership is given up before each closing call, so a failing Vend or Hclose throws without the
  // destructor repeating it; after a failed Vend the destructor still closes the file.
  file.vstarted = false;
  if (Vend(file.fid) < 0) throw TableError(path + ": cannot end the vdata interface");
  const int32 fid = file.fid;
  file.fid = -1;
  if (Hclose(fid) < 0) throw TableError(path + ": cannot close the HDF4 file");
}

}  // namespace osmi_table
