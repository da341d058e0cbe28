// SPDX-License-Identifier: MIT
// osmil1._core: numpy loops over the library's routines.
//
// Every element-wise routine is declared once below (its operands, their
// core shapes and one element's computation) and instantiated through the
// broadcasting loop of gufunc.hpp. The Python layer (the osmil1 package)
// gives the arrays their dtypes, takes times as datetime64 or datetime,
// handles xarray and dask, and turns the failures reported here into
// exceptions. No formula of the library is repeated here.

#include <dlfcn.h>
#include <osmil1.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "gufunc.hpp"

#ifndef OSMIL1_VERSION
#error "OSMIL1_VERSION must be defined by the build (the project's version)"
#endif

namespace py = pybind11;
using py::ssize_t;
using namespace osmil1_py;

namespace {

// ---------------------------------------------------------------------------
// Process-wide state of the library that callers must serialise
// ---------------------------------------------------------------------------

// tcset writes the offsets that tconv reads: every tconv loop of this module
// holds the lock shared, tcset holds it alone.
std::shared_mutex time_scale_lock;

// Calibration inputs in C order with the element types the library takes;
// numpy copies only when the caller's array is of another type or layout.
using in_array_i16 = py::array_t<std::int16_t, py::array::c_style | py::array::forcecast>;
using in_array_i32 = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>;

// ---------------------------------------------------------------------------
// Calendar days and Julian day numbers
// ---------------------------------------------------------------------------

struct DaysInYear {
  static constexpr const char *name = "daysInYear";
  static constexpr const char *names[] = {"year"};
  using in = Args<Arg<int>>;
  using out = Args<Arg<int>>;
  static const char *element(const Options &, const int *y, int *o) {
    *o = daysInYear(*y);
    return nullptr;
  }
};

struct DaysInMonth {
  static constexpr const char *name = "daysInMonth";
  static constexpr const char *names[] = {"year", "month"};
  using in = Args<Arg<int>, Arg<int>>;
  using out = Args<Arg<int>>;
  static const char *element(const Options &, const int *y, const int *m, int *o) {
    *o = daysInMonth(*y, *m);
    return nullptr;
  }
};

struct GetCalDay {
  static constexpr const char *name = "getCalDay";
  static constexpr const char *names[] = {"year", "yday"};
  using in = Args<Arg<int>, Arg<int>>;
  using out = Args<Arg<int>, Arg<int>>;
  static const char *element(const Options &, const int *y, const int *d, int *month, int *day) {
    getCalDay(*y, *d, month, day);
    return nullptr;
  }
};

struct GetJulianDay {
  static constexpr const char *name = "getJulianDay";
  static constexpr const char *names[] = {"year", "month", "day"};
  using in = Args<Arg<int>, Arg<int>, Arg<int>>;
  using out = Args<Arg<int>>;
  static const char *element(const Options &, const int *y, const int *m, const int *d, int *o) {
    *o = getJulianDay(*y, *m, *d);
    return nullptr;
  }
};

struct Julday {
  static constexpr const char *name = "julday";
  static constexpr const char *names[] = {"year", "month", "day"};
  using in = Args<Arg<int>, Arg<int>, Arg<int>>;
  using out = Args<Arg<int>>;
  static const char *element(const Options &, const int *y, const int *m, const int *d, int *o) {
    *o = julday(*y, *m, *d);
    return nullptr;
  }
};

struct Caldat {
  static constexpr const char *name = "caldat";
  static constexpr const char *names[] = {"jday"};
  using in = Args<Arg<int>>;
  using out = Args<Arg<int>, Arg<int>, Arg<int>>;
  static const char *element(const Options &, const int *j, int *y, int *m, int *d) {
    caldat(*j, y, m, d);
    return nullptr;
  }
};

// ---------------------------------------------------------------------------
// Time records
// ---------------------------------------------------------------------------

struct Tmtojul {
  static constexpr const char *name = "tmtojul";
  static constexpr const char *names[] = {"tm_year", "tm_mon", "tm_mday",
                                          "tm_hour", "tm_min", "tm_sec"};
  using in = Args<Arg<int>, Arg<int>, Arg<int>, Arg<int>, Arg<int>, Arg<int>>;
  using out = Args<Arg<double>>;
  static const char *element(const Options &, const int *yr, const int *mo, const int *md,
                             const int *hr, const int *mi, const int *se, double *o) {
    struct tm t {};
    t.tm_year = *yr;
    t.tm_mon = *mo;
    t.tm_mday = *md;
    t.tm_hour = *hr;
    t.tm_min = *mi;
    t.tm_sec = *se;
    *o = tmtojul(&t);
    return nullptr;
  }
};

// The members jultotm writes, in struct tm's order: tm_sec, tm_min, tm_hour,
// tm_mday, tm_mon, tm_year, tm_isdst.
struct Jultotm {
  static constexpr const char *name = "jultotm";
  static constexpr const char *names[] = {"rjd"};
  using in = Args<Arg<double>>;
  using out = Args<Arg<int>, Arg<int>, Arg<int>, Arg<int>, Arg<int>, Arg<int>, Arg<int>>;
  static const char *element(const Options &, const double *r, int *sec, int *min, int *hour,
                             int *mday, int *mon, int *year, int *isdst) {
    struct tm t {};
    jultotm(&t, *r);
    *sec = t.tm_sec;
    *min = t.tm_min;
    *hour = t.tm_hour;
    *mday = t.tm_mday;
    *mon = t.tm_mon;
    *year = t.tm_year;
    *isdst = t.tm_isdst;
    return nullptr;
  }
};

struct Itojul {
  static constexpr const char *name = "itojul";
  static constexpr const char *names[] = {"idate", "itime"};
  using in = Args<Arg<int>, Arg<int>>;
  using out = Args<Arg<double>>;
  static const char *element(const Options &, const int *d, const int *t, double *o) {
    *o = itojul(*d, *t);
    return nullptr;
  }
};

struct Jultoi {
  static constexpr const char *name = "jultoi";
  static constexpr const char *names[] = {"rjd"};
  using in = Args<Arg<double>>;
  using out = Args<Arg<int>, Arg<int>>;
  static const char *element(const Options &, const double *r, int *idate, int *itime) {
    jultoi(idate, itime, *r);
    return nullptr;
  }
};

// ---------------------------------------------------------------------------
// Time scales
// ---------------------------------------------------------------------------

// A failure depends only on the spec (Options::text): with stop, the loop
// ends at the first one.
struct Tconv {
  static constexpr const char *name = "tconv";
  static constexpr const char *names[] = {"rjd"};
  using in = Args<Arg<double>>;
  using out = Args<Arg<double>>;
  static auto lock() { return std::shared_lock<std::shared_mutex>(time_scale_lock); }
  static const char *element(const Options &o, const double *r, double *out) {
    const char *msg = nullptr;
    *out = tconv(o.text.c_str(), &msg, *r);
    return msg;
  }
};

std::optional<std::string> tcset_v(const std::string &ident, double value) {
  const char *msg = nullptr;
  int status;
  {
    py::gil_scoped_release release;
    std::unique_lock<std::shared_mutex> lock(time_scale_lock);
    status = tcset(ident.c_str(), &msg, value);
  }
  if (status == 0) return std::nullopt;
  return std::string(msg ? msg : "");
}

// ---------------------------------------------------------------------------
// The leap-second list
// ---------------------------------------------------------------------------

using in_array_f64 = py::array_t<double, py::array::c_style | py::array::forcecast>;

// osmi_leap_seconds_parse of a list's text, counted first and then parsed
// into arrays of that size: (status, rjd, tai_utc, expires, line, message),
// the arrays empty and the message set on failure.
py::tuple leap_seconds_parse(const py::bytes &text) {
  const std::string t = text;
  std::size_t count = 0, line = 0;
  double expires = 0.0;
  const char *msg = nullptr;
  int status = osmi_leap_seconds_parse(t.data(), t.size(), 0, nullptr, nullptr, &count, &expires,
                                       &line, &msg);
  py::array_t<double> rjd(0), tai_utc(0);
  if (status == OSMI_LEAP_ERR_SPACE) {
    rjd = py::array_t<double>(static_cast<ssize_t>(count));
    tai_utc = py::array_t<double>(static_cast<ssize_t>(count));
    status = osmi_leap_seconds_parse(t.data(), t.size(), count, rjd.mutable_data(),
                                     tai_utc.mutable_data(), &count, &expires, &line, &msg);
  }
  if (status != OSMI_LEAP_OK)
    return py::make_tuple(status, py::array_t<double>(0), py::array_t<double>(0), 0.0, line,
                          std::string(msg ? msg : ""));
  return py::make_tuple(status, rjd, tai_utc, expires, line, py::none());
}

// osmi_leap_seconds_tai_utc over the steps of a parse: (status, value), the
// value NaN where the library writes none.
py::tuple leap_seconds_tai_utc(const in_array_f64 &rjd, const in_array_f64 &tai_utc,
                               double expires, double utc) {
  if (rjd.ndim() != 1 || tai_utc.ndim() != 1 || rjd.size() != tai_utc.size())
    throw py::value_error("rjd and tai_utc: one-dimensional arrays of the same length");
  double value = std::numeric_limits<double>::quiet_NaN();
  const int status = osmi_leap_seconds_tai_utc(static_cast<std::size_t>(rjd.size()), rjd.data(),
                                               tai_utc.data(), expires, utc, &value);
  return py::make_tuple(status, value);
}

// ---------------------------------------------------------------------------
// Earth orientation, Kepler's equation, the Sun
// ---------------------------------------------------------------------------

struct Obliq {
  static constexpr const char *name = "obliq";
  static constexpr const char *names[] = {"rjd"};
  using in = Args<Arg<double>>;
  using out = Args<Arg<double>, Arg<double>>;
  static const char *element(const Options &, const double *r, double *eps, double *epsdot) {
    obliq(eps, epsdot, *r);
    return nullptr;
  }
};

struct Gmha {
  static constexpr const char *name = "gmha";
  static constexpr const char *names[] = {"rjd"};
  using in = Args<Arg<double>>;
  using out = Args<Arg<double>>;
  static const char *element(const Options &, const double *r, double *o) {
    *o = gmha(*r);
    return nullptr;
  }
};

struct Gmhadot {
  static constexpr const char *name = "gmhadot";
  static constexpr const char *names[] = {"rjd"};
  using in = Args<Arg<double>>;
  using out = Args<Arg<double>>;
  static const char *element(const Options &, const double *r, double *o) {
    *o = gmhadot(*r);
    return nullptr;
  }
};

// A failing element is NaN.
struct Eanom {
  static constexpr const char *name = "eanom";
  static constexpr const char *names[] = {"manom", "ecc"};
  using in = Args<Arg<double>, Arg<double>>;
  using out = Args<Arg<double>>;
  static const char *element(const Options &, const double *m, const double *e, double *o) {
    const char *msg = nullptr;
    *o = eanom(&msg, *m, *e);
    if (msg != nullptr) *o = kNaN;
    return msg;
  }
};

struct Sunpos {
  static constexpr const char *name = "sunpos";
  static constexpr const char *names[] = {"rjd"};
  using in = Args<Arg<double>>;
  using out = Args<Arg<double, 3>>;
  static const char *element(const Options &, const double *r, double *sun) {
    const char *msg = nullptr;
    if (sunpos(sun, &msg, *r) == 0) return nullptr;
    sun[0] = sun[1] = sun[2] = kNaN;
    return msg ? msg : "";
  }
};

// ---------------------------------------------------------------------------
// Geodesy and view location
// ---------------------------------------------------------------------------

// Splits a run into stretches whose shared operands (the first `shared`
// inputs' bytes at the pointers) are equal, and calls batch(start, n) for
// each; elements of a stretch share one state of the batch routine.
template <std::size_t N, class Batch>
void by_shared_state(const Run<N> &run, std::initializer_list<std::pair<std::size_t, std::size_t>>
                                            shared, Batch &&batch) {
  // Shared operands broadcast along the run are one state for all of it.
  if (std::all_of(shared.begin(), shared.end(), [&](const auto &s) { return run.step[s.first] == 0; })) {
    batch(0, run.n);
    return;
  }
  ssize_t start = 0;
  for (ssize_t i = 1; i <= run.n; ++i) {
    bool same = i < run.n;
    for (auto [k, bytes] : shared) {
      if (!same) break;
      same = std::memcmp(run.ptr[k] + start * run.step[k], run.ptr[k] + i * run.step[k], bytes) == 0;
    }
    if (same) continue;
    batch(start, i - start);
    start = i;
  }
}

// An operand's elements from `start` on as a contiguous array of `count`
// elements of `width` doubles: the run's own memory when it is contiguous,
// otherwise a copy in `buf`.
template <std::size_t N>
const double *contiguous(const Run<N> &run, std::size_t k, ssize_t start, ssize_t count,
                         ssize_t width, std::vector<double> &buf) {
  const char *p = run.ptr[k] + start * run.step[k];
  if (run.step[k] == width * static_cast<ssize_t>(sizeof(double)))
    return reinterpret_cast<const double *>(p);
  buf.resize(static_cast<std::size_t>(count * width));
  for (ssize_t i = 0; i < count; ++i)
    std::memcpy(&buf[i * width], p + i * run.step[k], width * sizeof(double));
  return buf.data();
}

// One gha for a stretch of positions goes through the library's batch
// routine osmi_ctogd_n. The outputs of a run are always contiguous: they are
// new C-order arrays of the loop's shape.
struct Ctogd {
  static constexpr const char *name = "ctogd";
  static constexpr const char *names[] = {"pos", "gha"};
  static constexpr bool optional_last = true;
  using in = Args<Arg<double, 3>, Arg<double>>;
  using out = Args<Arg<double, 3>, Arg<double, 3, 3>>;
  static const char *element(const Options &, const double *pos, const double *gha, double *geo,
                             double *partials) {
    ctogd(pos, geo, partials, *gha);
    return nullptr;
  }
  static void inner(const Options &, Failure &, const Run<4> &run) {
    std::vector<double> buf;
    by_shared_state(run, {{1, sizeof(double)}}, [&](ssize_t start, ssize_t n) {
      const double *pos = contiguous(run, 0, start, n, 3, buf);
      double *geo = reinterpret_cast<double *>(run.ptr[2]) + 3 * start;
      double *jac = run.ptr[3] ? reinterpret_cast<double *>(run.ptr[3]) + 9 * start : nullptr;
      const double gha = *reinterpret_cast<const double *>(run.ptr[1] + start * run.step[1]);
      osmi_ctogd_n(static_cast<std::size_t>(n), pos, geo, jac, gha);
    });
  }
};

struct Gdtoc {
  static constexpr const char *name = "gdtoc";
  static constexpr const char *names[] = {"geo", "gha"};
  static constexpr bool optional_last = true;
  using in = Args<Arg<double, 3>, Arg<double>>;
  using out = Args<Arg<double, 3>, Arg<double, 3, 3>>;
  static const char *element(const Options &, const double *geo, const double *gha, double *pos,
                             double *partials) {
    osmi_gdtoc(geo, pos, partials, *gha);
    return nullptr;
  }
};

struct Ctotc {
  static constexpr const char *name = "ctotc";
  static constexpr const char *names[] = {"pos", "obs", "gha"};
  static constexpr bool optional_last = true;
  using in = Args<Arg<double, 3>, Arg<double, 3>, Arg<double>>;
  using out = Args<Arg<double, 3>, Arg<double, 3, 3>>;
  static const char *element(const Options &, const double *pos, const double *obs,
                             const double *gha, double *topo, double *partials) {
    ctotc(pos, obs, topo, partials, *gha);
    return nullptr;
  }
  // Each stretch with one gha goes through osmi_ctotc_n, which reads the
  // targets and observers with the run's own steps (0 where one is shared).
  static void inner(const Options &, Failure &, const Run<5> &run) {
    by_shared_state(run, {{2, sizeof(double)}}, [&](ssize_t start, ssize_t n) {
      const auto *pos = reinterpret_cast<const double *>(run.ptr[0] + start * run.step[0]);
      const auto *obs = reinterpret_cast<const double *>(run.ptr[1] + start * run.step[1]);
      const double gha = *reinterpret_cast<const double *>(run.ptr[2] + start * run.step[2]);
      double *topo = reinterpret_cast<double *>(run.ptr[3]) + 3 * start;
      double *jac = run.ptr[4] ? reinterpret_cast<double *>(run.ptr[4]) + 9 * start : nullptr;
      osmi_ctotc_n(static_cast<std::size_t>(n), pos,
                   static_cast<std::size_t>(run.step[0]) / sizeof(double), obs,
                   static_cast<std::size_t>(run.step[1]) / sizeof(double), topo, jac, gha);
    });
  }
};

// Points where the status is not 0 are NaN.
struct Locate {
  static constexpr const char *name = "locate";
  static constexpr const char *names[] = {"posvel", "att", "view"};
  using in = Args<Arg<double, 6>, Arg<double, 3>, Arg<double, 2>>;
  using out = Args<Arg<double, 3>, Arg<int>>;
  static const char *element(const Options &, const double *posvel, const double *att,
                             const double *view, double *point, int *status) {
    point[0] = point[1] = point[2] = kNaN;
    *status = locate(posvel, att, view, point);
    return nullptr;
  }
  // Each stretch of pixels seen from one spacecraft state (position,
  // velocity and attitude) goes through osmi_locate_n.
  static void inner(const Options &, Failure &, const Run<5> &run) {
    std::vector<double> buf;
    by_shared_state(run, {{0, 6 * sizeof(double)}, {1, 3 * sizeof(double)}},
                    [&](ssize_t start, ssize_t n) {
                      const auto *pv =
                          reinterpret_cast<const double *>(run.ptr[0] + start * run.step[0]);
                      const auto *att =
                          reinterpret_cast<const double *>(run.ptr[1] + start * run.step[1]);
                      const double *view = contiguous(run, 2, start, n, 2, buf);
                      double *point = reinterpret_cast<double *>(run.ptr[3]) + 3 * start;
                      int *status = reinterpret_cast<int *>(run.ptr[4]) + start;
                      osmi_locate_n(static_cast<std::size_t>(n), pv, att, view, point, status);
                      for (ssize_t i = 0; i < n; ++i)
                        if (status[i] != OSMI_LOCATE_OK)
                          point[3 * i] = point[3 * i + 1] = point[3 * i + 2] = kNaN;
                    });
  }
};

// ---------------------------------------------------------------------------
// Radiometric calibration
// ---------------------------------------------------------------------------

// The scalar arguments of one calibration call; the Python layer has checked
// their ranges against int16 and int32.
struct ScanArgs {
  std::int16_t start_year, start_day;
  std::int32_t start_msec;
  std::int16_t end_day;
  std::int32_t pos_index;
  std::int16_t temperature;
};

// The array the calibration writes: the caller's `out` after checking it, or
// a new one.
py::array_t<float> lines_out(const in_array_i16 &counts, const in_array_i32 &scan_msec,
                             const py::object &out) {
  if (counts.ndim() != 3 || counts.shape(1) != 8)
    throw py::value_error("counts must have shape (lines, 8, npix)");
  if (scan_msec.ndim() != 1 || scan_msec.shape(0) != counts.shape(0))
    throw py::value_error("scan_msec must have one value per line");
  if (counts.shape(2) > std::numeric_limits<std::int32_t>::max())
    throw py::value_error("npix does not fit the library's int32");
  if (out.is_none()) return py::array_t<float>({counts.shape(0), ssize_t{8}, counts.shape(2)});
  if (!py::isinstance<py::array_t<float>>(out))
    throw py::type_error("out must be a float32 numpy array");
  auto o = py::reinterpret_borrow<py::array_t<float>>(out);
  if (!(o.flags() & py::array::c_style) || !o.writeable())
    throw py::value_error("out must be a writeable C-contiguous array");
  if (o.size() != counts.size()) throw py::value_error("out must have the shape of counts");
  return o;
}

// A calibration context of its own, with a lock that keeps it to one thread
// at a time (the context API's rule) even when Python threads share it.
class Context {
 public:
  Context() : ctx_(osmi_cal_context_create()) {
    if (ctx_ == nullptr) throw std::bad_alloc();
  }
  ~Context() { osmi_cal_context_destroy(ctx_); }
  Context(const Context &) = delete;
  Context &operator=(const Context &) = delete;

