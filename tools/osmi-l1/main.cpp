// SPDX-License-Identifier: MIT
// osmi-l1: calibration-table tools, time, Sun and view geometry at the
// command line, and the main-job demo, all over the osmi-l1 library.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "cli.hpp"
#include "command.hpp"

namespace {

// The subcommand path of the command line as parsed so far, e.g. "table check".
std::string command_path(const CLI::App &app) {
  std::string path;
  const CLI::App *at = &app;
  while (true) {
    const auto subs = at->get_subcommands();
    if (subs.empty()) break;
    at = subs.front();
    path += (path.empty() ? "" : " ") + at->get_name();
  }
  return path;
}

// The first word after the command (or after "table") that is neither an
// option nor a subcommand, or "". CLI11 would only say that a subcommand is
// required.
std::string unknown_subcommand(const CLI::App &app, int argc, char **argv) {
  const CLI::App *at = &app;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word.empty() || word[0] == '-') return "";
    const auto subs = at->get_subcommands([](const CLI::App *) { return true; });
    if (subs.empty()) return "";
    const auto it = std::find_if(subs.begin(), subs.end(),
                                 [&](const CLI::App *s) { return s->check_name(word); });
    if (it == subs.end()) return path + word;
    at = *it;
    path += word + " ";
  }
  return "";
}

// Descriptors 0, 1 and 2 held open: a file the command opens never takes
// the number of a closed standard stream, where printing would write into
// it. A closed stream becomes /dev/null opened the other way round, so that
// using it fails (EBADF) as using the closed descriptor would.
void hold_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

// A reader of standard output that goes away (`| head`) is a failed write
// like any other: the write fails with EPIPE, and the command ends with the
// message and exit status 1 rather than by the signal. A handler that does
// nothing, not SIG_IGN, so that the programs the command starts get the
// signal's default again.
extern "C" void on_broken_pipe(int) {}

void broken_pipe_is_a_failed_write() {
  struct sigaction sa {};
  sa.sa_handler = on_broken_pipe;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
}

// The prefix of the command's messages: "osmi-l1" and the subcommand path.
std::string prefix(const std::string &path) { return path.empty() ? "osmi-l1" : "osmi-l1 " + path; }

// `status`, unless what was printed cannot be written to standard output (a
// full disk, a closed descriptor): then a message and exit status 1.
int flushed(const std::string &path, int status) {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  const int err = errno;
  std::fprintf(stderr, "%s: cannot write standard output%s%s\n", prefix(path).c_str(),
               err ? ": " : "", err ? std::strerror(err) : "");
  return osmi_cli::kExitFailure;
}

}  // namespace

int main(int argc, char **argv) {
  hold_standard_descriptors();
  broken_pipe_is_a_failed_write();
  CLI::App app{"", "osmi-l1"};
  osmi_cli::Action action;
  osmi_cli::build_command(app, action);

  try {
    const std::string unknown = unknown_subcommand(app, argc, argv);
    if (!unknown.empty())
      throw CLI::ExtrasError("unknown subcommand '" + unknown + "'", CLI::ExitCodes::ExtrasError);
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    const std::string path = command_path(app);
    // --help and --version
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success))
      return flushed(path, app.exit(e));
    std::fprintf(stderr, "%s: %s\nRun '%s --help' for more information.\n", prefix(path).c_str(),
                 e.what(), prefix(path).c_str());
    return osmi_cli::kExitUsage;
  }

  const std::string path = command_path(app);
  // A command ended by SIGINT or SIGTERM leaves none of its temporaries.
  osmi_staging::remove_temporaries_on_signal();
  try {
    return flushed(path, action ? action() : osmi_cli::kExitUsage);
  } catch (const osmi_cli::Failure &e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", prefix(path).c_str(), e.what());
    return e.status();
  } catch (const std::bad_alloc &) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: out of memory\n", prefix(path).c_str());
    return osmi_cli::kExitFailure;
  } catch (const std::exception &e) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", prefix(path).c_str(), e.what());
    return osmi_cli::kExitFailure;
  }
}
