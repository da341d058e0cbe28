// SPDX-License-Identifier: MIT
// osmil1._core: numpy loops over the library's routines.
//
// Every function here takes arrays that the Python layer (osmil1/__init__.py)
// has already given their dtype, broadcasts their leading dimensions with
// numpy's rules, and calls the library's own routine once per element in a
// C++ loop with the GIL released. No formula of the library is repeated here.
// Errors come back as values (a message, a failing index, a status); the
// Python layer turns them into exceptions.

#include <dlfcn.h>
#include <osmil1.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;
using py::ssize_t;

namespace {

// An input array in C order with the element type the routine takes; numpy
// copies only when the caller's array is of another type or layout.
template <class T>
using in_array = py::array_t<T, py::array::c_style | py::array::forcecast>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// Broadcasting
// ---------------------------------------------------------------------------

// One operand of a loop: the array, and how many trailing dimensions form one
// element of it (0 for a scalar per element, 1 for a position's x, y, z).
struct Operand {
  py::array array;
  int core;
};

// The broadcast loop: its shape (the leading dimensions of all operands,
// combined by numpy's rules) and, for every operand and loop dimension, the
// step in elements of that operand (0 along a broadcast dimension).
struct Loop {
  std::vector<ssize_t> shape;
  ssize_t size = 1;
  std::vector<std::vector<ssize_t>> steps;
};

Loop make_loop(const std::vector<Operand> &ops) {
  Loop loop;
  std::size_t nd = 0;
  for (const auto &op : ops) nd = std::max<std::size_t>(nd, op.array.ndim() - op.core);
  loop.shape.assign(nd, 1);
  for (const auto &op : ops) {
    const std::size_t ond = op.array.ndim() - op.core;
    for (std::size_t i = 0; i < ond; ++i) {
      const ssize_t n = op.array.shape(i);
      ssize_t &s = loop.shape[nd - ond + i];
      if (n == s || n == 1) continue;
      if (s == 1) {
        s = n;
        continue;
      }
      throw py::value_error("operands could not be broadcast together");
    }
  }
  for (ssize_t n : loop.shape) loop.size *= n;
  for (const auto &op : ops) {
    const std::size_t ond = op.array.ndim() - op.core;
    std::vector<ssize_t> step(nd, 0);
    ssize_t stride = 1;
    for (std::size_t i = ond; i-- > 0;) {
      const ssize_t n = op.array.shape(i);
      if (n != 1) step[nd - ond + i] = stride;
      stride *= n;
    }
    loop.steps.push_back(std::move(step));
  }
  return loop;
}

// Calls f(i, offsets) for every element i of the loop in C order; offsets[k]
// is the element number of operand k. Runs without the GIL: f must touch only
// raw memory.
template <std::size_t K, class F>
void run(const Loop &loop, F &&f) {
  const std::size_t nd = loop.shape.size();
  std::vector<ssize_t> idx(nd, 0);
  std::array<ssize_t, K> off{};
  for (ssize_t i = 0; i < loop.size; ++i) {
    f(i, off);
    for (std::size_t d = nd; d-- > 0;) {
      for (std::size_t k = 0; k < K; ++k) off[k] += loop.steps[k][d];
      if (++idx[d] < loop.shape[d]) break;
      for (std::size_t k = 0; k < K; ++k) off[k] -= loop.steps[k][d] * loop.shape[d];
      idx[d] = 0;
    }
  }
}

// Checks that the trailing dimensions of a are `core` exactly.
void require_core(const py::array &a, std::initializer_list<ssize_t> core, const char *name) {
  const auto nc = static_cast<ssize_t>(core.size());
  bool ok = a.ndim() >= nc;
  ssize_t i = a.ndim() - nc;
  for (ssize_t n : core) {
    if (!ok) break;
    ok = a.shape(i++) == n;
  }
  if (!ok) {
    std::string shape = "(...";
    for (ssize_t n : core) shape += ", " + std::to_string(n);
    throw py::value_error(std::string(name) + " must have shape " + shape + ")");
  }
}

// A new C-order array of the loop's shape followed by `core`.
template <class T>
py::array_t<T> make_out(const Loop &loop, std::initializer_list<ssize_t> core) {
  std::vector<ssize_t> shape = loop.shape;
  shape.insert(shape.end(), core.begin(), core.end());
  return py::array_t<T>(shape);
}

// ---------------------------------------------------------------------------
// Process-wide state of the library that callers must serialise
// ---------------------------------------------------------------------------

// tcset writes the offsets that tconv reads: every tconv loop of this module
// holds the lock shared, tcset holds it alone.
std::shared_mutex time_scale_lock;
// calibrate_l1a_osmi's process-wide parameter store: one call at a time.
std::mutex store_lock;

// Waits for a lock with the GIL released, so that a thread holding the lock
// while it waits for the GIL cannot deadlock with us.
template <class Lock, class Mutex>
Lock lock_without_gil(Mutex &m) {
  py::gil_scoped_release release;
  return Lock(m);
}

// ---------------------------------------------------------------------------
// Calendar days and Julian day numbers
// ---------------------------------------------------------------------------

py::array_t<int> days_in_year(const in_array<int> &year) {
  const Loop loop = make_loop({{year, 0}});
  auto out = make_out<int>(loop, {});
  const int *y = year.data();
  int *o = out.mutable_data();
  py::gil_scoped_release release;
  run<1>(loop, [&](ssize_t i, const auto &k) { o[i] = daysInYear(y[k[0]]); });
  return out;
}

py::array_t<int> days_in_month(const in_array<int> &year, const in_array<int> &month) {
  const Loop loop = make_loop({{year, 0}, {month, 0}});
  auto out = make_out<int>(loop, {});
  const int *y = year.data(), *m = month.data();
  int *o = out.mutable_data();
  py::gil_scoped_release release;
  run<2>(loop, [&](ssize_t i, const auto &k) { o[i] = daysInMonth(y[k[0]], m[k[1]]); });
  return out;
}

py::tuple get_cal_day(const in_array<int> &year, const in_array<int> &yday) {
  const Loop loop = make_loop({{year, 0}, {yday, 0}});
  auto month = make_out<int>(loop, {});
  auto day = make_out<int>(loop, {});
  const int *y = year.data(), *d = yday.data();
  int *om = month.mutable_data(), *od = day.mutable_data();
  {
    py::gil_scoped_release release;
    run<2>(loop, [&](ssize_t i, const auto &k) { getCalDay(y[k[0]], d[k[1]], &om[i], &od[i]); });
  }
  return py::make_tuple(month, day);
}

py::array_t<int> get_julian_day(const in_array<int> &year, const in_array<int> &month,
                                const in_array<int> &day) {
  const Loop loop = make_loop({{year, 0}, {month, 0}, {day, 0}});
  auto out = make_out<int>(loop, {});
  const int *y = year.data(), *m = month.data(), *d = day.data();
  int *o = out.mutable_data();
  py::gil_scoped_release release;
  run<3>(loop, [&](ssize_t i, const auto &k) { o[i] = getJulianDay(y[k[0]], m[k[1]], d[k[2]]); });
  return out;
}

py::array_t<int> julday_v(const in_array<int> &year, const in_array<int> &month,
                          const in_array<int> &day) {
  const Loop loop = make_loop({{year, 0}, {month, 0}, {day, 0}});
  auto out = make_out<int>(loop, {});
  const int *y = year.data(), *m = month.data(), *d = day.data();
  int *o = out.mutable_data();
  py::gil_scoped_release release;
  run<3>(loop, [&](ssize_t i, const auto &k) { o[i] = julday(y[k[0]], m[k[1]], d[k[2]]); });
  return out;
}

py::tuple caldat_v(const in_array<int> &jday) {
  const Loop loop = make_loop({{jday, 0}});
  auto year = make_out<int>(loop, {});
  auto month = make_out<int>(loop, {});
  auto day = make_out<int>(loop, {});
  const int *j = jday.data();
  int *oy = year.mutable_data(), *om = month.mutable_data(), *od = day.mutable_data();
  {
    py::gil_scoped_release release;
    run<1>(loop, [&](ssize_t i, const auto &k) { caldat(j[k[0]], &oy[i], &om[i], &od[i]); });
  }
  return py::make_tuple(year, month, day);
}

// ---------------------------------------------------------------------------
// Time records
// ---------------------------------------------------------------------------

py::array_t<double> tmtojul_v(const in_array<int> &tm_year, const in_array<int> &tm_mon,
                              const in_array<int> &tm_mday, const in_array<int> &tm_hour,
                              const in_array<int> &tm_min, const in_array<int> &tm_sec) {
  const Loop loop =
      make_loop({{tm_year, 0}, {tm_mon, 0}, {tm_mday, 0}, {tm_hour, 0}, {tm_min, 0}, {tm_sec, 0}});
  auto out = make_out<double>(loop, {});
  const int *yr = tm_year.data(), *mo = tm_mon.data(), *md = tm_mday.data(), *hr = tm_hour.data(),
            *mi = tm_min.data(), *se = tm_sec.data();
  double *o = out.mutable_data();
  py::gil_scoped_release release;
  run<6>(loop, [&](ssize_t i, const auto &k) {
    struct tm t {};
    t.tm_year = yr[k[0]];
    t.tm_mon = mo[k[1]];
    t.tm_mday = md[k[2]];
    t.tm_hour = hr[k[3]];
    t.tm_min = mi[k[4]];
    t.tm_sec = se[k[5]];
    o[i] = tmtojul(&t);
  });
  return out;
}

// The fields jultotm writes, in struct tm's order: tm_sec, tm_min, tm_hour,
// tm_mday, tm_mon, tm_year, tm_isdst.
py::tuple jultotm_v(const in_array<double> &rjd) {
  const Loop loop = make_loop({{rjd, 0}});
  std::array<py::array_t<int>, 7> f;
  std::array<int *, 7> p{};
  for (std::size_t j = 0; j < f.size(); ++j) {
    f[j] = make_out<int>(loop, {});
    p[j] = f[j].mutable_data();
  }
  const double *r = rjd.data();
  {
    py::gil_scoped_release release;
    run<1>(loop, [&](ssize_t i, const auto &k) {
      struct tm t {};
      jultotm(&t, r[k[0]]);
      p[0][i] = t.tm_sec;
      p[1][i] = t.tm_min;
      p[2][i] = t.tm_hour;
      p[3][i] = t.tm_mday;
      p[4][i] = t.tm_mon;
      p[5][i] = t.tm_year;
      p[6][i] = t.tm_isdst;
    });
  }
  return py::make_tuple(f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
}

py::array_t<double> itojul_v(const in_array<int> &idate, const in_array<int> &itime) {
  const Loop loop = make_loop({{idate, 0}, {itime, 0}});
  auto out = make_out<double>(loop, {});
  const int *d = idate.data(), *t = itime.data();
  double *o = out.mutable_data();
  py::gil_scoped_release release;
  run<2>(loop, [&](ssize_t i, const auto &k) { o[i] = itojul(d[k[0]], t[k[1]]); });
  return out;
}

py::tuple jultoi_v(const in_array<double> &rjd) {
  const Loop loop = make_loop({{rjd, 0}});
  auto idate = make_out<int>(loop, {});
  auto itime = make_out<int>(loop, {});
  const double *r = rjd.data();
  int *od = idate.mutable_data(), *ot = itime.mutable_data();
  {
    py::gil_scoped_release release;
    run<1>(loop, [&](ssize_t i, const auto &k) { jultoi(&od[i], &ot[i], r[k[0]]); });
  }
  return py::make_tuple(idate, itime);
}

// ---------------------------------------------------------------------------
// Time scales
// ---------------------------------------------------------------------------

// (result, message): the message of the first failing call, or None. A
// failure depends only on the spec, so the loop stops at the first one; an
// empty array still has its spec checked by one call.
py::tuple tconv_v(const std::string &spec, const in_array<double> &rjd) {
  const Loop loop = make_loop({{rjd, 0}});
  auto out = make_out<double>(loop, {});
  const double *r = rjd.data();
  double *o = out.mutable_data();
  const char *msg = nullptr;
  {
    auto lock = lock_without_gil<std::shared_lock<std::shared_mutex>>(time_scale_lock);
    py::gil_scoped_release release;
    if (loop.size == 0) {
      tconv(spec.c_str(), &msg, 0.0);
    } else {
      const ssize_t n = loop.size;
      for (ssize_t i = 0; i < n && msg == nullptr; ++i) o[i] = tconv(spec.c_str(), &msg, r[i]);
    }
  }
  return py::make_tuple(out, msg ? py::object(py::str(msg)) : py::object(py::none()));
}

std::optional<std::string> tcset_v(const std::string &ident, double value) {
  const char *msg = nullptr;
  int status;
  {
    auto lock = lock_without_gil<std::unique_lock<std::shared_mutex>>(time_scale_lock);
    status = tcset(ident.c_str(), &msg, value);
  }
  if (status == 0) return std::nullopt;
  return std::string(msg ? msg : "");
}

// ---------------------------------------------------------------------------
// Earth orientation, Kepler's equation, the Sun
// ---------------------------------------------------------------------------

py::tuple obliq_v(const in_array<double> &rjd) {
  const Loop loop = make_loop({{rjd, 0}});
  auto eps = make_out<double>(loop, {});
  auto epsdot = make_out<double>(loop, {});
  const double *r = rjd.data();
  double *oe = eps.mutable_data(), *od = epsdot.mutable_data();
  {
    py::gil_scoped_release release;
    run<1>(loop, [&](ssize_t i, const auto &k) { obliq(&oe[i], &od[i], r[k[0]]); });
  }
  return py::make_tuple(eps, epsdot);
}

template <double (*fn)(double)>
py::array_t<double> unary(const in_array<double> &rjd) {
  const Loop loop = make_loop({{rjd, 0}});
  auto out = make_out<double>(loop, {});
  const double *r = rjd.data();
  double *o = out.mutable_data();
  py::gil_scoped_release release;
  run<1>(loop, [&](ssize_t i, const auto &k) { o[i] = fn(r[k[0]]); });
  return out;
}

// The first failure of a loop: its element number and the library's message.
struct Failure {
  ssize_t index = -1;
  const char *msg = nullptr;
};

py::object failure_info(const Failure &f) {
  if (f.index < 0) return py::none();
  return py::make_tuple(f.index, py::str(f.msg ? f.msg : ""));
}

// (E, failure): failure is None or (element, message). With stop, the loop
// ends at the first failure; otherwise failing elements are NaN.
py::tuple eanom_v(const in_array<double> &manom, const in_array<double> &ecc, bool stop) {
  const Loop loop = make_loop({{manom, 0}, {ecc, 0}});
  auto out = make_out<double>(loop, {});
  const double *m = manom.data(), *e = ecc.data();
  double *o = out.mutable_data();
  Failure first;
  {
    py::gil_scoped_release release;
    bool done = false;
    run<2>(loop, [&](ssize_t i, const auto &k) {
      if (done) return;
      const char *msg = nullptr;
      o[i] = eanom(&msg, m[k[0]], e[k[1]]);
      if (msg == nullptr) return;
      o[i] = kNaN;
      if (first.index < 0) first = {i, msg};
      done = stop;
    });
  }
  return py::make_tuple(out, failure_info(first));
}

py::tuple sunpos_v(const in_array<double> &rjd, bool stop) {
  const Loop loop = make_loop({{rjd, 0}});
  auto out = make_out<double>(loop, {3});
  const double *r = rjd.data();
  double *o = out.mutable_data();
  Failure first;
  {
    py::gil_scoped_release release;
    const ssize_t n = loop.size;
    for (ssize_t i = 0; i < n; ++i) {
      const char *msg = nullptr;
      if (sunpos(&o[3 * i], &msg, r[i]) == 0) continue;
      o[3 * i] = o[3 * i + 1] = o[3 * i + 2] = kNaN;
      if (first.index < 0) first = {i, msg};
      if (stop) break;
    }
  }
  return py::make_tuple(out, failure_info(first));
}

// ---------------------------------------------------------------------------
// Geodesy and view location
// ---------------------------------------------------------------------------

// (geo[..., 3], partials[..., 3, 3] or None). One gha for all positions goes
// through the library's batch routine; an array of gha through ctogd per
// position.
py::tuple ctogd_v(const in_array<double> &pos, const in_array<double> &gha, bool with_partials) {
  require_core(pos, {3}, "pos");
  const Loop loop = make_loop({{pos, 1}, {gha, 0}});
  auto geo = make_out<double>(loop, {3});
  py::object partials = py::none();
  double *jac = nullptr;
  if (with_partials) {
    auto p = make_out<double>(loop, {3, 3});
    jac = p.mutable_data();
    partials = p;
  }
  const double *x = pos.data(), *g = gha.data();
  double *o = geo.mutable_data();
  {
    py::gil_scoped_release release;
    if (gha.ndim() == 0) {
      osmi_ctogd_n(static_cast<std::size_t>(loop.size), x, o, jac, g[0]);
    } else {
      run<2>(loop, [&](ssize_t i, const auto &k) {
        ctogd(&x[3 * k[0]], &o[3 * i], jac ? &jac[9 * i] : nullptr, g[k[1]]);
      });
    }
  }
  return py::make_tuple(geo, partials);
}

py::tuple ctotc_v(const in_array<double> &pos, const in_array<double> &obs,
                  const in_array<double> &gha, bool with_partials) {
  require_core(pos, {3}, "pos");
  require_core(obs, {3}, "obs");
  const Loop loop = make_loop({{pos, 1}, {obs, 1}, {gha, 0}});
  auto topo = make_out<double>(loop, {3});
  py::object partials = py::none();
  double *jac = nullptr;
  if (with_partials) {
    auto p = make_out<double>(loop, {3, 3});
    jac = p.mutable_data();
    partials = p;
  }
  const double *x = pos.data(), *b = obs.data(), *g = gha.data();
  double *o = topo.mutable_data();
  {
    py::gil_scoped_release release;
    run<3>(loop, [&](ssize_t i, const auto &k) {
      ctotc(&x[3 * k[0]], &b[3 * k[1]], &o[3 * i], jac ? &jac[9 * i] : nullptr, g[k[2]]);
    });
  }
  return py::make_tuple(topo, partials);
}

// (points[..., 3], statuses[...]): points where the status is not 0 are NaN.
py::tuple locate_v(const in_array<double> &posvel, const in_array<double> &att,
                   const in_array<double> &view) {
  require_core(posvel, {6}, "posvel");
  require_core(att, {3}, "att");
  require_core(view, {2}, "view");
  const Loop loop = make_loop({{posvel, 1}, {att, 1}, {view, 1}});
  auto points = make_out<double>(loop, {3});
  auto status = make_out<int>(loop, {});
  const double *pv = posvel.data(), *a = att.data(), *v = view.data();
  double *o = points.mutable_data();
  int *s = status.mutable_data();
  {
    py::gil_scoped_release release;
    run<3>(loop, [&](ssize_t i, const auto &k) {
      double *p = &o[3 * i];
      p[0] = p[1] = p[2] = kNaN;
      s[i] = locate(&pv[6 * k[0]], &a[3 * k[1]], &v[2 * k[2]], p);
    });
  }
  return py::make_tuple(points, status);
}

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

// Calibrates lines x 8 x npix counts line by line with call(line, counts,
// out); stops at the first negative status. Returns (status, failing line).
// Runs without the GIL; check_lines has checked the shapes.
template <class Call>
std::pair<int, ssize_t> calibrate_lines(const in_array<std::int16_t> &counts,
                                        const in_array<std::int32_t> &scan_msec,
                                        py::array_t<float> &out, Call &&call) {
  const ssize_t lines = counts.shape(0);
  const auto npix = static_cast<std::int32_t>(counts.shape(2));
  const std::int16_t *c = counts.data();
  const std::int32_t *ms = scan_msec.data();
  float *o = out.mutable_data();
  const ssize_t stride = 8 * static_cast<ssize_t>(npix);
  for (ssize_t l = 0; l < lines; ++l) {
    const int status = call(ms[l], npix, c + l * stride, o + l * stride);
    if (status < 0) return {status, l};
  }
  return {0, -1};
}

// The output array of a calibration, after checking the shapes.
py::array_t<float> check_lines(const in_array<std::int16_t> &counts,
                               const in_array<std::int32_t> &scan_msec) {
  if (counts.ndim() != 3 || counts.shape(1) != 8)
    throw py::value_error("counts must have shape (lines, 8, npix)");
  if (scan_msec.ndim() != 1 || scan_msec.shape(0) != counts.shape(0))
    throw py::value_error("scan_msec must have one value per line");
  if (counts.shape(2) > std::numeric_limits<std::int32_t>::max())
    throw py::value_error("npix does not fit the library's int32");
  return py::array_t<float>({counts.shape(0), ssize_t{8}, counts.shape(2)});
}

py::tuple calibrate_store(const py::bytes &path, const ScanArgs &a,
                          const in_array<std::int32_t> &scan_msec,
                          const in_array<std::int16_t> &counts) {
  const std::string p = path;
  auto out = check_lines(counts, scan_msec);
  std::pair<int, ssize_t> r;
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> lock(store_lock);
    r = calibrate_lines(counts, scan_msec, out,
                        [&](std::int32_t ms, std::int32_t npix, const std::int16_t *c, float *o) {
                          return calibrate_l1a_osmi(p.c_str(), a.start_year, a.start_day,
                                                    a.start_msec, a.end_day, ms, 0, 1, npix,
                                                    a.pos_index, 0, 0, a.temperature, c, o);
                        });
  }
  return py::make_tuple(r.first, r.second, out);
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

  py::tuple calibrate(const py::bytes &path, const ScanArgs &a,
                      const in_array<std::int32_t> &scan_msec,
                      const in_array<std::int16_t> &counts) {
    const std::string p = path;
    auto out = check_lines(counts, scan_msec);
    std::pair<int, ssize_t> r;
    bool closed = false;
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(mutex_);
      closed = ctx_ == nullptr;
      if (!closed)
        r = calibrate_lines(
            counts, scan_msec, out,
            [&](std::int32_t ms, std::int32_t npix, const std::int16_t *c, float *o) {
              return osmi_cal_context_calibrate(ctx_, p.c_str(), a.start_year, a.start_day,
                                                a.start_msec, a.end_day, ms, 0, 1, npix,
                                                a.pos_index, 0, 0, a.temperature, c, o);
            });
    }
    if (closed) throw py::value_error("the calibrator is closed");
    return py::make_tuple(r.first, r.second, out);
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
  for (auto *a : all) {
    float *d = a->mutable_data();
    for (ssize_t i = 0; i < a->size(); ++i) d[i] = 0.0f;
  }
  int status;
  {
    float *d[10];
    for (std::size_t j = 0; j < all.size(); ++j) d[j] = all[j]->mutable_data();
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

PYBIND11_MODULE(_core, m) {
  m.doc() =
      "Loops over the osmi-l1 library's routines; use the osmil1 package, "
      "which checks and broadcasts the arguments.";

  m.def("daysInYear", &days_in_year);
  m.def("daysInMonth", &days_in_month);
  m.def("getCalDay", &get_cal_day);
  m.def("getJulianDay", &get_julian_day);
  m.def("julday", &julday_v);
  m.def("caldat", &caldat_v);
  m.def("tmtojul", &tmtojul_v);
  m.def("jultotm", &jultotm_v);
  m.def("itojul", &itojul_v);
  m.def("jultoi", &jultoi_v);
  m.def("tconv", &tconv_v);
  m.def("tcset", &tcset_v);
  m.def("obliq", &obliq_v);
  m.def("gmha", &unary<&gmha>);
  m.def("gmhadot", &unary<&gmhadot>);
  m.def("eanom", &eanom_v);
  m.def("sunpos", &sunpos_v);
  m.def("ctogd", &ctogd_v);
  m.def("ctotc", &ctotc_v);
  m.def("locate", &locate_v);
  m.def("get_cal_osmi", &get_cal);
  m.def("library_path", &library_path);

  py::class_<ScanArgs>(m, "ScanArgs")
      .def(py::init([](std::int16_t sy, std::int16_t sd, std::int32_t sm, std::int16_t ed,
                       std::int32_t pi,
                       std::int16_t t) { return ScanArgs{sy, sd, sm, ed, pi, t}; }));
  m.def("calibrate_l1a_osmi", &calibrate_store);
  py::class_<Context>(m, "Context")
      .def(py::init<>())
      .def("calibrate", &Context::calibrate)
      .def("close", &Context::close)
      .def_property_readonly("closed", &Context::closed);

  m.attr("FAILURE") = OSMIL1_FAILURE;
}
