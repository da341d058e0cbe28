// SPDX-License-Identifier: MIT
// osmi-l1: calibration-table tools, time, Sun and view geometry at the
// command line, and the main-job demo, all over the osmi-l1 library.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "cli.hpp"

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

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{
      "osmi-l1 - Level-1 tools for the OSMI imager: calibration tables, time, the Sun, "
      "view location, coordinate conversion, and a demonstration of the whole library",
      "osmi-l1"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "osmi-l1 " OSMIL1_VERSION);
  app.footer(
      "Exit status: 0 done; 1 a file cannot be read or written, or a table is bad;\n"
      "2 a bad command line or argument; 3 no answer (no calibration entry covers the time,\n"
      "or the line of sight has no ground point). time, sun, locate and convert read one\n"
      "input a line from standard input when no value is given (or with -); a bad line\n"
      "is reported with its number and the stream goes on, and the status is 1 at the end.\n"
      "Run 'osmi-l1 SUBCOMMAND --help' for each subcommand.");

  osmi_cli::Action action;
  osmi_cli::add_table_command(app, action);
  osmi_cli::add_time_command(app, action);
  osmi_cli::add_sun_command(app, action);
  osmi_cli::add_locate_command(app, action);
  osmi_cli::add_convert_command(app, action);
  osmi_cli::add_simulate_command(app, action);
  osmi_cli::add_l1b_command(app, action);
  osmi_cli::add_demo_command(app, action);

  try {
    const std::string unknown = unknown_subcommand(app, argc, argv);
    if (!unknown.empty())
      throw CLI::ExtrasError("unknown subcommand '" + unknown + "'", CLI::ExitCodes::ExtrasError);
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
    const std::string path = command_path(app);
    std::fprintf(stderr, "osmi-l1%s%s: %s\nRun 'osmi-l1%s%s --help' for more information.\n",
                 path.empty() ? "" : " ", path.c_str(), e.what(), path.empty() ? "" : " ",
                 path.c_str());
    return osmi_cli::kExitUsage;
  }

  const std::string path = command_path(app);
  // A command ended by SIGINT or SIGTERM leaves none of its temporaries.
  osmi_staging::remove_temporaries_on_signal();
  try {
    return action ? action() : osmi_cli::kExitUsage;
  } catch (const osmi_cli::Failure &e) {
    std::fflush(stdout);
    std::fprintf(stderr, "osmi-l1 %s: %s\n", path.c_str(), e.what());
    return e.status();
  } catch (const std::exception &e) {
    std::fflush(stdout);
    std::fprintf(stderr, "osmi-l1 %s: %s\n", path.c_str(), e.what());
    return osmi_cli::kExitFailure;
  }
}
