// SPDX-License-Identifier: MIT
// The calibration table reader's two halves over an open table: the entry
// selection from "CalTime" (get_index_osmi) and the reads of one entry's seven
// parameter groups (read_parm_data_osmi), by the field lists of the table
// format. The same steps run over a table HDF4 has open (the caller's file
// identifier) and over one the library reads itself (a load through a path).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "calibration/field_list.hpp"
#include "calibration/hdf4_adapter.hpp"
#include "calibration/hdf_file.hpp"
#include "calibration/reader.hpp"
#include "calibration/selection.hpp"
#include "calibration/table_format.hpp"
#include "calibration/vdata_header_check.hpp"
#include "osmil1.h"

namespace osmil1::cal {

namespace {

namespace fmt = table_format;

// The field lists the reader reads, checked against what the reader's
// callers expect of each group.
static_assert(fmt::list_values(fmt::kElectronics.runs) == fmt::kBands + 1);
static_assert(fmt::list_values(fmt::kSlopes.runs) == fmt::kBandPositions);
static_assert(fmt::list_values(fmt::kDcs.runs) == fmt::kBandPositions);
static_assert(fmt::list_values(fmt::kScanMod.runs) == fmt::kScanModValues);

// Bytes per "CalTime" record of the six fields the selection needs.
constexpr std::size_t kCalTimeRecordBytes = fmt::caltime_record_bytes();
static_assert(kCalTimeRecordBytes == 4 * sizeof(std::int16_t) + 2 * sizeof(std::int32_t));

// The vdatas of a table that HDF4 has open under the caller's file
// identifier, one attached at a time.
class Hdf4Vdatas {
 public:
  explicit Hdf4Vdatas(std::int32_t file_id) : file_id_(file_id) {}
  ~Hdf4Vdatas() { detach(); }
  Hdf4Vdatas(const Hdf4Vdatas&) = delete;
  Hdf4Vdatas& operator=(const Hdf4Vdatas&) = delete;

  int attach(const char* name) {
    detach();
    id_ = attach_vdata(file_id_, name);
    return id_ >= 0 ? OSMI_CAL_OK : OSMI_CAL_ERR_READ;
  }
  void detach() {
    detach_vdata(id_);
    id_ = -1;
  }
  std::int32_t records() const { return vdata_records(id_); }
  bool holds(std::int32_t records, std::size_t record_bytes) const {
    return vdata_holds(file_id_, id_, records, record_bytes);
  }
  bool has_shape(const char* field, FieldShape shape) const {
    return field_has_shape(id_, field, shape);
  }
  std::int32_t read(const char* fields, std::int32_t first, std::int32_t count, FieldShape shape,
                    void* buf, std::size_t buf_bytes) const {
    return rdvdata(id_, fields, first, count, shape, buf, buf_bytes);
  }

 private:
  std::int32_t file_id_;
  std::int32_t id_ = -1;
};

// The vdatas of a table the library reads itself, one attached at a time,
// with the checks of the HDF4 adapter's reads before every read.
class FileVdatas {
 public:
  explicit FileVdatas(const HdfFile& file) : file_(file) {}

  int attach(const char* name) {
    bool no_memory = false;
    if (vdata_.attach(file_, name, no_memory)) return OSMI_CAL_OK;
    vdata_.detach();
    return no_memory ? OSMI_CAL_ERR_NO_MEMORY : OSMI_CAL_ERR_READ;
  }
  void detach() { vdata_.detach(); }
  std::int32_t records() const { return vdata_.records() < 0 ? -1 : vdata_.records(); }
  bool holds(std::int32_t records, std::size_t record_bytes) const {
    const std::int32_t stored = vdata_.stored();
    return stored >= 0 &&
           static_cast<std::size_t>(records) * record_bytes <= static_cast<std::size_t>(stored);
  }
  bool has_shape(const char* field, FieldShape shape) const {
    return vdata_.field_size(field, std::strlen(field), shape) > 0;
  }
  std::int32_t read(const char* fields, std::int32_t first, std::int32_t count, FieldShape shape,
                    void* buf, std::size_t buf_bytes) const {
    if (fields == nullptr || buf == nullptr || first < 0 || count <= 0) return -1;
    // Every listed field checked before anything is read into the buffer.
    const std::int64_t record_bytes = list_bytes(fields, [&](const char* name, std::size_t n) {
      return vdata_.field_size(name, n, shape);
    });
    if (record_bytes < 0 ||
        static_cast<std::size_t>(record_bytes) * static_cast<std::size_t>(count) != buf_bytes) {
      return -1;
    }
    const std::int32_t n = vdata_.records();
    if (n < 0 || first > n - count) return -1;
    return vdata_.read(fields, first, count, static_cast<unsigned char*>(buf)) ? count : -1;
  }

