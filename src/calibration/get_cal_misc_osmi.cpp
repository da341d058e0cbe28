// SPDX-License-Identifier: MIT
// The calibration table reader's two halves over an open table: the entry
// selection from "CalTime" (get_index_osmi) and the reads of one entry's seven
// parameter groups (read_parm_data_osmi), with the nine field lists they read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <tuple>

#include "calibration/hdf4_adapter.hpp"
#include "calibration/reader.hpp"
#include "osmil1.h"

namespace osmil1::cal {

namespace {

// Number of names in a comma-separated field list.
constexpr int field_count(const char* list) {
  int n = 1;
  for (; *list != '\0'; ++list) n += (*list == ',') ? 1 : 0;
  return n;
}

// The field lists of the parameter vdatas. Each is read as one record, and
// its values come out field after field in list order.

// "Electronics": the eight electronic gains, then the one electronic offset.
constexpr char gain_flds[] = "egain0,egain1,egain2,egain3,egain4,egain5,egain6,egain7,eoffset";
static_assert(field_count(gain_flds) == 9);

// "Mirror": mirror factor of bands 0 to 7.
constexpr char mirror_flds[] = "mirror0,mirror1,mirror2,mirror3,mirror4,mirror5,mirror6,mirror7";
static_assert(field_count(mirror_flds) == 8);

// "Longterm", first read: constant coefficient of bands 0 to 7.
constexpr char t_const_flds[] =
    "t_const0,t_const1,t_const2,t_const3,t_const4,t_const5,t_const6,t_const7";
static_assert(field_count(t_const_flds) == 8);

// "Longterm", second read: linear coefficient of bands 0 to 7.
constexpr char t_linear_flds[] =
    "t_linear0,t_linear1,t_linear2,t_linear3,t_linear4,t_linear5,t_linear6,t_linear7";
static_assert(field_count(t_linear_flds) == 8);

// "Longterm", third read: quadratic coefficient of bands 0 to 7.
constexpr char t_quadratic_flds[] =
    "t_quadratic0,t_quadratic1,t_quadratic2,t_quadratic3,"
    "t_quadratic4,t_quadratic5,t_quadratic6,t_quadratic7";
static_assert(field_count(t_quadratic_flds) == 8);

// "TempCorr": temperature coefficient of bands 0 to 7.
constexpr char temp_flds[] = "tempc0,tempc1,tempc2,tempc3,tempc4,tempc5,tempc6,tempc7";
static_assert(field_count(temp_flds) == 8);

// "Slopes": slope<b>_<nn>, band b from 0 to 7 outside, nn from 00 to 88 in
// steps of 8 inside; each field holds band b's slopes at positions nn..nn+7.
constexpr char slope_flds[] =
    "slope0_00,slope0_08,slope0_16,slope0_24,slope0_32,slope0_40,"
    "slope0_48,slope0_56,slope0_64,slope0_72,slope0_80,slope0_88,"
    "slope1_00,slope1_08,slope1_16,slope1_24,slope1_32,slope1_40,"
    "slope1_48,slope1_56,slope1_64,slope1_72,slope1_80,slope1_88,"
    "slope2_00,slope2_08,slope2_16,slope2_24,slope2_32,slope2_40,"
    "slope2_48,slope2_56,slope2_64,slope2_72,slope2_80,slope2_88,"
    "slope3_00,slope3_08,slope3_16,slope3_24,slope3_32,slope3_40,"
    "slope3_48,slope3_56,slope3_64,slope3_72,slope3_80,slope3_88,"
    "slope4_00,slope4_08,slope4_16,slope4_24,slope4_32,slope4_40,"
    "slope4_48,slope4_56,slope4_64,slope4_72,slope4_80,slope4_88,"
    "slope5_00,slope5_08,slope5_16,slope5_24,slope5_32,slope5_40,"
    "slope5_48,slope5_56,slope5_64,slope5_72,slope5_80,slope5_88,"
    "slope6_00,slope6_08,slope6_16,slope6_24,slope6_32,slope6_40,"
    "slope6_48,slope6_56,slope6_64,slope6_72,slope6_80,slope6_88,"
    "slope7_00,slope7_08,slope7_16,slope7_24,slope7_32,slope7_40,"
    "slope7_48,slope7_56,slope7_64,slope7_72,slope7_80,slope7_88";
static_assert(field_count(slope_flds) == 96);

// "DCs": the same rule with the stem "dc".
constexpr char dc_flds[] =
    "dc0_00,dc0_08,dc0_16,dc0_24,dc0_32,dc0_40,dc0_48,dc0_56,dc0_64,dc0_72,dc0_80,dc0_88,"
    "dc1_00,dc1_08,dc1_16,dc1_24,dc1_32,dc1_40,dc1_48,dc1_56,dc1_64,dc1_72,dc1_80,dc1_88,"
    "dc2_00,dc2_08,dc2_16,dc2_24,dc2_32,dc2_40,dc2_48,dc2_56,dc2_64,dc2_72,dc2_80,dc2_88,"
    "dc3_00,dc3_08,dc3_16,dc3_24,dc3_32,dc3_40,dc3_48,dc3_56,dc3_64,dc3_72,dc3_80,dc3_88,"
    "dc4_00,dc4_08,dc4_16,dc4_24,dc4_32,dc4_40,dc4_48,dc4_56,dc4_64,dc4_72,dc4_80,dc4_88,"
    "dc5_00,dc5_08,dc5_16,dc5_24,dc5_32,dc5_40,dc5_48,dc5_56,dc5_64,dc5_72,dc5_80,dc5_88,"
    "dc6_00,dc6_08,dc6_16,dc6_24,dc6_32,dc6_40,dc6_48,dc6_56,dc6_64,dc6_72,dc6_80,dc6_88,"
    "dc7_00,dc7_08,dc7_16,dc7_24,dc7_32,dc7_40,dc7_48,dc7_56,dc7_64,dc7_72,dc7_80,dc7_88";
static_assert(field_count(dc_flds) == 96);

// "ScanMod": sm<k>, k from 0 to 1032 in steps of 12; each field holds the
// scan-modulation values k..k+11.
constexpr char sm_flds[] =
    "sm0,sm12,sm24,sm36,sm48,sm60,sm72,sm84,sm96,sm108,sm120,sm132,sm144,sm156,sm168,"
    "sm180,sm192,sm204,sm216,sm228,sm240,sm252,sm264,sm276,sm288,sm300,sm312,sm324,sm336,"
    "sm348,sm360,sm372,sm384,sm396,sm408,sm420,sm432,sm444,sm456,sm468,sm480,sm492,sm504,"
    "sm516,sm528,sm540,sm552,sm564,sm576,sm588,sm600,sm612,sm624,sm636,sm648,sm660,sm672,"
    "sm684,sm696,sm708,sm720,sm732,sm744,sm756,sm768,sm780,sm792,sm804,sm816,sm828,sm840,"
    "sm852,sm864,sm876,sm888,sm900,sm912,sm924,sm936,sm948,sm960,sm972,sm984,sm996,"
    "sm1008,sm1020,sm1032";
static_assert(field_count(sm_flds) == 87);

// Stored shapes of the fields.
constexpr FieldShape kInt16{FieldType::int16, 1};
constexpr FieldShape kInt32{FieldType::int32, 1};
constexpr FieldShape kFloat{FieldType::float32, 1};
constexpr FieldShape kFloat8{FieldType::float32, 8};
constexpr FieldShape kFloat12{FieldType::float32, 12};

// Bytes per "CalTime" record of the six fields the selection needs.
constexpr std::size_t kCalTimeRecordBytes = 4 * sizeof(std::int16_t) + 2 * sizeof(std::int32_t);

// Reads one field of all n "CalTime" records into buf.
template <typename T>
bool read_column(std::int32_t vdata_id, const char* field, FieldShape shape, std::int32_t n,
                 T* buf) {
  return rdvdata(vdata_id, field, 0, n, shape, buf, static_cast<std::size_t>(n) * sizeof(T)) == n;
}

// A point in time (year, day of the year, millisecond of the day), compared
// year first, then day, then millisecond, as signed integers.
using Instant = std::tuple<std::int16_t, std::int16_t, std::int32_t>;

// One read of a parameter group: a field list into n float32 values.
struct GroupRead {
  const char* fields;
  FieldShape shape;
  float* dest;
  std::size_t values;
};

// Attaches `vdata`, reads record `index` of each list in turn and detaches.
template <std::size_t N>
int read_group(std::int32_t file_id, const char* vdata, std::int32_t index,
               const GroupRead (&reads)[N]) {
  VdataGuard group(attach_vdata(file_id, vdata));
  if (group.id() < 0) return OSMI_CAL_ERR_READ;
  for (const GroupRead& read : reads) {
    if (rdvdata(group.id(), read.fields, index, 1, read.shape, read.dest,
                read.values * sizeof(float)) != 1) {
      return OSMI_CAL_ERR_READ;
    }
  }
  return OSMI_CAL_OK;
}

}  // namespace

int select_entry(std::int32_t file_id, std::int16_t start_year, std::int16_t start_day,
                 std::int16_t end_day, std::int32_t scan_msec, std::int16_t* cal_year,
                 std::int16_t* cal_day, std::int32_t* cal_msec) noexcept {
  // The working buffers are declared before the vdata, so that every return
  // detaches the vdata first and frees the buffers after it.
  std::unique_ptr<std::int16_t[]> syear, sday, eyear, eday, entry_year, entry_day;
  std::unique_ptr<std::int32_t[]> smsec, emsec;

  // 1. Attach "CalTime".
  VdataGuard caltime(attach_vdata(file_id, "CalTime"));
  if (caltime.id() < 0) return OSMI_CAL_ERR_READ;

  // 2. Its record count N is the number of entries. A count that the stored
  //    data cannot back is a malformed vdata, not a reason to allocate.
  const std::int32_t n = vdata_records(caltime.id());
  if (n < 0) return OSMI_CAL_ERR_READ;
  if (n == 0) return OSMI_CAL_ERR_NO_ENTRY;
  if (!vdata_holds(file_id, caltime.id(), n, kCalTimeRecordBytes)) return OSMI_CAL_ERR_READ;

  // 3. One working buffer of N values per field.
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

  // 4. Each field for all N records in one read. entry_year and entry_day
  //    take no part in the selection: they are read only when present with
  //    their format's shape, and their reads are not tested.
  const std::int32_t id = caltime.id();
  if (!read_column(id, "syear", kInt16, n, syear.get()) ||
      !read_column(id, "sday", kInt16, n, sday.get()) ||
      !read_column(id, "smsec", kInt32, n, smsec.get()) ||
      !read_column(id, "eyear", kInt16, n, eyear.get()) ||
      !read_column(id, "eday", kInt16, n, eday.get()) ||
      !read_column(id, "emsec", kInt32, n, emsec.get())) {
    return OSMI_CAL_ERR_READ;
  }
  if (field_has_shape(id, "entry_year", kInt16)) {
    read_column(id, "entry_year", kInt16, n, entry_year.get());
  }
  if (field_has_shape(id, "entry_day", kInt16)) {
    read_column(id, "entry_day", kInt16, n, entry_day.get());
  }

  // 5. Roll-over: a scan before 12:00 of a data set that spans two days lies
  //    on end_day, and in the next year when the days crossed a year's end.
  std::int16_t year = start_year;
  std::int16_t day = start_day;
  if (end_day != start_day && scan_msec <= 43199999) {
    day = end_day;
    if (start_day > end_day) year = static_cast<std::int16_t>(start_year + 1);
  }
  const Instant t{year, day, scan_msec};

  // 6. From the last record down, the first entry whose span holds T. An open
  //    entry (eyear 0) has no end; both bounds are inclusive.
  for (std::int32_t i = n - 1; i >= 0; --i) {
    const Instant start{syear[i], sday[i], smsec[i]};
    if (!(start <= t)) continue;
    if (eyear[i] != 0 && !(t <= Instant{eyear[i], eday[i], emsec[i]})) continue;

    // 7. The selected entry's start.
    *cal_year = syear[i];
    *cal_day = sday[i];
    *cal_msec = smsec[i];
    return i;
  }

  // 8. No entry holds T; the outputs stay untouched.
  return OSMI_CAL_ERR_NO_ENTRY;
}

int read_parameters(std::int32_t file_id, std::int32_t index, float* eoffset, float* egain,
                    float* tempcorr, float* mirror, float* t_const, float* t_linear,
                    float* t_quadratic, float* slopes, float* dcs, float* scan_mod) noexcept {
  // 1. "Electronics" into a local record; egain and eoffset change only after
  //    the read succeeded and the vdata is detached.
  float gains[kGainValues];
  int status =
      read_group(file_id, "Electronics", index, {GroupRead{gain_flds, kFloat, gains, kGainValues}});
  if (status != OSMI_CAL_OK) return status;
  for (int b = 0; b < kBands; ++b) egain[b] = gains[b];
  *eoffset = gains[kBands];

  // 2.-7. The other groups go straight into the caller's arrays, in this
  //    order; "Longterm" is one attach with three reads.
  status = read_group(file_id, "Mirror", index, {GroupRead{mirror_flds, kFloat, mirror, kBands}});
  if (status != OSMI_CAL_OK) return status;
  status = read_group(file_id, "Longterm", index,
                      {GroupRead{t_const_flds, kFloat, t_const, kBands},
                       GroupRead{t_linear_flds, kFloat, t_linear, kBands},
                       GroupRead{t_quadratic_flds, kFloat, t_quadratic, kBands}});
  if (status != OSMI_CAL_OK) return status;
  status = read_group(file_id, "TempCorr", index, {GroupRead{temp_flds, kFloat, tempcorr, kBands}});
  if (status != OSMI_CAL_OK) return status;
  status = read_group(file_id, "Slopes", index,
                      {GroupRead{slope_flds, kFloat8, slopes, kBandPositions}});
  if (status != OSMI_CAL_OK) return status;
  status = read_group(file_id, "DCs", index, {GroupRead{dc_flds, kFloat8, dcs, kBandPositions}});
  if (status != OSMI_CAL_OK) return status;
  return read_group(file_id, "ScanMod", index,
                    {GroupRead{sm_flds, kFloat12, scan_mod, kScanModValues}});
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
