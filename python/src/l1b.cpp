// SPDX-License-Identifier: MIT
// osmil1._l1b: the Level-1A -> Level-1B processing step of lib/l1b for
// Python (osmil1.l1b). The step itself is the command's, unchanged; this
// module only turns its options and summary into Python values and its
// errors into osmil1._l1b.Error.
#include <pybind11/pybind11.h>
#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include "error/error_kinds.hpp"
#include "granules/granule_runner.hpp"
#include "l1b/l1b.hpp"

namespace py = pybind11;

namespace {

// netCDF and HDF4 are not thread-safe: one granule at a time in a process,
// whichever Python thread asks. The GIL is released while a granule is
// processed, so other Python threads run meanwhile.
std::mutex step_mutex;

// The step's output format named as the command's --format names it.
osmi_l1b::Format format_named(const std::string &format) {
  if (format == "netcdf") return osmi_l1b::Format::kNetcdf;
  if (format == "zarr") return osmi_l1b::Format::kZarr;
  throw py::value_error("format=" + py::repr(py::str(format)).cast<std::string>() +
                        ": \"netcdf\" or \"zarr\"");
}

// The step's options of the arguments both functions take; the threads by
// the command's share rule, `at_once` granules running on this host.
osmi_l1b::Options step_options(const std::string &out, const std::optional<std::string> &table,
                               bool force, const std::string &history, double timeout, int threads,
                               int at_once, const std::string &format, double stall) {
  osmi_l1b::Options options;
  options.format = format_named(format);
  options.output = out;
  options.table = table.value_or("");
  options.force = force;
  options.force_words = "force=True";
  options.history = history;
  options.timeout_seconds = timeout;
  options.stall_seconds = stall;
  const osmi_l1b::ThreadShare share = osmi_l1b::thread_share(threads, std::max(1, at_once));
  options.threads = share.threads;
  options.compress_threads = share.compress_threads;
  return options;
}

py::dict process(const std::string &l1a, const std::string &out,
                 const std::optional<std::string> &table, bool force,
                 const std::string &history, const std::optional<std::string> &units,
                 const std::optional<double> &tdt_utc, const std::optional<double> &ut1_utc,
                 const std::optional<std::function<double(double)>> &tdt_utc_at,
                 const std::string &tdt_utc_source, double timeout, int threads,
                 const std::string &format, double stall) {
  osmi_l1b::Options options = step_options(out, table, force, history, timeout, threads, 1, format, stall);
  if (units) options.units = *units;
  if (tdt_utc) options.time.tdt_utc = *tdt_utc;
  if (tdt_utc_at) options.time.tdt_utc_at = *tdt_utc_at;
  if (tdt_utc || tdt_utc_at) options.time.tdt_utc_source = tdt_utc_source;
  if (ut1_utc) {
    options.time.ut1_utc = *ut1_utc;
    options.time.ut1_utc_source = "given: ut1_utc";
  }
  osmi_l1b::Summary s;
  {
    py::gil_scoped_release nogil;
    std::lock_guard<std::mutex> lock(step_mutex);
    s = osmi_l1b::process(l1a, options);
  }
  py::dict d;
  d["input"] = s.input;
  d["output"] = s.output;
  d["table"] = s.table;
  d["lines"] = s.lines;
  d["pixels"] = s.pixels;
  d["no_ground"] = s.no_ground;
  d["invalid_navigation"] = s.invalid_navigation;
  d["clipped"] = s.clipped;
  d["entry_start"] = s.entry_start;
  d["entry_end"] = s.entry_end;
  d["seconds_library"] = s.seconds_library;
  d["seconds_writing"] = s.seconds_writing;
  d["seconds_total"] = s.seconds_total;
  return d;
}

// One granule through the runner of many granules, in a worker process
// forked from this one (no interpreter started), ended when it is not done
// within `limit` seconds (0: no limit): how it ended, as a dict with "end"
// "done" (and the step's summary), "failed" ("message", "errno",
// "filename"), "signal" ("signal") or "timed_out". `waiting`, when given,
// is called about every 50 ms meanwhile, with the GIL; what it raises ends
// the worker and is raised. `threads` 0: the cores shared as the command
// shares them among its --jobs workers, by this host's granules at once.
py::dict run_granule(const std::string &l1a, const std::string &out,
                     const std::optional<std::string> &table, bool force, const std::string &history,
                     double timeout, int threads, int at_once, const std::string &format, double stall,
                     double limit, const std::optional<std::function<void()>> &waiting) {
  const osmi_l1b::Options options =
      step_options(out, table, force, history, timeout, threads, at_once, format, stall);
  osmi_granules::Limits limits;
  limits.processes = 1;
  limits.granule_seconds = limit;
  osmi_granules::Events events;
  events.fork_lock = &step_mutex;
  if (waiting) {
    events.waiting = [&waiting] {
      py::gil_scoped_acquire gil;
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      (*waiting)();
    };
  }
  std::vector<osmi_granules::Outcome> outcomes;
  {
    py::gil_scoped_release nogil;
    outcomes = osmi_granules::run({l1a}, {options}, limits, events);
  }
  const osmi_granules::Outcome &o = outcomes.at(0);
  py::dict d;
  using End = osmi_granules::Outcome::End;
  switch (o.end) {
    case End::kDone:
      d["end"] = "done";
      d["lines"] = o.summary.lines;
      d["pixels"] = o.summary.pixels;
      d["seconds_total"] = o.summary.seconds_total;
      break;
    case End::kFailed:
      d["end"] = "failed";
      d["message"] = o.message;
      d["errno"] = o.err;
      d["filename"] = o.path.empty() ? py::object(py::none()) : py::object(py::str(o.path));
      d["kind"] = osmi_l1::error_kind_row(o.kind).name;
      break;
    case End::kSignal:
      d["end"] = "signal";
      d["signal"] = o.signal;
      break;
    case End::kSilent:
    case End::kTimedOut:
      d["end"] = "timed_out";
      break;
  }
  return d;
}

}  // namespace