  // Calibrates lines x 8 x npix counts line by line into out (a new array
  // when None); stops at the first negative status. Returns (status, failing
  // line or -1, out).
  py::tuple calibrate(const py::bytes &path, const ScanArgs &a, const in_array_i32 &scan_msec,
                      const in_array_i16 &counts, const py::object &out) {
    const std::string p = path;
    auto result = lines_out(counts, scan_msec, out);
    const ssize_t lines = counts.shape(0);
    const auto npix = static_cast<std::int32_t>(counts.shape(2));
    const std::int16_t *c = counts.data();
    const std::int32_t *ms = scan_msec.data();
    float *o = result.mutable_data();
    const ssize_t stride = 8 * static_cast<ssize_t>(npix);
    int status = 0;
    ssize_t failed = -1;
    bool closed = false;
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(mutex_);
      closed = ctx_ == nullptr;
      for (ssize_t l = 0; !closed && l < lines; ++l) {
        status = osmi_cal_context_calibrate(ctx_, p.c_str(), a.start_year, a.start_day,
                                            a.start_msec, a.end_day, ms[l], 0, 1, npix,
                                            a.pos_index, 0, 0, a.temperature, c + l * stride,
                                            o + l * stride);
        if (status < 0) {
          failed = l;
          break;
        }
      }
    }
    if (closed) throw py::value_error("the calibrator is closed");
    return py::make_tuple(status < 0 ? status : 0, failed, result);
  }

