// SPDX-License-Identifier: MIT
// One broadcasting loop for every element-wise routine of the extension.
//
// A routine is declared once as a struct, the way a generalised ufunc is
// declared by its signature: the element type and core shape of each input
// and output (Arg<double, 3> is a position, Arg<int> one int per element), the
// names of its inputs for messages, and an `element` function that computes
// one element from pointers to its operands. Gufunc<R>::call then broadcasts
// the leading dimensions of all inputs by numpy's rules, allocates the
// outputs and runs the loop without the GIL. A routine whose elements can
// share work (a batch routine of the library) declares `inner` as well: it
// gets each run of the innermost loop dimension at once, as a ufunc's inner
// loop does. A routine whose elements are independent and never fail
// declares `parallel`: a large call from the interpreter's main thread is then
// shared among the cores the process may run on (see share_out).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <exception>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace osmil1_py {

namespace py = pybind11;
using py::ssize_t;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Whether the calling thread is the interpreter's main thread (called with
// the GIL held).
inline bool on_main_thread() {
  static const unsigned long main_ident =
      py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  return PyThread_get_thread_ident() == main_ident;
}

// An operand: element type T, and the shape of one element.
template <class T, ssize_t... Core>
struct Arg {
  using type = T;
  static constexpr std::size_t ncore = sizeof...(Core);
  static constexpr std::array<ssize_t, sizeof...(Core)> core{Core...};
  static constexpr ssize_t size = (ssize_t{1} * ... * Core);
};

template <class... A>
using Args = std::tuple<A...>;

// Options of a call, the same for every routine: `stop` ends the loop at the
// first failing element, `optional` asks for a routine's optional last
// output (the partials), `text` is a routine's string argument (tconv's spec).
struct Options {
  bool stop = true;
  bool optional = true;
  std::string text;
};

// The first failure of a loop: its flat element number and the library's
// message.
struct Failure {
  ssize_t index = -1;
  const char *msg = nullptr;
};

// One run of the innermost loop dimension: n elements; ptr[k] points at the
// first element of operand k (inputs first, then outputs), step[k] is the
// distance in bytes between consecutive elements (0 where operand k is
// broadcast along this dimension). `first` is the flat number of the run's
// first element. An output that was not asked for has a null pointer.
template <std::size_t N>
struct Run {
  ssize_t n;
  ssize_t first;
  std::array<char *, N> ptr;
  std::array<ssize_t, N> step;
};

template <class R>
struct Gufunc {
  using In = typename R::in;
  using Out = typename R::out;
  static constexpr std::size_t NI = std::tuple_size_v<In>;
  static constexpr std::size_t NO = std::tuple_size_v<Out>;
  static constexpr std::size_t N = NI + NO;

  template <std::size_t K>
  using arg_t = std::conditional_t<(K < NI), std::tuple_element_t<std::min(K, NI - 1), In>,
                                   std::tuple_element_t<(K < NI ? 0 : K - NI), Out>>;

  // Whether R's last output is optional (the partials of ctogd and ctotc).
  static constexpr bool has_optional = [] {
    if constexpr (requires { R::optional_last; }) return R::optional_last;
    return false;
  }();

  // Calls R::element on the operands of one element.
  template <std::size_t... K>
  static const char *element(const Options &o, const std::array<char *, N> &p,
                             std::index_sequence<K...>) {
    return R::element(o, reinterpret_cast<std::conditional_t<
                             (K < NI), const typename arg_t<K>::type, typename arg_t<K>::type> *>(
                             p[K])...);
  }

  // The default inner loop: R::element for each element of the run; a
  // failing element is recorded and, with stop, ends the run.
  static void default_inner(const Options &o, Failure &f, const Run<N> &run) {
    std::array<char *, N> p = run.ptr;
    for (ssize_t i = 0; i < run.n; ++i) {
      if (const char *msg = element(o, p, std::make_index_sequence<N>{})) {
        if (f.index < 0) f = {run.first + i, msg};
        if (o.stop) return;
      }
      for (std::size_t k = 0; k < N; ++k)
        if (p[k] != nullptr) p[k] += run.step[k];
    }
  }

  static void inner(const Options &o, Failure &f, const Run<N> &run) {
    if constexpr (requires { R::inner(o, f, run); })
      R::inner(o, f, run);
    else
      default_inner(o, f, run);
  }