PYBIND11_MODULE(_l1b, m) {
  m.doc() = "The Level-1A -> Level-1B processing step (use osmil1.l1b)";
  // The step's Error as osmil1._l1b.Error, with its kind's name as .kind
  // and the path at fault and its error number as .filename and .errno
  // (None and 0 where no path failed), for osmil1.errors.l1b_error to give
  // the class of that kind in ERROR_KINDS.
  static const py::exception<osmi_l1b::Error> error_type(m, "Error", PyExc_RuntimeError);
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const osmi_l1b::Error &e) {
      const py::object type = py::reinterpret_borrow<py::object>(error_type.ptr());
      py::object error = type(e.what());
      error.attr("kind") = osmi_l1::error_kind_row(e.kind()).name;
      error.attr("errno") = e.err();
      error.attr("filename") = e.path().empty() ? py::object(py::none()) : py::object(py::str(e.path()));
      PyErr_SetObject(error_type.ptr(), error.ptr());
    }
  });
  m.def("process", &process, py::arg("l1a"), py::arg("out"), py::arg("table"),
        py::arg("force"), py::arg("history"), py::arg("units") = py::none(),
        py::arg("tdt_utc") = py::none(), py::arg("ut1_utc") = py::none(),
        py::arg("tdt_utc_at") = py::none(), py::arg("tdt_utc_source") = "",
        py::arg("timeout") = osmi_l1a::kDefaultTimeoutSeconds, py::arg("threads") = 0,
        py::arg("format") = "netcdf", py::arg("stall") = osmi_l1a::kDefaultStallSeconds,
        "Processes one granule into out; returns the step's summary as a dict.");
  m.def("run_granule", &run_granule, py::arg("l1a"), py::arg("out"), py::arg("table"),
        py::arg("force"), py::arg("history"),
        py::arg("timeout") = osmi_l1a::kDefaultTimeoutSeconds, py::arg("threads") = 0,
        py::arg("at_once") = 1, py::arg("format") = "netcdf",
        py::arg("stall") = osmi_l1a::kDefaultStallSeconds, py::arg("limit") = 0.0,
        py::arg("waiting") = py::none(),
        "Processes one granule into out in a worker process of the granule runner; returns "
        "how it ended as a dict.");
  m.def(
      "default_output",
      [](const std::string &l1a, const std::string &format) {
        return osmi_l1b::default_output(l1a, format_named(format));
      },
      py::arg("l1a"), py::arg("format") = "netcdf",
        "The output path the step gives a Level-1A path by default.");
  m.attr("DEFAULT_UNITS") = osmi_l1b::kDefaultUnits;
  // The table of error kinds: (name, the command's exit status, the class
  // of osmil1.errors raised) for each kind.
  py::list kinds;
  for (const osmi_l1::ErrorKindRow &row : osmi_l1::kErrorKinds)
    kinds.append(py::make_tuple(row.name, row.exit_status, row.python_class));
  m.attr("ERROR_KINDS") = py::tuple(kinds);
}