  void close() {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(mutex_);
    osmi_cal_context_destroy(ctx_);
    ctx_ = nullptr;
  }

  bool closed() const { return ctx_ == nullptr; }

 private:
  osmi_cal_context *ctx_;
  std::mutex mutex_;
};

// (status, entry): entry is a dict of the selected entry's parameters.
py::tuple get_cal(const py::bytes &path, std::int16_t start_year, std::int16_t start_day,
                  std::int16_t end_day, std::int32_t scan_msec) {
  const std::string p = path;
  std::int16_t cal_year = 0, cal_day = 0;
  std::int32_t cal_msec = 0;
  py::array_t<float> eoffset(1), egain(8), tempcorr(8), mirror(8), t_const(8), t_linear(8),
      t_quadratic(8), slopes({8, 96}), dcs({8, 96}), scan_mod(1044);
  std::array<py::array_t<float> *, 10> all{&eoffset,  &egain,       &tempcorr, &mirror, &t_const,
                                           &t_linear, &t_quadratic, &slopes,   &dcs,    &scan_mod};
  std::array<float *, 10> d{};
  for (std::size_t j = 0; j < all.size(); ++j) {
    d[j] = all[j]->mutable_data();
    std::fill(d[j], d[j] + all[j]->size(), 0.0f);
  }
  int status;
  {
    py::gil_scoped_release release;
    status = get_cal_osmi(p.c_str(), start_year, start_day, end_day, scan_msec, &cal_year, &cal_day,
                          &cal_msec, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9]);
  }
  py::dict entry;
  entry["cal_year"] = cal_year;
  entry["cal_day"] = cal_day;
  entry["cal_msec"] = cal_msec;
  entry["eoffset"] = eoffset.attr("__getitem__")(0);
  entry["egain"] = egain;
  entry["tempcorr"] = tempcorr;
  entry["mirror"] = mirror;
  entry["t_const"] = t_const;
  entry["t_linear"] = t_linear;
  entry["t_quadratic"] = t_quadratic;
  entry["slopes"] = slopes;
  entry["dcs"] = dcs;
  entry["scan_mod"] = scan_mod;
  return py::make_tuple(status, entry);
}

