// SPDX-License-Identifier: MIT
// Many Level-1A granules through the Level-1B step (osmi_l1b::process),
// each in a worker process of its own, a few at once: netCDF and HDF4 keep
// process-wide state, so granules run side by side only in processes of
// their own, and a granule that hangs or crashes ends its worker alone.
// A worker is forked from the calling process and runs nothing but the
// step (no interpreter, no program started); it ends with the caller
// however the caller ends, removes its temporaries when told to end, and
// a worker killed outright has its temporaries removed by the runner, by
// its process id (osmi_staging::remove_leftovers).
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "l1b/l1b.hpp"

namespace osmi_granules {

struct Limits {
  // Granules processed at once, each in a worker process; 0: every granule
  // in turn in the calling process itself (no worker, no limit below).
  int processes = 1;
  // A worker that reports no lines for this long is ended; 0: no limit.
  double silence_seconds = 0;
  // A worker not done this long after it started is ended; 0: no limit.
  double granule_seconds = 0;
  // A worker told to end (SIGTERM, and SIGCONT should it be stopped) and
  // still there this long after is killed.
  double grace_seconds = 5;
};

// How one granule ended.
struct Outcome {
  enum class End {
    kDone,      // processed: `summary`
    kFailed,    // refused by the step: `message`, `path` and `err` its Error's
    kSignal,    // its worker ended by the signal `signal`
    kSilent,    // its worker reported no lines within silence_seconds, ended
    kTimedOut,  // its worker not done within granule_seconds, ended
  };
  End end = End::kFailed;
  osmi_l1b::Summary summary;
  // For kFailed: the step's message ("<input>: out of memory" when memory
  // ran out), the path at fault, its error number and the error's kind
  // (osmi_l1b::Error; kRefused for another failure).
  std::string message, path;
  int err = 0;
  osmi_l1::ErrorKind kind = osmi_l1::ErrorKind::kRefused;
  int signal = 0;
};

// What the caller hears while the granules run, in the calling process
// and its thread.
struct Events {
  // Lines of granule `k` written since its last report, and its lines in
  // all where known (a granule run in this process), else 0.
  std::function<void(std::size_t k, long lines, long total)> lines;
  // Granule `k` ended (a worker's end, once it is waited for).
  std::function<void(std::size_t k, const Outcome &outcome)> ended;
  // About every 50 ms while workers run.
  std::function<void()> waiting;
  // Held while a worker is forked, when given: a host whose other threads
  // run the step in-process under this lock (the Python extension) forks
  // no worker from the midst of their netCDF and HDF4 calls.
  std::mutex *fork_lock = nullptr;
};

// Runs every granule `inputs[k]` with `options[k]` (its progress is the
// runner's own) under `limits`, in the order given, and returns how each
// ended. Fails (std::runtime_error) only when no worker can be started;
// workers still running then are ended and waited for. Not for two
// threads of one process at once.
std::vector<Outcome> run(const std::vector<std::string> &inputs,
                         const std::vector<osmi_l1b::Options> &options, const Limits &limits,
                         const Events &events = {});

}  // namespace osmi_granules
