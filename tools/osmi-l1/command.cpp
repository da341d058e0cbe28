// SPDX-License-Identifier: MIT
#include "command.hpp"

#include <memory>
#include <string>

#include "help_format.hpp"

namespace osmi_cli {

// Used by build_command as the opening of the program's description, which goes on after a colon,
// so it has no full stop.
const char *const kCommandSummary = "Level-1 tools for the OSMI imager";

namespace {

// The footer of 'osmi-l1 --help': the exit statuses and the streams.
std::string main_footer() {
  std::string text = "Exit status:\n";
  // The list is generated from kExitStatuses, so a status added there appears in the help without
  // a change here.
  for (const ExitStatus &s : kExitStatuses) text += strf("  %d  %s\n", s.status, s.meaning);
  return text +
         "\ntime, sun, locate and convert read one input a line from standard input when no\n"
         "value is given (or with -); a bad line is reported with its number and the stream\n"
         "goes on, and the status is 1 at the end. The text from a '#' on is a comment: plain\n"
         "text writes it after the line's values and copies a blank or comment-only line as\n"
         "it stands; --json and --csv skip such lines.\n"
         "Run 'osmi-l1 SUBCOMMAND --help' for each subcommand, 'man osmi-l1' for all of them.";
}

}  // namespace

// Sets up the program-wide options first, then hands `app` and the same `action` to each
// subcommand's function. The time command, for one, stores its work in `action` from its parse
// callback, so nothing runs while the commands are being built.
void build_command(CLI::App &app, Action &action) {
  app.description(std::string("osmi-l1 - ") + kCommandSummary +
                  ": calibration tables, time, the Sun, view location, coordinate conversion, "
                  "Level-1A to Level-1B processing, and a demonstration of the whole library");
  // Exactly one subcommand has to be given; none, or a second, is a parse error.
  app.require_subcommand(1);
  // The two literals are joined at compile time, so OSMIL1_VERSION has to be a string literal.
  app.set_version_flag("--version", "osmi-l1 " OSMIL1_VERSION);
  app.footer(main_footer());
  // Before the subcommands: each takes its parent's formatter when added.
  app.formatter(std::make_shared<HelpFormatter>());
  add_table_command(app, action);
  add_time_command(app, action);
  add_sun_command(app, action);
  add_locate_command(app, action);
  add_convert_command(app, action);
  add_simulate_command(app, action);
  add_l1b_command(app, action);
  add_demo_command(app, action);
}

}  // namespace osmi_cli
