// SPDX-License-Identifier: MIT
// The calibration table reader's two halves over an open table: the entry
// selection from "CalTime" (get_index_osmi) and the reads of one entry's seven
// parameter groups (read_parm_data_osmi), by the field lists of the table
// format.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "calibration/hdf4_adapter.hpp"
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

// Reads one field of all n "CalTime" records into buf.
template <typename T>
bool read_column(std::int32_t vdata_id, const char* field, FieldShape shape, std::int32_t n,
                 T* buf) {
  return rdvdata(vdata_id, field, 0, n, shape, buf, static_cast<std::size_t>(n) * sizeof(T)) == n;
}

// Attaches vdata V, reads record `index` of each of its field lists in turn
// into dest[0], dest[1], ... and detaches. Every list has one shape and fills
// its destination with the values of one record.
template <const fmt::VdataFormat& V, std::size_t... R>
int read_group(std::int32_t file_id, std::int32_t index, float* const (&dest)[sizeof...(R)],
               std::index_sequence<R...>) {
  static_assert(sizeof...(R) == V.reads.size(), "a destination for every read");
  VdataGuard group(attach_vdata(file_id, V.name));
  if (group.id() < 0) return OSMI_CAL_ERR_READ;
  const char* const lists[] = {fmt::kFieldList<V, R>.data()...};
  const FieldShape shapes[] = {V.read_runs(R)[0].shape...};
  const std::size_t values[] = {fmt::list_values(V.read_runs(R))...};
  for (std::size_t r = 0; r < sizeof...(R); ++r) {
    if (rdvdata(group.id(), lists[r], index, 1, shapes[r], dest[r], values[r] * sizeof(float)) !=
        1) {
      return OSMI_CAL_ERR_READ;
    }
  }
  return OSMI_CAL_OK;
}

template <const fmt::VdataFormat& V, std::size_t N>
int read_group(std::int32_t file_id, std::int32_t index, float* const (&dest)[N]) {
  return read_group<V>(file_id, index, dest, std::make_index_sequence<N>{});
}

}  // namespace

int select_entry(std::int32_t file_id, std::int16_t start_year, std::int16_t start_day,
                 std::int16_t end_day, std::int32_t scan_msec, std::int16_t* cal_year,
                 std::int16_t* cal_day, std::int32_t* cal_msec, EntryEnd* end) noexcept {
  // The working buffers are declared before the vdata, so that every return
  // detaches the vdata first and frees the buffers after it.
  std::unique_ptr<std::int16_t[]> syear, sday, eyear, eday, entry_year, entry_day;
  std::unique_ptr<std::int32_t[]> smsec, emsec;

  // Attach "CalTime".
  VdataGuard caltime(attach_vdata(file_id, fmt::kCalTime.name));
  if (caltime.id() < 0) return OSMI_CAL_ERR_READ;

  // Its record count N is the number of entries. A count that the stored data
  // cannot back is a malformed vdata, not a reason to allocate.
  const std::int32_t n = vdata_records(caltime.id());
  if (n < 0) return OSMI_CAL_ERR_READ;
  if (n == 0) return OSMI_CAL_ERR_NO_ENTRY;
  if (!vdata_holds(file_id, caltime.id(), n, kCalTimeRecordBytes)) return OSMI_CAL_ERR_READ;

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
  const std::int32_t id = caltime.id();
  if (!read_column(id, fmt::kSyear.stem, fmt::kSyear.shape, n, syear.get()) ||
      !read_column(id, fmt::kSday.stem, fmt::kSday.shape, n, sday.get()) ||
      !read_column(id, fmt::kSmsec.stem, fmt::kSmsec.shape, n, smsec.get()) ||
      !read_column(id, fmt::kEyear.stem, fmt::kEyear.shape, n, eyear.get()) ||
      !read_column(id, fmt::kEday.stem, fmt::kEday.shape, n, eday.get()) ||
      !read_column(id, fmt::kEmsec.stem, fmt::kEmsec.shape, n, emsec.get())) {
    return OSMI_CAL_ERR_READ;
  }
  if (field_has_shape(id, fmt::kEntryYear.stem, fmt::kEntryYear.shape)) {
    read_column(id, fmt::kEntryYear.stem, fmt::kEntryYear.shape, n, entry_year.get());
  }
  if (field_has_shape(id, fmt::kEntryDay.stem, fmt::kEntryDay.shape)) {
    read_column(id, fmt::kEntryDay.stem, fmt::kEntryDay.shape, n, entry_day.get());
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

int read_parameters(std::int32_t file_id, std::int32_t index, float* eoffset, float* egain,
                    float* tempcorr, float* mirror, float* t_const, float* t_linear,
                    float* t_quadratic, float* slopes, float* dcs, float* scan_mod) noexcept {
  // "Electronics" into a local record; egain and eoffset change only after
  // the read succeeded and the vdata is detached.
  float gains[fmt::kBands + 1];
  int status = read_group<fmt::kElectronics>(file_id, index, {gains});
  if (status != OSMI_CAL_OK) return status;
  for (int b = 0; b < kBands; ++b) egain[b] = gains[b];
  *eoffset = gains[kBands];

  // The other groups go straight into the caller's arrays, in this order;
  // "Longterm" is one attach with three reads.
  status = read_group<fmt::kMirror>(file_id, index, {mirror});
  if (status != OSMI_CAL_OK) return status;
  status = read_group<fmt::kLongterm>(file_id, index, {t_const, t_linear, t_quadratic});
  if (status != OSMI_CAL_OK) return status;
  status = read_group<fmt::kTempCorr>(file_id, index, {tempcorr});
  if (status != OSMI_CAL_OK) return status;
  status = read_group<fmt::kSlopes>(file_id, index, {slopes});
  if (status != OSMI_CAL_OK) return status;
  status = read_group<fmt::kDcs>(file_id, index, {dcs});
  if (status != OSMI_CAL_OK) return status;
  return read_group<fmt::kScanMod>(file_id, index, {scan_mod});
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