 private:
  const HdfFile& file_;
  FileVdata vdata_;
};

// Detaches the attached vdata when it goes out of scope.
template <typename Vdatas>
struct Attached {
  Vdatas& vdatas;
  ~Attached() { vdatas.detach(); }
};

// Reads one field of all n "CalTime" records into buf.
template <typename Vdatas, typename T>
bool read_column(const Vdatas& v, const char* field, FieldShape shape, std::int32_t n, T* buf) {
  return v.read(field, 0, n, shape, buf, static_cast<std::size_t>(n) * sizeof(T)) == n;
}

// Attaches vdata V, reads record `index` of each of its field lists in turn
// into dest[0], dest[1], ... and detaches. Every list has one shape and fills
// its destination with the values of one record.
template <const fmt::VdataFormat& V, typename Vdatas, std::size_t... R>
int read_group(Vdatas& vdatas, std::int32_t index, float* const (&dest)[sizeof...(R)],
               int& reads, std::index_sequence<R...>) {
  static_assert(sizeof...(R) == V.reads.size(), "a destination for every read");
  const Attached<Vdatas> group{vdatas};
  const int attached = vdatas.attach(V.name);
  if (attached != OSMI_CAL_OK) return attached;
  const char* const lists[] = {fmt::kFieldList<V, R>.data()...};
  const FieldShape shapes[] = {V.read_runs(R)[0].shape...};
  const std::size_t values[] = {fmt::list_values(V.read_runs(R))...};
  for (std::size_t r = 0; r < sizeof...(R); ++r) {
    if (vdatas.read(lists[r], index, 1, shapes[r], dest[r], values[r] * sizeof(float)) != 1) {
      return OSMI_CAL_ERR_READ;
    }
    ++reads;
  }
  return OSMI_CAL_OK;
}

template <const fmt::VdataFormat& V, typename Vdatas, std::size_t N>
int read_group(Vdatas& vdatas, std::int32_t index, float* const (&dest)[N], int& reads) {
  return read_group<V>(vdatas, index, dest, reads, std::make_index_sequence<N>{});
}

template <typename Vdatas>
int select_in(Vdatas& vdatas, std::int16_t start_year, std::int16_t start_day,
              std::int16_t end_day, std::int32_t scan_msec, std::int16_t* cal_year,
              std::int16_t* cal_day, std::int32_t* cal_msec, EntryEnd* end) noexcept {
  // The working buffers are declared before the vdata, so that every return
  // detaches the vdata first and frees the buffers after it.
  std::unique_ptr<std::int16_t[]> syear, sday, eyear, eday, entry_year, entry_day;
  std::unique_ptr<std::int32_t[]> smsec, emsec;

  // Attach "CalTime".
  const Attached<Vdatas> caltime{vdatas};
  const int attached = vdatas.attach(fmt::kCalTime.name);
  if (attached != OSMI_CAL_OK) return attached;

  // Its record count N is the number of entries. A count that the stored data
  // cannot back is a malformed vdata, not a reason to allocate.
  const std::int32_t n = vdatas.records();
  if (n < 0) return OSMI_CAL_ERR_READ;
  if (n == 0) return OSMI_CAL_ERR_NO_ENTRY;
  if (!vdatas.holds(n, kCalTimeRecordBytes)) return OSMI_CAL_ERR_READ;

  // One working buffer of N values per field.
  const std::size_t count = static_cast<std::size_t>(n);
  syear.reset(new (std::nothrow) std::int16_t[count]);
  sday.reset(new (std::nothrow) std::int16_t[count]);
  smsec.reset(new (std::nothrow) std::int32_t[count]);
  eyear.reset(new (std::nothrow) std::int16_t[count]);
  eday.reset(new (std::nothrow) std::int16_t[count]);
  emsec.reset(new (std::nothrow) std::int32_t[count]);
  entry_year.reset(new (std::nothrow) std::int16_t[count]);
  entry_day.reset(new (std::nothrow) std::int16_t[count]);
  if (!syear || !sday || !smsec || !eyear || !eday || !emsec || !entry_year || !entry_day) {
    return OSMI_CAL_ERR_NO_MEMORY;
  }

  // Each field for all N records in one read. entry_year and entry_day take
  // no part in the selection: they are read only when present with their
  // format's shape, and their reads are not tested.
  if (!read_column(vdatas, fmt::kSyear.stem, fmt::kSyear.shape, n, syear.get()) ||
      !read_column(vdatas, fmt::kSday.stem, fmt::kSday.shape, n, sday.get()) ||
      !read_column(vdatas, fmt::kSmsec.stem, fmt::kSmsec.shape, n, smsec.get()) ||
      !read_column(vdatas, fmt::kEyear.stem, fmt::kEyear.shape, n, eyear.get()) ||
      !read_column(vdatas, fmt::kEday.stem, fmt::kEday.shape, n, eday.get()) ||
      !read_column(vdatas, fmt::kEmsec.stem, fmt::kEmsec.shape, n, emsec.get())) {
    return OSMI_CAL_ERR_READ;
  }
  if (vdatas.has_shape(fmt::kEntryYear.stem, fmt::kEntryYear.shape)) {
    read_column(vdatas, fmt::kEntryYear.stem, fmt::kEntryYear.shape, n, entry_year.get());
  }
  if (vdatas.has_shape(fmt::kEntryDay.stem, fmt::kEntryDay.shape)) {
    read_column(vdatas, fmt::kEntryDay.stem, fmt::kEntryDay.shape, n, entry_day.get());
  }

  // The instant T searched for, with the roll-over: a scan before 12:00 of a
  // data set that spans two days lies on end_day, and in the next year when
  // the days crossed a year's end.
  const Instant t = search_instant(start_year, start_day, end_day, scan_msec);

  // From the last record down, the first entry whose span holds T. An open
  // entry (eyear 0) has no end; both bounds are inclusive.
  for (std::int32_t i = n - 1; i >= 0; --i) {
    if (!entry_holds({syear[i], sday[i], smsec[i]}, {eyear[i], eday[i], emsec[i]}, t)) continue;

    // The selected entry's start goes to the outputs.
    *cal_year = syear[i];
    *cal_day = sday[i];
    *cal_msec = smsec[i];
    if (end != nullptr) *end = EntryEnd{eyear[i], eday[i], emsec[i]};
    return i;
  }

  // No entry holds T; the outputs stay untouched.
  return OSMI_CAL_ERR_NO_ENTRY;
}

template <typename Vdatas>
int read_in(Vdatas& vdatas, std::int32_t index, float* eoffset, float* egain, float* tempcorr,
            float* mirror, float* t_const, float* t_linear, float* t_quadratic, float* slopes,
            float* dcs, float* scan_mod, int& reads) noexcept {
  // "Electronics" into a local record; egain and eoffset change only after
  // the read succeeded and the vdata is detached.
  reads = 0;
  float gains[fmt::kBands + 1];
  int status = read_group<fmt::kElectronics>(vdatas, index, {gains}, reads);
  if (status != OSMI_CAL_OK) return status;
  for (int b = 0; b < kBands; ++b) egain[b] = gains[b];
  *eoffset = gains[kBands];

  // The other groups go straight into the caller's arrays, in this order;
  // "Longterm" is one attach with three reads.
  status = read_group<fmt::kMirror>(vdatas, index, {mirror}, reads);
  if (status != OSMI_CAL_OK) return status;
  status = read_group<fmt::kLongterm>(vdatas, index, {t_const, t_linear, t_quadratic}, reads);
  if (status != OSMI_CAL_OK) return status;
  status = read_group<fmt::kTempCorr>(vdatas, index, {tempcorr}, reads);
  if (status != OSMI_CAL_OK) return status;
  status = read_group<fmt::kSlopes>(vdatas, index, {slopes}, reads);
  if (status != OSMI_CAL_OK) return status;
  status = read_group<fmt::kDcs>(vdatas, index, {dcs}, reads);
  if (status != OSMI_CAL_OK) return status;
  return read_group<fmt::kScanMod>(vdatas, index, {scan_mod}, reads);
}

}  // namespace

int select_entry(std::int32_t file_id, std::int16_t start_year, std::int16_t start_day,
                 std::int16_t end_day, std::int32_t scan_msec, std::int16_t* cal_year,
                 std::int16_t* cal_day, std::int32_t* cal_msec, EntryEnd* end) noexcept {
  Hdf4Vdatas vdatas(file_id);
  return select_in(vdatas, start_year, start_day, end_day, scan_msec, cal_year, cal_day, cal_msec,
                   end);
}

int select_entry(const HdfFile& file, std::int16_t start_year, std::int16_t start_day,
                 std::int16_t end_day, std::int32_t scan_msec, std::int16_t* cal_year,
                 std::int16_t* cal_day, std::int32_t* cal_msec, EntryEnd* end) noexcept {
  FileVdatas vdatas(file);
  return select_in(vdatas, start_year, start_day, end_day, scan_msec, cal_year, cal_day, cal_msec,
                   end);
}

int read_parameters(std::int32_t file_id, std::int32_t index, float* eoffset, float* egain,
                    float* tempcorr, float* mirror, float* t_const, float* t_linear,
                    float* t_quadratic, float* slopes, float* dcs, float* scan_mod) noexcept {
  Hdf4Vdatas vdatas(file_id);
  int reads = 0;
  return read_in(vdatas, index, eoffset, egain, tempcorr, mirror, t_const, t_linear, t_quadratic,
                 slopes, dcs, scan_mod, reads);
}

int read_parameters(const HdfFile& file, std::int32_t index, float* eoffset, float* egain,
                    float* tempcorr, float* mirror, float* t_const, float* t_linear,
                    float* t_quadratic, float* slopes, float* dcs, float* scan_mod,
                    int& reads) noexcept {
  FileVdatas vdatas(file);
  return read_in(vdatas, index, eoffset, egain, tempcorr, mirror, t_const, t_linear, t_quadratic,
                 slopes, dcs, scan_mod, reads);
}

}  // namespace osmil1::cal

