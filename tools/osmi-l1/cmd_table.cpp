// SPDX-License-Identifier: MIT
// osmi-l1 table: see what a calibration table holds (dump), check it against
// the table format (check), see which entry the library selects for a time
// and why (select), and write a table from a JSON description (build). Each
// subcommand lives in its own cmd_table_<name>.cpp.
#include "cli.hpp"

namespace osmi_cli {

void add_table_command(CLI::App &app, Action &action) {
  CLI::App *table = app.add_subcommand(
      "table", "Calibration tables: dump, check, select an entry, build from JSON");
  table->require_subcommand(1);
  add_table_dump_command(*table, action);
  add_table_check_command(*table, action);
  add_table_select_command(*table, action);
  add_table_build_command(*table, action);
}

}  // namespace osmi_cli