// The file the library was loaded from, as the dynamic linker resolved it.
std::string library_path() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&julday), &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

}  // namespace

// Writes a calibration table from its JSON description (sample_table.cpp).
std::string build_table_from_json(const std::string &json, const std::string &source,
                                  const std::string &path);

PYBIND11_MODULE(_core, m) {
  m.doc() =
      "Loops over the osmi-l1 library's routines; use the osmil1 package, "
      "which checks and broadcasts the arguments.";

  Gufunc<DaysInYear>::def(m);
  Gufunc<DaysInMonth>::def(m);
  Gufunc<GetCalDay>::def(m);
  Gufunc<GetJulianDay>::def(m);
  Gufunc<Julday>::def(m);
  Gufunc<Caldat>::def(m);
  Gufunc<Tmtojul>::def(m);
  Gufunc<Jultotm>::def(m);
  Gufunc<Itojul>::def(m);
  Gufunc<Jultoi>::def(m);
  Gufunc<Tconv>::def(m);
  m.def("tcset", &tcset_v);
  m.def("leap_seconds_parse", &leap_seconds_parse);
  m.def("leap_seconds_tai_utc", &leap_seconds_tai_utc);
  Gufunc<Obliq>::def(m);
  Gufunc<Gmha>::def(m);
  Gufunc<Gmhadot>::def(m);
  Gufunc<Eanom>::def(m);
  Gufunc<Sunpos>::def(m);
  Gufunc<Ctogd>::def(m);
  Gufunc<Gdtoc>::def(m);
  Gufunc<Ctotc>::def(m);
  Gufunc<Locate>::def(m);

  m.def("get_cal_osmi", &get_cal);
  m.def("cal_strerror", [](int status) { return std::string(osmi_cal_strerror(status)); });
  m.def("library_path", &library_path);
  m.def("build_table_from_json",
        [](const std::string &json, const std::string &source, const std::string &path) {
          // The builder writes under the library's HDF4 lock, the one every
          // table inspection holds.
          py::gil_scoped_release release;
          return build_table_from_json(json, source, path);
        });

  py::class_<ScanArgs>(m, "ScanArgs")
      .def(py::init([](std::int16_t sy, std::int16_t sd, std::int32_t sm, std::int16_t ed,
                       std::int32_t pi,
                       std::int16_t t) { return ScanArgs{sy, sd, sm, ed, pi, t}; }));
  py::class_<Context>(m, "Context")
      .def(py::init<>())
      .def("calibrate", &Context::calibrate, py::arg("path"), py::arg("args"),
           py::arg("scan_msec"), py::arg("counts"), py::arg("out") = py::none())
      .def("close", &Context::close)
      .def_property_readonly("closed", &Context::closed);

  m.attr("FAILURE") = OSMIL1_FAILURE;
  m.attr("LOCATE_OK") = OSMI_LOCATE_OK;
  m.attr("LOCATE_MISS") = OSMI_LOCATE_MISS;
  m.attr("LOCATE_BEHIND") = OSMI_LOCATE_BEHIND;
  m.attr("TT_TAI") = OSMI_TT_TAI;
  m.attr("LEAP_OK") = OSMI_LEAP_OK;
  m.attr("LEAP_EXPIRED") = OSMI_LEAP_EXPIRED;
  m.attr("LEAP_ERR_BEFORE") = OSMI_LEAP_ERR_BEFORE;
  m.attr("LEAP_ERR_LINE") = OSMI_LEAP_ERR_LINE;
  m.attr("LEAP_ERR_ORDER") = OSMI_LEAP_ERR_ORDER;
  m.attr("LEAP_ERR_EMPTY") = OSMI_LEAP_ERR_EMPTY;
  m.attr("LEAP_ERR_SPACE") = OSMI_LEAP_ERR_SPACE;
  m.attr("CAL_OK") = OSMI_CAL_OK;
  m.attr("CAL_ERR_FILE") = OSMI_CAL_ERR_FILE;
  m.attr("CAL_ERR_READ") = OSMI_CAL_ERR_READ;
  m.attr("CAL_ERR_NO_ENTRY") = OSMI_CAL_ERR_NO_ENTRY;
  m.attr("CAL_ERR_NO_MEMORY") = OSMI_CAL_ERR_NO_MEMORY;
  m.attr("CAL_ERR_ARGUMENT") = OSMI_CAL_ERR_ARGUMENT;
  m.attr("__version__") = OSMIL1_VERSION;
}