extern "C" int get_index_osmi(int32_t file_id, int16_t start_year, int16_t start_day,
                              int16_t end_day, int32_t scan_msec, int16_t* cal_year,
                              int16_t* cal_day, int32_t* cal_msec) {
  try {
    osmil1::cal::Hdf4Lock lock;
    // The caller's table has not had its vdata headers checked.
    const int checked = osmil1::cal::check_vdata_headers(file_id);
    if (checked != OSMI_CAL_OK) return checked;
    return osmil1::cal::select_entry(file_id, start_year, start_day, end_day, scan_msec, cal_year,
                                     cal_day, cal_msec);
  } catch (...) {
    // Only taking the lock can throw: the system is out of resources.
    return OSMI_CAL_ERR_NO_MEMORY;
  }
}

extern "C" int read_parm_data_osmi(int32_t file_id, int32_t /*sd_id*/, int32_t index,
                                   float* eoffset, float* egain, float* tempcorr, float* mirror,
                                   float* t_const, float* t_linear, float* t_quadratic,
                                   float* slopes, float* dcs, float* scan_mod) {
  try {
    osmil1::cal::Hdf4Lock lock;
    // The caller's table has not had its vdata headers checked; without a
    // status of its own for a buffer, a failed check is a failed read.
    if (osmil1::cal::check_vdata_headers(file_id) != OSMI_CAL_OK) return OSMI_CAL_ERR_READ;
    return osmil1::cal::read_parameters(file_id, index, eoffset, egain, tempcorr, mirror, t_const,
                                        t_linear, t_quadratic, slopes, dcs, scan_mod);
  } catch (...) {
    // Only taking the lock can throw; read_parm_data_osmi has no status for
    // that but a failed read.
    return OSMI_CAL_ERR_READ;
  }
}
