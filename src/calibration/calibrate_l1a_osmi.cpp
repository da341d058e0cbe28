// SPDX-License-Identifier: MIT
// Scan-line calibration: the calibration context (a parameter store with its
// cache key), the band factors and the pixel loop over the bands (the pixel
// step itself is in pixel_kernel.cpp). calibrate_l1a_osmi runs on
// one process-wide context; osmi_cal_context_* give callers contexts of their
// own.
#include <cstddef>
#include <cstdint>
#include <new>

#include "calibration/pixel_kernel.hpp"
#include "calibration/reader.hpp"
#include "osmil1.h"

namespace osmil1::cal {

namespace {

// Constant gain table: the float32 nearest to each decimal. Only row 4 enters
// the result; the gains that a load reads from the table do not.
constexpr float egain[8][4] = {
    {1.0f, 1.0f, 1.0f, 1.0f},
    {1.54269f, 1.52875f, 1.52107f, 1.57918f},
    {2.08538f, 2.0575f, 2.04215f, 2.15835f},
    {2.62807f, 2.58624f, 2.56322f, 2.73753f},
    {3.17076f, 3.11499f, 3.0843f, 3.31671f},
    {3.71346f, 3.64374f, 3.60537f, 3.89588f},
    {4.25615f, 4.17248f, 4.12645f, 4.47506f},
    {4.79884f, 4.70123f, 4.64752f, 5.05424f},
};
static_assert(sizeof(egain) / sizeof(egain[0][0]) == 32);
constexpr int kGainRow = 4;

// Milliseconds in a day and in a minute.
constexpr double kMsecPerDay = 86400000.0;
constexpr double kMsecPerMinute = 60000.0;

// Division rounded toward minus infinity, for year numbers below 1.
constexpr int floor_div(int a, int b) {
  return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

// The table position a scan line of this position index is calibrated
// with: k = 95 - pos_index.
constexpr int position_of(std::int32_t pos_index) {
  return (kPositions - 1) - static_cast<int>(pos_index);
}

}  // namespace

// jul2jday: day number of a year and day of the year. It is the Julian day
// number of the date in the Gregorian calendar (extended to every year
// number), with day 1 as January 1 and any other day counted on from it, so
// that the difference of two numbers is the number of days between the dates.
// 2000 day 1 gives 2451545. Every int16 year and day gives a value well inside
// int.
constexpr int jul2jday(int year, int day) {
  const int y = year - 1;
  return 1721425 + 365 * y + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400) + day;
}
static_assert(jul2jday(2000, 1) == 2451545);
static_assert(jul2jday(2001, 1) - jul2jday(2000, 1) == 366);
static_assert(jul2jday(1901, 1) - jul2jday(1900, 1) == 365);
static_assert(jul2jday(1, 1) - jul2jday(0, 1) == 366);

// One calibration entry as a load leaves it.
struct Store {
  std::int16_t cal_year = 0;
  std::int16_t cal_day = 0;
  std::int32_t cal_msec = 0;
  EntryEnd end;                    // the entry's end, for osmi_cal_context_entry
  float eoffset = 0.0f;            // read, takes no part in the result
  float egain_dummy[kBands] = {};  // read, takes no part in the result
  float tempcorr[kBands] = {};
  float mirror[kBands] = {};
  float t_const[kBands] = {};
  float t_linear[kBands] = {};
  float t_quadratic[kBands] = {};
  float slopes[kBandPositions] = {};    // element b*96 + p
  float dcs[kBandPositions] = {};       // element b*96 + p
  float scan_mod[kScanModValues] = {};  // read, takes no part in the result
};

// A parameter store and its cache key. A load goes into the spare store,
// which becomes the live one, and the key is recorded, only when the load
// succeeded: a failed load leaves the live store and the key as they were, so
// the next call with the same key tries again. Between loads a call allocates
// nothing and takes no lock.
class CalContext {
 public:
  constexpr CalContext() = default;

  int calibrate(const char* cal_path, std::int16_t start_year, std::int16_t start_day,
                std::int32_t start_msec, std::int16_t end_day, std::int32_t scan_msec,
                std::int32_t first_pixel, std::int32_t npix, std::int32_t pos_index,
                std::int16_t temperature, const std::int16_t* counts, float* calibrated) noexcept;

