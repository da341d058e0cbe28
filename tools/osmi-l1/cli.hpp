// SPDX-License-Identifier: MIT
// What every subcommand of osmi-l1 shares: exit statuses, the error a command
// ends with, printf-style formatting, and output files that appear only when
// the whole command has succeeded.
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace osmi_cli {

// Exit statuses of the command.
inline constexpr int kExitOk = 0;        // done
inline constexpr int kExitFailure = 1;   // a file cannot be read or written, a table is bad
inline constexpr int kExitUsage = 2;     // a bad command line or argument value
inline constexpr int kExitNoResult = 3;  // the question has no answer (no entry, no ground point)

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

// printf into a std::string.
std::string strf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Output files that appear only on success. Each file is first written to a
// temporary file beside its final path; commit() renames them all into place.
// Temporaries not committed are removed on destruction, and so are the
// directories that create_directories() made, when they are left empty.
class Staging {
 public:
  Staging() = default;
  Staging(const Staging &) = delete;
  Staging &operator=(const Staging &) = delete;
  ~Staging();

  // Creates `dir` and its missing parents; remembers which were made.
  void create_directories(const std::filesystem::path &dir);

  // Returns the temporary path to write for `final_path`. Fails when
  // `final_path` exists and `overwrite` is false.
  std::filesystem::path add(const std::filesystem::path &final_path, bool overwrite);

  // Writes `text` to the temporary file of `final_path`.
  void write_text(const std::filesystem::path &final_path, const std::string &text, bool overwrite);

  // Renames every temporary into place; without overwrite an existing final
  // path is never replaced.
  void commit();

 private:
  struct Entry {
    std::filesystem::path final_path, temp_path;
    bool overwrite;
    bool done;
  };
  std::vector<Entry> entries_;
  std::vector<std::filesystem::path> made_dirs_;
  bool committed_ = false;
};

// Accepts finite numbers only (no nan, no inf).
extern const CLI::Validator kFinite;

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