  // The operands as C-order arrays of the routine's types, with their core
  // shapes checked.
  template <std::size_t... K>
  static std::array<py::array, NI> inputs(const py::args &args, std::index_sequence<K...>) {
    if (args.size() != NI)
      throw py::type_error(std::string(R::name) + " takes " + std::to_string(NI) + " arrays");
    std::array<py::array, NI> a{
        py::array_t<typename arg_t<K>::type, py::array::c_style | py::array::forcecast>::ensure(
            args[K])...};
    for (std::size_t k = 0; k < NI; ++k)
      if (!a[k])
        throw py::type_error(std::string(R::name) + ": " + R::names[k] +
                             " cannot be converted to the routine's dtype");
    (check_core<K>(a[K]), ...);
    return a;
  }

  template <std::size_t K>
  static void check_core(const py::array &a) {
    constexpr auto &core = arg_t<K>::core;
    bool ok = a.ndim() >= static_cast<ssize_t>(core.size());
    for (std::size_t i = 0; ok && i < core.size(); ++i)
      ok = a.shape(a.ndim() - core.size() + i) == core[i];
    if (ok) return;
    std::string shape = "(...";
    for (ssize_t n : core) shape += ", " + std::to_string(n);
    throw py::value_error(std::string(R::names[K]) + " must have shape " + shape + ")");
  }

  template <std::size_t K>
  static py::object output(const std::vector<ssize_t> &loop_shape) {
    using A = arg_t<K>;
    std::vector<ssize_t> shape = loop_shape;
    shape.insert(shape.end(), A::core.begin(), A::core.end());
    return py::array_t<typename A::type>(shape);
  }

  // The caller's array for output K, after checking that it is what output()
  // would make and shares no memory with an input (the batch routines
  // require that).
  template <std::size_t K>
  static py::object use_out(const py::handle &h, const std::vector<ssize_t> &loop_shape,
                            const std::array<py::array, NI> &in) {
    using A = arg_t<K>;
    if (!py::isinstance<py::array_t<typename A::type>>(h))
      throw py::type_error(std::string(R::name) + ": out must be numpy arrays of the "
                           "results' dtypes");
    auto a = py::reinterpret_borrow<py::array>(h);
    std::vector<ssize_t> shape = loop_shape;
    shape.insert(shape.end(), A::core.begin(), A::core.end());
    bool ok = a.ndim() == static_cast<ssize_t>(shape.size()) &&
              (a.flags() & py::array::c_style) && a.writeable();
    for (std::size_t i = 0; ok && i < shape.size(); ++i) ok = a.shape(i) == shape[i];
    if (!ok)
      throw py::value_error(std::string(R::name) +
                            ": out must be writeable C-contiguous arrays of the results' shapes");
    const char *lo = static_cast<const char *>(a.data());
    const char *hi = lo + a.nbytes();
    for (const auto &x : in) {
      const char *xlo = static_cast<const char *>(x.data());
      if (a.nbytes() > 0 && x.nbytes() > 0 && lo < xlo + x.nbytes() && xlo < hi)
        throw py::value_error(std::string(R::name) + ": out overlaps an input");
    }
    return a;
  }