  // The live store's entry and its DC values at the position of pos_index,
  // as calibrate uses them; false before the first successful load.
  bool entry(std::int32_t pos_index, std::int16_t* cal_year, std::int16_t* cal_day,
             std::int32_t* cal_msec, EntryEnd* end, float* dcs) const noexcept;

 private:
  Store stores_[2] = {};
  int live_ = 0;
  std::int32_t first_call_ = 1;
  std::int16_t pr_syear_ = 0;
  std::int16_t pr_sday_ = 0;
  std::int32_t pr_smsec_ = 0;
  // (double) dd * 86400000.0 - (double) cal_msec, the whole-day part of the
  // time since calibration, for the live store and the recorded key.
  double entry_to_start_msec_ = 0.0;
};

int CalContext::calibrate(const char* cal_path, std::int16_t start_year, std::int16_t start_day,
                          std::int32_t start_msec, std::int16_t end_day, std::int32_t scan_msec,
                          std::int32_t first_pixel, std::int32_t npix, std::int32_t pos_index,
                          std::int16_t temperature, const std::int16_t* counts,
                          float* calibrated) noexcept {
  // Arguments outside their limits are rejected before any file is opened or
  // any value written.
  if (pos_index < 0 || pos_index > kPositions - 1) return OSMI_CAL_ERR_ARGUMENT;
  if (npix > 0 && (counts == nullptr || calibrated == nullptr)) return OSMI_CAL_ERR_ARGUMENT;

  // Cache check: a load is due on the first call and when the start triple
  // differs from the recorded key.
  if (first_call_ != 0 || start_year != pr_syear_ || start_day != pr_sday_ ||
      start_msec != pr_smsec_) {
    // Load into the spare store; only success makes it live and records the
    // key.
    Store& spare = stores_[1 - live_];
    const int status = load_table(
        cal_path, start_year, start_day, end_day, scan_msec, &spare.cal_year, &spare.cal_day,
        &spare.cal_msec, &spare.eoffset, spare.egain_dummy, spare.tempcorr, spare.mirror,
        spare.t_const, spare.t_linear, spare.t_quadratic, spare.slopes, spare.dcs, spare.scan_mod,
        &spare.end);
    if (status < 0) return status;
    live_ = 1 - live_;
    first_call_ = 0;
    pr_syear_ = start_year;
    pr_sday_ = start_day;
    pr_smsec_ = start_msec;

    // The whole-day part of the time since calibration stays as it is until
    // the next load: the key holds the data's start date and the store the
    // entry's start.
    const Store& loaded = stores_[live_];
    const int dd = jul2jday(start_year, start_day) - jul2jday(loaded.cal_year, loaded.cal_day);
    entry_to_start_msec_ =
        static_cast<double>(dd) * kMsecPerDay - static_cast<double>(loaded.cal_msec);
  }
  if (npix <= 0) return OSMI_CAL_OK;
  const Store& s = stores_[live_];

  // Time since calibration, in minutes, from the entry's start to this scan
  // line, counted from the data's start date:
  // ((dd * 86400000.0 - cal_msec) + scan_msec) / 60000.0, with dd the days
  // from the entry's start date to the data's start date, taken at full
  // width; the part in parentheses is kept from the load.
  const double dt = (entry_to_start_msec_ + static_cast<double>(scan_msec)) / kMsecPerMinute;
  const double dt2 = dt * dt;

  // Position and gain column: k = 95 - pos_index, q = 1 for k from 48.
  const int k = position_of(pos_index);
  const int q = k / 48;
  const float g_low = egain[kGainRow][1 - q];   // bands 0 to 4
  const float g_high = egain[kGainRow][3 - q];  // bands 5 to 7

  // The band factors, then the pixels: count less DC, clipped to 0..1023,
  // times the band factor (pixel_kernel.hpp gives the order of operations).
  // The window of each band is npix elements from b*npix + f0, at a band
  // stride of npix (f0 = first_pixel - 1, and 0 for first_pixel below 1).
  static_assert(kLineBands == kBands && kTablePositions == kPositions);
  LineParameters line;
  line.dt = dt;
  line.dt2 = dt2;
  line.temperature = static_cast<float>(temperature);
  line.t_linear = s.t_linear;
  line.t_const = s.t_const;
  line.t_quadratic = s.t_quadratic;
  line.mirror = s.mirror;
  line.tempcorr = s.tempcorr;
  line.slope = s.slopes + k;
  line.dc = s.dcs + k;
  line.gain_low = g_low;
  line.gain_high = g_high;
  const std::size_t f0 = first_pixel > 1 ? static_cast<std::size_t>(first_pixel) - 1 : 0;
  best_line_kernel()(line, counts + f0, calibrated + f0, static_cast<std::size_t>(npix));

  return OSMI_CAL_OK;
}

bool CalContext::entry(std::int32_t pos_index, std::int16_t* cal_year, std::int16_t* cal_day,
                       std::int32_t* cal_msec, EntryEnd* end, float* dcs) const noexcept {
  if (first_call_ != 0 || pos_index < 0 || pos_index > kPositions - 1) return false;
  const Store& s = stores_[live_];
  *cal_year = s.cal_year;
  *cal_day = s.cal_day;
  *cal_msec = s.cal_msec;
  *end = s.end;
  const int k = position_of(pos_index);
  for (int b = 0; b < kBands; ++b) dcs[b] = s.dcs[b * kPositions + k];
  return true;
}

namespace {

// The store of calibrate_l1a_osmi: one for the process, zero at load.
constinit CalContext process_context;

}  // namespace

}  // namespace osmil1::cal

