// SPDX-License-Identifier: MIT
#include "run_command.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace osmil1_test {

namespace fs = std::filesystem;

// With no input given, the child's standard input is an empty file, so a command that reads it
// meets end of file at once.
Result run_osmi_l1(const std::vector<std::string> &args, const fs::path &cwd) {
  return run_osmi_l1(args, cwd, "");
}

namespace {

// Runs osmi-l1; standard output goes to `out_path`, or is closed when
// `closed`.
Result run(const std::vector<std::string> &args, const fs::path &cwd, const std::string &input,
           const fs::path &out_path, bool closed, long file_size_limit = -1,
           bool gone_reader = false) {
  // Fixed names inside `cwd`: two runs at once in one folder would overwrite each other's files.
  // Both are removed before the return, so a test that lists the folder afterwards does not find
  // them.
  const fs::path err_path = cwd / ".stderr", in_path = cwd / ".stdin";
  write_file(in_path, input);
  // Everything the child needs is made before the fork: a test may have
  // other threads, whose locks (the allocator's among them) the child
  // inherits held, so between fork and exec the child only makes calls to
  // the system.
  std::string exe = OSMI_L1_EXE;
  // execv wants writable `char *`, so argv points into this copy; the copy must not change once
  // the pointers are taken.
  std::vector<std::string> copy = args;
  std::vector<char *> argv;
  argv.push_back(exe.data());
  for (std::string &a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out_name = out_path.string(), err_name = err_path.string(),
                    in_name = in_path.string(), dir = cwd.string();
  const rlimit limit{static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
  int pipe_fds[2] = {-1, -1};
  if (gone_reader) {
    // The read end is closed before the fork, so no process can read and the command's first write
    // to the pipe fails with SIGPIPE or EPIPE. O_CLOEXEC drops the original write end at exec,
    // while the dup2 copy on descriptor 1 stays open.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    ::close(pipe_fds[0]);
  }
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // SIGPIPE at its default, as a shell leaves it.
    ::signal(SIGPIPE, SIG_DFL);
    // Opened before the chdir, so a relative path is taken from the test's own working directory,
    // not from `cwd`.
    const int out = gone_reader ? pipe_fds[1]
                    : closed    ? -1
                                : ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open(in_name.c_str(), O_RDONLY);
    if ((out < 0 && !closed) || err < 0 || in < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    // Descriptor 1 is then the lowest free one, so the next file opened in the command can land on
    // it.
    if (closed) ::close(1);
    else ::dup2(out, 1);
    ::dup2(err, 2);
    // The test skips both the -1 of a closed output and a descriptor that is itself one of the
    // standard three.
    for (const int fd : {out, err, in})
      if (fd > 2) ::close(fd);
    // As `ulimit -f` sets it; SIGXFSZ as the shell leaves it (ending the
    // process).
    if (file_size_limit >= 0) {
      // Set in the child alone, so the test process keeps its own limit. It holds for the
      // redirected output files as well.
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
      ::signal(SIGXFSZ, SIG_DFL);
    }
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  if (gone_reader) ::close(pipe_fds[1]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  Result r;
  // Numbered as a shell does: a command ended by SIGPIPE (13) gives 128 + 13 = 141.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.err = read_file(err_path);
  fs::remove(err_path);
  fs::remove(in_path);
  return r;
}

}  // namespace

Result run_osmi_l1(const std::vector<std::string> &args, const fs::path &cwd,
                   const std::string &input) {
  const fs::path out_path = cwd / ".stdout";
  Result r = run(args, cwd, input, out_path, false);
  r.out = read_file(out_path);
  fs::remove(out_path);
  return r;
}

Result run_osmi_l1_with_file_size_limit(const std::vector<std::string> &args,
                                        const fs::path &cwd, long bytes) {
  const fs::path out_path = cwd / ".stdout";
  Result r = run(args, cwd, "", out_path, false, bytes);
  r.out = read_file(out_path);
  fs::remove(out_path);
  return r;
}

Result run_osmi_l1_to_gone_reader(const std::vector<std::string> &args, const fs::path &cwd,
                                  const std::string &input) {
  // `out` stays empty in the result, as nothing can read the pipe.
  return run(args, cwd, input, fs::path(), false, -1, true);
}

Result run_osmi_l1_writing(const std::vector<std::string> &args, const fs::path &cwd,
                           const char *out) {
  // A null `out` runs the command with standard output closed. Otherwise the file at `out` is
  // truncated, written and left for the caller.
  return run(args, cwd, "", out ? fs::path(out) : fs::path(), out == nullptr);
}

// Returns without waiting: the caller must signal and reap the child. A failed fork comes back as
// -1.
pid_t start_osmi_l1(const std::vector<std::string> &args, const fs::path &dir) {
  // Made before the fork: the child makes only calls to the system.
  std::vector<char *> argv = {const_cast<char *>(OSMI_L1_EXE)};
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  const std::string where = dir.string();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, 0);
  ::dup2(null, 1);
  ::dup2(null, 2);
  // exec resets handlers but keeps ignored signals ignored, so a SIGHUP ignored by the test's
  // parent would otherwise never stop the command.
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
  if (::chdir(where.c_str()) != 0) ::_exit(127);
  ::execv(OSMI_L1_EXE, argv.data());
  ::_exit(127);
}

std::vector<std::string> temporaries(const fs::path &dir) {
  std::vector<std::string> found;
  std::error_code ec;
  // Errors end the walk instead of throwing, so a folder that does not exist gives an empty list.
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().find(".tmp-") != std::string::npos)
      found.push_back(it->path());
  }
  return found;
}

TempDir::TempDir() {
  // mkdtemp writes the unique name over the X's in place, hence a string that can be modified.
  std::string templ = (fs::temp_directory_path() / "osmi-l1-test-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // The error code keeps remove_all from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::vector<std::string> TempDir::files() const {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace osmil1_test