  // f(*arrays, stop=, optional=, text=, out=) -> (outputs, failure): outputs
  // a tuple of arrays (None for an optional output not asked for), failure
  // None or (flat element number, message). out is None or a tuple with an
  // array or None for each output: the arrays given are written instead of
  // new ones.
  static py::tuple call(const py::args &args, bool stop, bool optional, std::string text,
                        const py::object &out) {
    const Options opts{stop, optional, std::move(text)};
    const auto in = inputs(args, std::make_index_sequence<NI>{});

    // The loop's shape: the leading dimensions of all inputs by numpy's rules.
    std::array<std::size_t, NI> lead{};
    std::size_t nd = 0;
    for (std::size_t k = 0; k < NI; ++k) {
      lead[k] = in[k].ndim() - core_ndim(k);
      nd = std::max(nd, lead[k]);
    }
    std::vector<ssize_t> shape(nd, 1);
    for (std::size_t k = 0; k < NI; ++k)
      for (std::size_t i = 0; i < lead[k]; ++i) {
        const ssize_t n = in[k].shape(i);
        ssize_t &s = shape[nd - lead[k] + i];
        if (n == s || n == 1) continue;
        if (s != 1)
          throw py::value_error(std::string(R::name) +
                                ": operands could not be broadcast together");
        s = n;
      }
    ssize_t size = 1;
    for (ssize_t n : shape) size *= n;

    // An optional output not asked for is not allocated: None.
    py::tuple given;
    const bool have_out = !out.is_none();
    if (have_out) {
      if (!py::isinstance<py::tuple>(out))
        throw py::type_error(std::string(R::name) + ": out must be a tuple");
      given = py::reinterpret_borrow<py::tuple>(out);
      if (given.size() != NO)
        throw py::value_error(std::string(R::name) + ": out must have " + std::to_string(NO) +
                              " entries");
    }
    std::array<py::object, NO> outs;
    [&]<std::size_t... J>(std::index_sequence<J...>) {
      ((outs[J] = (has_optional && !opts.optional && J == NO - 1) ? py::object(py::none())
                  : (have_out && !given[J].is_none()) ? use_out<NI + J>(given[J], shape, in)
                                                                  : output<NI + J>(shape)),
       ...);
    }(std::make_index_sequence<NO>{});

    // Bytes per element of each operand along each loop dimension.
    std::array<char *, N> base{};
    std::vector<std::array<ssize_t, N>> step(nd);
    for (std::size_t k = 0; k < N; ++k) {
      const bool is_in = k < NI;
      if (!is_in && outs[k - NI].is_none()) continue;
      const py::array a = is_in ? in[k] : py::array(outs[k - NI]);
      base[k] = static_cast<char *>(const_cast<void *>(a.data()));
      const std::size_t ld = is_in ? lead[k] : nd;
      ssize_t stride = a.itemsize() * element_size(k);
      for (std::size_t i = ld; i-- > 0;) {
        const ssize_t n = a.shape(i);
        step[nd - ld + i][k] = n == 1 ? 0 : stride;
        stride *= n;
      }
    }

    Failure failure;
    if (size > 0) {
      const std::size_t threads = threads_for(shape);
      py::gil_scoped_release release;
      if (threads > 1)
        share_out(opts, threads, shape, step, base);
      else
        run(opts, failure, shape, step, base);
    }
    py::tuple result(NO);
    for (std::size_t j = 0; j < NO; ++j) result[j] = outs[j];
    py::object fail = py::none();
    if (failure.index >= 0)
      fail = py::make_tuple(failure.index, py::str(failure.msg ? failure.msg : ""));
    return py::make_tuple(result, fail);
  }

  static std::size_t core_ndim(std::size_t k) {
    std::size_t n = 0;
    [&]<std::size_t... K>(std::index_sequence<K...>) {
      ((k == K ? (n = arg_t<K>::ncore, 0) : 0), ...);
    }(std::make_index_sequence<N>{});
    return n;
  }

  static ssize_t element_size(std::size_t k) {
    ssize_t n = 1;
    [&]<std::size_t... K>(std::index_sequence<K...>) {
      ((k == K ? (n = arg_t<K>::size, 0) : 0), ...);
    }(std::make_index_sequence<N>{});
    return n;
  }

  // Elements a thread of a shared call gets at the least: a few
  // milliseconds of the cheapest routine, against some tens of microseconds
  // to start a thread.
  static constexpr ssize_t kPerThread = ssize_t{1} << 16;

  // Whether R declares itself parallel.
  static constexpr bool parallel = [] {
    if constexpr (requires { R::parallel; }) return R::parallel;
    return false;
  }();

  // How many threads a call runs on: one, unless R is parallel, the call
  // comes from the interpreter's main thread (a call from another thread,
  // a Dask worker's or a pool's, already shares the cores with its
  // siblings) and it holds kPerThread elements for each of two threads or
  // more; then one for each kPerThread elements, up to the number of CPUs
  // the process's affinity allows (taskset) and to the outermost loop
  // dimension's length.
  static std::size_t threads_for(const std::vector<ssize_t> &shape) {
    if constexpr (!parallel) {
      return 1;
    } else {
      if (shape.empty() || !on_main_thread()) return 1;
      ssize_t inner = 1;
      for (std::size_t d = 1; d < shape.size(); ++d) inner *= shape[d];
      const ssize_t by_size = shape[0] * inner / kPerThread;
      if (by_size < 2 || shape[0] < 2) return 1;
      cpu_set_t cpus;
      CPU_ZERO(&cpus);
      const ssize_t by_cpus =
          sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
      return static_cast<std::size_t>(std::max<ssize_t>(1, std::min({by_size, by_cpus, shape[0]})));
    }
  }