struct osmi_cal_context {
  osmil1::cal::CalContext core;
};

extern "C" int calibrate_l1a_osmi(const char* cal_path, int16_t start_year, int16_t start_day,
                                  int32_t start_msec, int16_t end_day, int32_t scan_msec,
                                  int32_t /*unused7*/, int32_t first_pixel, int32_t npix,
                                  int32_t pos_index, int32_t /*unused11*/, int32_t /*unused12*/,
                                  int16_t temperature, const int16_t* counts, float* calibrated) {
  return osmil1::cal::process_context.calibrate(cal_path, start_year, start_day, start_msec,
                                                end_day, scan_msec, first_pixel, npix, pos_index,
                                                temperature, counts, calibrated);
}

extern "C" osmi_cal_context* osmi_cal_context_create(void) {
  return new (std::nothrow) osmi_cal_context{};
}

extern "C" osmi_cal_context* osmi_cal_context_copy(const osmi_cal_context* ctx) {
  if (ctx == nullptr) return nullptr;
  return new (std::nothrow) osmi_cal_context{*ctx};
}

extern "C" int osmi_cal_context_calibrate(osmi_cal_context* ctx, const char* cal_path,
                                          int16_t start_year, int16_t start_day, int32_t start_msec,
                                          int16_t end_day, int32_t scan_msec, int32_t /*unused7*/,
                                          int32_t first_pixel, int32_t npix, int32_t pos_index,
                                          int32_t /*unused11*/, int32_t /*unused12*/,
                                          int16_t temperature, const int16_t* counts,
                                          float* calibrated) {
  if (ctx == nullptr) return OSMI_CAL_ERR_ARGUMENT;
  return ctx->core.calibrate(cal_path, start_year, start_day, start_msec, end_day, scan_msec,
                             first_pixel, npix, pos_index, temperature, counts, calibrated);
}

extern "C" void osmi_cal_context_destroy(osmi_cal_context* ctx) { delete ctx; }

extern "C" int osmi_cal_context_entry(const osmi_cal_context* ctx, int32_t pos_index,
                                      int16_t* cal_year, int16_t* cal_day, int32_t* cal_msec,
                                      int16_t* end_year, int16_t* end_day, int32_t* end_msec,
                                      float* dcs) {
  if (ctx == nullptr || cal_year == nullptr || cal_day == nullptr || cal_msec == nullptr ||
      end_year == nullptr || end_day == nullptr || end_msec == nullptr || dcs == nullptr)
    return OSMI_CAL_ERR_ARGUMENT;
  osmil1::cal::EntryEnd end;
  std::int16_t year = 0, day = 0;
  std::int32_t msec = 0;
  float values[osmil1::cal::kBands];
  if (!ctx->core.entry(pos_index, &year, &day, &msec, &end, values)) return OSMI_CAL_ERR_ARGUMENT;
  *cal_year = year;
  *cal_day = day;
  *cal_msec = msec;
  *end_year = end.year;
  *end_day = end.day;
  *end_msec = end.msec;
  for (int b = 0; b < osmil1::cal::kBands; ++b) dcs[b] = values[b];
  return OSMI_CAL_OK;
}
