// SPDX-License-Identifier: MIT
// Running the osmi-l1 command from a test: its exit status and what it
// printed, in a fresh working directory of the test's own.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace osmil1_test {

struct Result {
  int status;  // exit status, or 128 + signal number
  std::string out, err;
};

// Runs osmi-l1 with `args` in directory `cwd`, standard input empty.
Result run_osmi_l1(const std::vector<std::string> &args, const std::filesystem::path &cwd);
// The same with `input` on standard input.
Result run_osmi_l1(const std::vector<std::string> &args, const std::filesystem::path &cwd,
                   const std::string &input);

// Runs osmi-l1 with `args` in `cwd`, standard output going to `out` (e.g.
// "/dev/full"), or closed when `out` is null; Result::out stays empty.
Result run_osmi_l1_writing(const std::vector<std::string> &args, const std::filesystem::path &cwd,
                           const char *out);

// Runs osmi-l1 with `input` on standard input and its standard output a pipe
// whose reader has gone (as after `| head`): every write to it fails.
Result run_osmi_l1_to_gone_reader(const std::vector<std::string> &args,
                                  const std::filesystem::path &cwd, const std::string &input);

// The same with no file of the command larger than `bytes` (ulimit -f).
Result run_osmi_l1_with_file_size_limit(const std::vector<std::string> &args,
                                        const std::filesystem::path &cwd, long bytes);

// Starts osmi-l1 with `args` in `dir`, its standard streams on /dev/null,
// with SIGINT, SIGTERM and SIGHUP at their defaults (a test started in the
// background may have SIGINT ignored; the command must see it); returns its
// process id, for the test to signal and wait for.
pid_t start_osmi_l1(const std::vector<std::string> &args, const std::filesystem::path &dir);

// Names under `dir`, at any depth, that look like the command's
// temporaries: files and folders of its own beside their final names.
std::vector<std::string> temporaries(const std::filesystem::path &dir);

// A directory of its own for one test, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path &path() const { return path_; }
  std::filesystem::path operator/(const std::string &name) const { return path_ / name; }
  // The names of the files in the directory, sorted.
  std::vector<std::string> files() const;

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path &path);
void write_file(const std::filesystem::path &path, const std::string &text);

// Whether `text` holds `part`: the check of the command's messages.
inline bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

}  // namespace osmil1_test