  // A parallel routine's call on `threads` threads, this one among them:
  // the outermost loop dimension in stretches of about kPerStretch
  // elements, each thread taking the next stretch not yet taken, so that a
  // thread the system holds back delays one stretch, not a share. Each
  // element is computed by the same code as in one thread, so the results
  // are the same bits; the routine never fails, so no failure is gathered.
  // When a thread cannot be started the others take its stretches; an
  // exception in a stretch (out of memory) is raised here once every thread
  // has ended.
  static constexpr ssize_t kPerStretch = ssize_t{1} << 14;

  static void share_out(const Options &opts, std::size_t threads,
                        const std::vector<ssize_t> &shape,
                        const std::vector<std::array<ssize_t, N>> &step,
                        const std::array<char *, N> &base) {
    ssize_t inner = 1;
    for (std::size_t d = 1; d < shape.size(); ++d) inner *= shape[d];
    const ssize_t rows = std::max<ssize_t>(1, kPerStretch / std::max<ssize_t>(1, inner));
    const ssize_t stretches = (shape[0] + rows - 1) / rows;
    std::atomic<ssize_t> next{0};
    std::vector<std::exception_ptr> errors(threads);
    const auto work = [&](std::size_t t) {
      try {
        std::vector<ssize_t> part = shape;
        for (ssize_t s; (s = next.fetch_add(1, std::memory_order_relaxed)) < stretches;) {
          const ssize_t from = s * rows;
          part[0] = std::min(rows, shape[0] - from);
          std::array<char *, N> at = base;
          for (std::size_t k = 0; k < N; ++k)
            if (at[k] != nullptr) at[k] += from * step[0][k];
          Failure none;
          run(opts, none, part, step, at);
        }
      } catch (...) {
        errors[t] = std::current_exception();
        next.store(stretches);
      }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    try {
      for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work, t);
    } catch (const std::system_error &) {
      // No further thread to be had: those started and this one share it.
    }
    work(0);
    for (auto &h : helpers) h.join();
    for (const auto &e : errors)
      if (e) std::rethrow_exception(e);
  }

  // Walks the outer dimensions in C order and hands each run of the
  // innermost one to the inner loop.
  static void run(const Options &opts, Failure &failure, const std::vector<ssize_t> &shape,
                  const std::vector<std::array<ssize_t, N>> &step, const std::array<char *, N> &base) {
    [[maybe_unused]] auto lock = lock_for_call();
    const std::size_t nd = shape.size();
    Run<N> r{nd ? shape[nd - 1] : 1, 0, base, {}};
    if (nd) r.step = step[nd - 1];
    std::vector<ssize_t> idx(nd, 0);
    while (true) {
      inner(opts, failure, r);
      if (failure.index >= 0 && opts.stop) return;
      r.first += r.n;
      // Advance the outer index (all dimensions but the last).
      std::size_t d = nd > 0 ? nd - 1 : 0;
      while (true) {
        if (d == 0) return;
        --d;
        for (std::size_t k = 0; k < N; ++k)
          if (r.ptr[k] != nullptr) r.ptr[k] += step[d][k];
        if (++idx[d] < shape[d]) break;
        for (std::size_t k = 0; k < N; ++k)
          if (r.ptr[k] != nullptr) r.ptr[k] -= step[d][k] * shape[d];
        idx[d] = 0;
      }
    }
  }

  // A routine that reads process-wide state declares a `lock()` that
  // returns the guard held for the whole loop.
  static auto lock_for_call() {
    if constexpr (requires { R::lock(); })
      return R::lock();
    else
      return 0;
  }

  static void def(py::module_ &m) {
    m.def(R::name, &call, py::arg("stop") = true, py::arg("optional") = true,
          py::arg("text") = std::string(), py::arg("out") = py::none());
  }
};

}  // namespace osmil1_py
