// SPDX-License-Identifier: MIT
// What every subcommand of osmi-l1 shares: exit statuses, the error a command
// ends with, printf-style formatting, the staging of output files, and
// reading inputs.
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "staging/staged_files.hpp"

namespace osmi_cli {

// Exit statuses of the command.
inline constexpr int kExitOk = 0;        // done
inline constexpr int kExitFailure = 1;   // a file cannot be read or written, a table is bad
inline constexpr int kExitUsage = 2;     // a bad command line or argument value
inline constexpr int kExitNoResult = 3;  // the question has no answer (no entry, no ground point)

// Each exit status with its meaning, as --help and the manual page give it.
struct ExitStatus {
  int status;
  const char *meaning;
};
inline constexpr ExitStatus kExitStatuses[] = {
    {kExitOk, "done"},
    {kExitFailure,
     "a file cannot be read or written (standard output included, also when its reader goes "
     "away: a broken pipe is a failed write, never death by SIGPIPE), a table is bad, or a line "
     "of a stream failed"},
    {kExitUsage,
     "a bad command line or argument, among them a value outside its range or one that gives "
     "no finite result"},
    {kExitNoResult,
     "no answer: no calibration entry covers the time, or the line of sight has no ground "
     "point"},
};

// The error that ends a subcommand: its message goes to standard error,
// prefixed with "osmi-l1: ", and the command exits with `status`.
class Failure : public std::runtime_error {
 public:
  Failure(int status, const std::string &message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// A bad argument value: exit status 2.
[[noreturn]] void bad_argument(const std::string &message);
// A file or library failure: exit status 1.
[[noreturn]] void fail(const std::string &message);
// A failure of the product path: its message, and the exit status of its
// kind (error/error_kinds.hpp).
[[noreturn]] void fail(const osmi_l1::Error &e);

// A path given on the command line that is empty: a bad argument naming
// `what` and saying that `kind` is wanted.
void refuse_empty_path(const std::string &path, const char *what, const char *kind);

// Binary output to standard output (`what` names the option or argument
// that asks for it) is refused when standard output is a terminal.
void refuse_binary_on_terminal(const char *what);

// printf into a std::string.
std::string strf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Output files that appear only on success (staging/staged_files.hpp): every
// file the command writes is staged and committed with it.
using osmi_staging::Staging;

// The contents of an input file, or of standard input for "-", of at most
// `limit` bytes. Refuses, before reading it whole, anything that is not a
// regular file (a FIFO, a device, a directory) and a file above the limit.
std::string read_input(const std::string &path, std::size_t limit, const char *what);

// The largest JSON description the command reads: 64 MiB, room for some
// two thousand entries written out in full.
inline constexpr std::size_t kMaxDescriptionBytes = std::size_t{64} << 20;

// A name through which a caller of the library reaches the table `path`:
// `path` itself, or for "-" a sealed in-memory copy of standard input (of at
// most kMaxTableBytes) under /proc/self/fd. The copy lives until exit.
std::string table_input(const std::string &path);
inline constexpr std::size_t kMaxTableBytes = std::size_t{1} << 30;

// Accepts a path that is not empty (an empty one names no file, and a
// library would take it for its default).
extern const CLI::Validator kPath;

// Accepts finite numbers only (no nan, no inf).
extern const CLI::Validator kFinite;
// Accepts finite numbers from `lo` to `hi`, with one message for either fault.
CLI::Validator finite_in(double lo, double hi);

// A subcommand's work, set by its parser callback and run after parsing.
using Action = std::function<int()>;

void add_time_command(CLI::App &app, Action &action);
void add_sun_command(CLI::App &app, Action &action);
void add_locate_command(CLI::App &app, Action &action);
void add_convert_command(CLI::App &app, Action &action);
void add_demo_command(CLI::App &app, Action &action);
void add_table_command(CLI::App &app, Action &action);
void add_simulate_command(CLI::App &app, Action &action);
void add_l1b_command(CLI::App &app, Action &action);
// The subcommands of `table`, added to the `table` subcommand.
void add_table_dump_command(CLI::App &table, Action &action);
void add_table_check_command(CLI::App &table, Action &action);
void add_table_select_command(CLI::App &table, Action &action);
void add_table_build_command(CLI::App &table, Action &action);

}  // namespace osmi_cli
