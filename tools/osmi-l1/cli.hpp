// SPDX-License-Identifier: MIT
// What every subcommand of osmi-l1 shares: exit statuses, the error a command
// ends with, printf-style formatting, and output files that appear only when
// the whole command has succeeded.
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <sys/types.h>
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
// temporary created with O_EXCL beside its final path (in the same folder,
// so that the rename stays on one file system) and written only through its
// descriptor; commit() renames them all into place. No name is opened twice
// and no symbolic link is followed: a link at a final path is replaced, not
// written through. A replaced regular file keeps its mode; a new file gets
// 0666 less the umask. Temporaries not committed are removed on destruction
// and when SIGINT or SIGTERM ends the command, and so are the directories
// that create_directories() made, when they are left empty. The final path
// "-" is standard output: its temporary has no name, and commit() copies it
// out.
class Staging {
 public:
  Staging() = default;
  Staging(const Staging &) = delete;
  Staging &operator=(const Staging &) = delete;
  ~Staging();

  // Creates `dir` and its missing parents; remembers which were made. An
  // existing directory that holds anything is taken only when `replace` is
  // true (the command's --force).
  void create_directories(const std::filesystem::path &dir, bool replace);

  // Returns a name that reaches the temporary of `final_path` through its
  // descriptor (under /proc/self/fd), for writers that take a file name.
  // Fails when `final_path` exists and `overwrite` is false, or is a
  // directory.
  std::filesystem::path add(const std::filesystem::path &final_path, bool overwrite);

  // Writes `text` to the temporary file of `final_path`.
  void write_text(const std::filesystem::path &final_path, const std::string &text, bool overwrite);

  // Renames every temporary into place; without overwrite an existing final
  // path is never replaced.
  void commit();

 private:
  struct Entry {
    std::filesystem::path final_path;
    std::string temp_name;  // inside the folder `dir_fd`; empty for "-"
    int dir_fd;
    int fd;
    bool overwrite;
    mode_t mode;
    void *cleanup;  // this temporary's slot in the signal handler's list
  };
  Entry &open_temporary(const std::filesystem::path &final_path, bool overwrite);
  void discard(Entry &e);
  std::vector<Entry> entries_;
  std::vector<std::filesystem::path> made_dirs_;
  bool committed_ = false;
};

// Fails (exit 1) when `dir` exists and holds anything, unless `replace`
// (the command's --force): an output folder's files are replaced only then.
void require_empty_folder(const std::filesystem::path &dir, bool replace);

// Removes the folder `dir` and the files in it when SIGINT, SIGTERM or
// SIGHUP ends the command, until forget_on_signal(dir); for folders of
// temporaries.
void remove_on_signal(const std::filesystem::path &dir);
void forget_on_signal(const std::filesystem::path &dir);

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
