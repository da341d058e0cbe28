// SPDX-License-Identifier: MIT
// The command's parser as a whole: what the command is, its version, the
// exit statuses and every subcommand. The command parses with it, and the
// manual page is written from it.
#pragma once

#include <CLI/CLI.hpp>

#include "cli.hpp"

namespace osmi_cli {

// What osmi-l1 is, in a line: the NAME of the manual page.
extern const char *const kCommandSummary;

// Gives `app` (named "osmi-l1") its description, --version, footer and
// subcommands; `action` receives the work of the subcommand parsed.
void build_command(CLI::App &app, Action &action);

}  // namespace osmi_cli
